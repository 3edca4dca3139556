# libtarnwheel: the model as a library with a C interface
# (include/tarnwheel/cosim.h), for testbenches that step it in lockstep with
# a core, and tarnwheel-tracecheck, which checks a core's commit log.  Only
# they link it; the other programs keep their own dependencies.

# The shipped library is built where it can be used as it is: not under
# the sanitizers (build/native, whose tests link the release build's) and
# not by a cross compiler (build/ppc64le off POWER).
set(TARNWHEEL_COSIM_LIBRARY OFF)
if(NOT TARNWHEEL_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
    set(TARNWHEEL_COSIM_LIBRARY ON)
endif()

if(TARNWHEEL_COSIM_LIBRARY)
    # The library's own copy of what it runs, compiled once as position-
    # independent code for both the static and the shared library.  Only the
    # tw_ functions are exported from the shared object.  Its sources are the
    # model's, the disassembler's and the trace text's libraries whole, and of
    # the core library the generator, the image and the revision text (not the
    # runner or the console, which need a backend), so that a file added to
    # one of those comes along.
    set(TARNWHEEL_COSIM_SOURCES src/cosim/cosim.cpp)
    foreach(lib tarnwheel_model tarnwheel_disasm tarnwheel_trace tarnwheel_image_model tarnwheel_check)
        get_target_property(lib_sources ${lib} SOURCES)
        list(APPEND TARNWHEEL_COSIM_SOURCES ${lib_sources})
    endforeach()
    get_target_property(core_sources tarnwheel_core SOURCES)
    list(FILTER core_sources INCLUDE REGEX "^src/(gen/.*|run/image\\.cpp|base/revision\\.cpp)$")
    list(APPEND TARNWHEEL_COSIM_SOURCES ${core_sources})
    add_library(tarnwheel_cosim_objects OBJECT ${TARNWHEEL_COSIM_SOURCES})
    target_include_directories(tarnwheel_cosim_objects PUBLIC
        $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
        PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    set_target_properties(tarnwheel_cosim_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    add_dependencies(tarnwheel_cosim_objects tarnwheel_version)

    set(TARNWHEEL_COSIM_VERSION 1.0.0)
    set(TARNWHEEL_COSIM_SOVERSION 1)

    add_library(tarnwheel_cosim_shared SHARED $<TARGET_OBJECTS:tarnwheel_cosim_objects>)
    set_target_properties(tarnwheel_cosim_shared PROPERTIES OUTPUT_NAME tarnwheel
                          VERSION ${TARNWHEEL_COSIM_VERSION} SOVERSION ${TARNWHEEL_COSIM_SOVERSION})
    target_include_directories(tarnwheel_cosim_shared INTERFACE
        $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
    target_link_libraries(tarnwheel_cosim_shared PRIVATE Threads::Threads)

    add_library(tarnwheel_cosim_static STATIC $<TARGET_OBJECTS:tarnwheel_cosim_objects>)
    set_target_properties(tarnwheel_cosim_static PROPERTIES OUTPUT_NAME tarnwheel)
    target_include_directories(tarnwheel_cosim_static INTERFACE
        $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
    # C programs link it too: the C++ runtime comes with it.
    target_link_libraries(tarnwheel_cosim_static INTERFACE Threads::Threads stdc++)
endif()

# The same interface over the project's own libraries, for the programs
# built here (tarnwheel-tracecheck also writes the divergence report).
add_library(tarnwheel_cosim STATIC src/cosim/cosim.cpp src/cosim/trace_reader.cpp)
target_include_directories(tarnwheel_cosim PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(tarnwheel_cosim PUBLIC tarnwheel_core tarnwheel_trace tarnwheel_image_model)

# Checks a core's commit log against the model, instruction by instruction.
add_executable(tarnwheel-tracecheck src/programs/tarnwheel_tracecheck.cpp)
target_link_libraries(tarnwheel-tracecheck PRIVATE tarnwheel_cosim tarnwheel_tool_options)

if(TARNWHEEL_COSIM_LIBRARY)
    include(${CMAKE_CURRENT_LIST_DIR}/libtarnwheel-install.cmake)
endif()
