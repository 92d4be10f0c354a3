# Sanitizer and fuzzing builds. Included before any target is defined, so the
# flags reach every target of the project: the engine, its libraries, the
# tests and the fuzz targets. libtorch, FFTW and the other Debian libraries
# stay as they were built.
#
#   QUIETLARK_SANITIZE   AddressSanitizer + UndefinedBehaviorSanitizer (gcc or clang)
#   QUIETLARK_BUILD_FUZZ the libFuzzer targets of fuzz/, with both sanitizers (clang only)

option(QUIETLARK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUIETLARK_BUILD_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(QUIETLARK_SANITIZE OR QUIETLARK_BUILD_FUZZ)
  # Any report ends the run with a failure: a test or a fuzz run cannot pass
  # over undefined behaviour.
  set(QUIETLARK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(QUIETLARK_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "QUIETLARK_BUILD_FUZZ needs clang (CXX=clang++): libFuzzer comes with it")
    endif()
    # Coverage feedback from all of our code, not only the fuzz targets' own files.
    list(APPEND QUIETLARK_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${QUIETLARK_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
