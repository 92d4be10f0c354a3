# Writes the version source: the project's version and the commit of the
# checkout it is built from. Run at every build, so that a new commit shows
# without configuring again; configure_file leaves the output untouched (and
# nothing is recompiled) while the text stays the same.
#   cmake -DSOURCE_DIR=... -DQUIETLARK_VERSION=... -DTEMPLATE=... -DOUTPUT=... -P WriteBuildVersion.cmake
set(QUIETLARK_COMMIT "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed)
    set(QUIETLARK_COMMIT "${commit}")
    # Tracked files only: a build folder or a scratch file is no change of the source.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE modified ERROR_QUIET)
    if(modified)
      string(APPEND QUIETLARK_COMMIT "-dirty")
    endif()
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
