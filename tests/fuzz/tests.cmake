# Fuzz targets (tests/fuzz/*_fuzz.cpp) are built by clang++-19 in build/fuzz; every test run
# replays their seed corpus (tests/fuzz/corpus/<name>/) once. bench/fuzz/run.sh fuzzes them.
find_program(QUARN_CLANGXX19 clang++-19)
file(GLOB QUARN_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
if(QUARN_CLANGXX19)
  add_custom_target(quarn_fuzz_targets ALL
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/build.sh ${CMAKE_BINARY_DIR}/fuzz
    USES_TERMINAL VERBATIM)
  foreach(src IN LISTS QUARN_FUZZ_TARGETS)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    add_test(NAME fuzz.replay_${name}
             COMMAND ${CMAKE_BINARY_DIR}/fuzz/fuzz_${name} -runs=0 ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  endforeach()
else()
  add_test(NAME fuzz.replay
           COMMAND sh -c "echo 'clang++-19 is missing (scripts/setup installs it): the fuzz corpus is not replayed'; exit 77")
  set_tests_properties(fuzz.replay PROPERTIES SKIP_RETURN_CODE 77)
endif()
