# The build refuses an include that points up the layers, and one of another module's command
# header (see quarn_layer in the top-level CMakeLists.txt): a probe source is compiled with
# exactly the include folders that a module's own files get (its own and those its modules below
# hand on). Each wrong include must fail with "No such file or directory"; the includes a module
# may use must compile.
function(quarn_layer_probe module header expect)
  string(REPLACE "/" "_" probe_name "${module}_${header}")
  set(probe ${CMAKE_BINARY_DIR}/layering/${probe_name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  add_test(NAME layering.${probe_name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -fsyntax-only
                   "-I$<JOIN:$<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>,;-I>" ${probe}
           COMMAND_EXPAND_LISTS)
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
# A command header is the command table's alone: the modules above its own see the rest of the
# module, never the bodies.
quarn_layer_probe(quarn_catalog install/commands.hpp refused)
quarn_layer_probe(quarn_launch install/commands.hpp refused)
quarn_layer_probe(quarn_launch auth/commands.hpp refused)
quarn_layer_probe(quarn_content install/commands.hpp refused)
quarn_layer_probe(quarn_market content/commands.hpp refused)
quarn_layer_probe(quarn_server install/commands.hpp refused)

quarn_layer_probe(quarn_install meta/libraries.hpp allowed)
quarn_layer_probe(quarn_game util/candidates.hpp allowed)
quarn_layer_probe(quarn_meta game/verified.hpp allowed)
quarn_layer_probe(quarn_launch auth/account.hpp allowed)
quarn_layer_probe(quarn_lib launch/commands.hpp allowed)
quarn_layer_probe(quarn_lib install/commands.hpp allowed)
quarn_layer_probe(quarn_lib content/commands.hpp allowed)
quarn_layer_probe(quarn_install install/commands.hpp allowed)
quarn_layer_probe(quarn_content content/commands.hpp allowed)
quarn_layer_probe(quarn_catalog install/instance_handle.hpp allowed)
quarn_layer_probe(quarn_content catalog/access.hpp allowed)
quarn_layer_probe(quarn_market content/world_zip.hpp allowed)

# The window module is handed the shell's interface at run time and sees only its headers.
if(QUARN_WITH_WINDOW)
  quarn_layer_probe(quarn_window install/instances.hpp refused)
  quarn_layer_probe(quarn_window lib/dispatch.hpp refused)
  quarn_layer_probe(quarn_window platform/process.hpp refused)
  quarn_layer_probe(quarn_window shell/window_module.hpp allowed)
endif()

# A path through ".." would step around the include folders (a linked folder's parent is the
# source tree): no source or header of src/ writes one.
add_test(NAME layering.no_parent_includes
         COMMAND sh -c "! grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<][^\">]*[.][.]' src"
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
