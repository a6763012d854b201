# The build refuses an include that points up the layers (see quarn_layer in the top-level
# CMakeLists.txt): a probe source is compiled with exactly the include folder that a module's
# own files get. Each wrong include must fail with "No such file or directory"; the includes
# a module may use must compile.
function(quarn_layer_probe module header expect)
  string(REPLACE "/" "_" probe_name "${module}_${header}")
  set(probe ${CMAKE_BINARY_DIR}/layering/${probe_name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  add_test(NAME layering.${probe_name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -fsyntax-only -I${CMAKE_BINARY_DIR}/include/${module} ${probe})
  if(expect STREQUAL "refused")
    set_tests_properties(layering.${probe_name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
  endif()
endfunction()

quarn_layer_probe(quarn_util meta/version_json.hpp refused)
quarn_layer_probe(quarn_util game/mods.hpp refused)
quarn_layer_probe(quarn_util game/endpoints.hpp refused)
quarn_layer_probe(quarn_util game/tasks.hpp refused)
quarn_layer_probe(quarn_game meta/version_json.hpp refused)
quarn_layer_probe(quarn_meta install/complete.hpp refused)
quarn_layer_probe(quarn_install launch/java.hpp refused)
quarn_layer_probe(quarn_auth launch/launch_opts.hpp refused)
quarn_layer_probe(quarn_catalog content/commands.hpp refused)
quarn_layer_probe(quarn_catalog market/commands.hpp refused)
quarn_layer_probe(quarn_content market/commands.hpp refused)
quarn_layer_probe(quarn_install catalog/access.hpp refused)
quarn_layer_probe(quarn_shell install/instances.hpp refused)
quarn_layer_probe(quarn_shell lib/dispatch.hpp refused)
quarn_layer_probe(quarn_shell game/sources.hpp refused)

quarn_layer_probe(quarn_install meta/libraries.hpp allowed)
quarn_layer_probe(quarn_game util/candidates.hpp allowed)
quarn_layer_probe(quarn_meta game/verified.hpp allowed)
quarn_layer_probe(quarn_launch auth/account.hpp allowed)
quarn_layer_probe(quarn_lib launch/commands.hpp allowed)
quarn_layer_probe(quarn_catalog install/commands.hpp allowed)
quarn_layer_probe(quarn_content catalog/access.hpp allowed)
quarn_layer_probe(quarn_market content/commands.hpp allowed)

# The window module is handed the shell's interface at run time and sees only its headers.
if(QUARN_WITH_WINDOW)
  quarn_layer_probe(quarn_window install/instances.hpp refused)
  quarn_layer_probe(quarn_window lib/dispatch.hpp refused)
  quarn_layer_probe(quarn_window platform/process.hpp refused)
  quarn_layer_probe(quarn_window shell/window_module.hpp allowed)
endif()
