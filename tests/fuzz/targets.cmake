# Included by the top-level CMakeLists.txt when QUARN_FUZZ is on, after the core layers: the
# browser-mode request reader (without the embedded page) and one executable per target,
# tests/fuzz/<name>_fuzz.cpp -> fuzz_<name>.
file(WRITE ${CMAKE_BINARY_DIR}/generated/no_assets.cpp
     "#include \"shell/assets.hpp\"\nnamespace quarn::shell {\n"
     "std::span<const EmbeddedAsset> embedded_assets() { return {}; }\n}\n")
add_library(quarn_fuzz_shell STATIC ${CMAKE_SOURCE_DIR}/src/shell/browser_server.cpp
            ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp ${CMAKE_BINARY_DIR}/generated/no_assets.cpp)
target_include_directories(quarn_fuzz_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quarn_fuzz_shell PUBLIC quarn_util)

file(GLOB QUARN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(src IN LISTS QUARN_FUZZ_SOURCES)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE quarn_core quarn_fuzz_shell)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
