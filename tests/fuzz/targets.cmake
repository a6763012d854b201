# Included by the top-level CMakeLists.txt when QUARN_FUZZ is on, after the install module: the
# modules that read service documents (sign-in, the catalogues, the self-update), the server
# module (a server's status answer, the LAN announcements), the shell
# module (browser mode's request reader) without the embedded page, and one executable per
# target, tests/fuzz/<name>_fuzz.cpp -> fuzz_<name>. The targets see the modules' headers as the
# modules themselves do.
quarn_layer(quarn_auth DIRS auth DEPS quarn_install)
quarn_layer(quarn_catalog DIRS catalog DEPS quarn_install)
quarn_layer(quarn_updater DIRS updater DEPS quarn_install)
quarn_layer(quarn_server DIRS server DEPS quarn_install)
file(WRITE ${CMAKE_BINARY_DIR}/generated/no_assets.cpp
     "#include \"shell/assets.hpp\"\nnamespace quarn::shell {\n"
     "std::span<const EmbeddedAsset> embedded_assets() { return {}; }\n}\n")
quarn_layer(quarn_shell DIRS shell DEPS quarn_util ${CMAKE_DL_LIBS})
target_sources(quarn_shell PRIVATE ${CMAKE_BINARY_DIR}/generated/no_assets.cpp)

file(GLOB QUARN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(src IN LISTS QUARN_FUZZ_SOURCES)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE quarn_install quarn_shell quarn_auth quarn_catalog quarn_updater
                        quarn_server)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
