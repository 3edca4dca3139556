# Installing libtarnwheel: the header, both libraries, a pkg-config file
# (tarnwheel.pc) and a CMake package (find_package(tarnwheel) gives
# tarnwheel::tarnwheel, the shared library, and tarnwheel::tarnwheel_static).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tarnwheel_cosim_shared PROPERTIES EXPORT_NAME tarnwheel)
set_target_properties(tarnwheel_cosim_static PROPERTIES EXPORT_NAME tarnwheel_static)
install(TARGETS tarnwheel_cosim_shared tarnwheel_cosim_static EXPORT tarnwheelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarnwheel/cosim.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwheel)

# The prefix relative to the .pc file, so that an install under any
# --prefix (or a copy of it) finds itself.
file(RELATIVE_PATH TARNWHEEL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" TARNWHEEL_PC_TO_PREFIX "${TARNWHEEL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwheel.pc.in ${CMAKE_BINARY_DIR}/tarnwheel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarnwheel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT tarnwheelTargets NAMESPACE tarnwheel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwheel)
file(WRITE ${CMAKE_BINARY_DIR}/tarnwheelConfig.cmake
     "include(CMakeFindDependencyMacro)\nfind_dependency(Threads)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/tarnwheelTargets.cmake)\n")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tarnwheelConfigVersion.cmake
                                 VERSION ${TARNWHEEL_COSIM_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tarnwheelConfig.cmake ${CMAKE_BINARY_DIR}/tarnwheelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwheel)
