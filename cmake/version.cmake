# Writes version.h with the short git revision of the sources, "-dirty"
# appended when tracked files have uncommitted changes.  Run at every build;
# the file is rewritten only when the text changes.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short HEAD
                OUTPUT_VARIABLE rev RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
    set(text "unknown (not built from a git checkout)")
else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(text "${rev}")
    if(NOT changes STREQUAL "")
        set(text "${rev}-dirty")
    endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}"
     CONTENT "// Generated at build time.\n#pragma once\n#define TARNWHEEL_REVISION \"${text}\"\n"
     @ONLY)
