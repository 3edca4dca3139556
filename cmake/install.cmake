# Install rules: the programs into bin, the recipes' scripts beside them,
# and a manual page for every program.  A program's page is made at build
# time by help2man from its --help and --version (which every tool
# answers alike), so the page says what the program it documents says; a
# program without them has a page written by hand in man/.
include(GNUInstallDirs)

find_program(TARNWHEEL_HELP2MAN help2man)
if(NOT TARNWHEEL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    message(WARNING "help2man not found (tools/install-deps installs it): no manual pages")
endif()
add_custom_target(tarnwheel_man ALL)

# Installs the program TARGET, with its manual page made from its --help;
# DESCRIPTION is the page's one-line NAME text.  The programs of a cross
# build do not run here, and their pages are left to a native build.
function(tarnwheel_install_program target description)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(NOT TARNWHEEL_HELP2MAN OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
    # help2man makes a SYNOPSIS of a help whose first line begins "Usage:";
    # the programs begin theirs "usage:", as their one-line faults do, so
    # it reads the help through a wrapper that capitalizes that word.
    set(wrapper ${CMAKE_BINARY_DIR}/man/${target}.help)
    file(GENERATE OUTPUT ${wrapper}
        CONTENT "#!/bin/sh\ncase \"$1\" in\n--help) \"$<TARGET_FILE:${target}>\" --help | sed -e '1s/^usage:/Usage:/' ;;\n*) exec \"$<TARGET_FILE:${target}>\" \"$@\" ;;\nesac\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${TARNWHEEL_HELP2MAN} --no-info --section=1 --name=${description}
                --output=${page} ${wrapper}
        DEPENDS ${target} ${wrapper}
        COMMENT "Manual page of ${target}"
        VERBATIM)
    add_custom_target(${target}_man DEPENDS ${page})
    add_dependencies(tarnwheel_man ${target}_man)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# A program whose manual page is written by hand: man/TARGET.1.
function(tarnwheel_install_program_with_page target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/man/${target}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The campaign recipes: tools/NAME as tarnwheel-NAME beside the programs,
# which they find there; the Slurm task script where they look for it.  The
# page is made like a program's, from a copy of the script under its
# installed name beside the build's campaign program, which it asks for
# its version.
function(tarnwheel_install_recipe name description)
    install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/${name} DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME tarnwheel-${name})
    if(NOT TARNWHEEL_HELP2MAN OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    set(script ${CMAKE_BINARY_DIR}/tarnwheel-${name})
    set(page ${CMAKE_BINARY_DIR}/man/tarnwheel-${name}.1)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/${name} ${script}
        COMMAND ${TARNWHEEL_HELP2MAN} --no-info --section=1 --name=${description}
                --output=${page} ${script}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/${name} tarnwheel-campaign
        COMMENT "Manual page of tarnwheel-${name}"
        VERBATIM)
    add_custom_target(tarnwheel-${name}_man DEPENDS ${page})
    add_dependencies(tarnwheel_man tarnwheel-${name}_man)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
