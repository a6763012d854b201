# Included by the top-level CMakeLists.txt when QUARN_FUZZ is on: every object of the fuzz
# build is instrumented for libFuzzer and checked by AddressSanitizer and UBSan (undefined
# behaviour stops the run, so the fuzzer reports it as a crash).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-19)")
endif()
set(QUARN_WITH_WINDOW OFF CACHE BOOL "" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
