add_test(NAME shell.invoke_cli COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/invoke_cli.sh $<TARGET_FILE:quarn>)

# The real window under a virtual X server of its own (xvfb-run -a). Window checks drive it with
# synthetic input and read the screen, so each takes the whole "browser" resource: no browser
# check or other window runs beside it.
add_test(NAME shell.window_smoke
         COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/window_smoke.sh $<TARGET_FILE:quarn>)
set_tests_properties(shell.window_smoke PROPERTIES ${QUARN_WINDOW_TEST_PROPERTIES})

# The first-run wizard in the real window: shown to a fresh profile, its root checked by the
# backend, done for good after Escape, the chosen root kept across a restart.
add_test(NAME shell.window_wizard
         COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/window_wizard.sh $<TARGET_FILE:quarn>)
set_tests_properties(shell.window_wizard PROPERTIES ${QUARN_WINDOW_TEST_PROPERTIES})

# Files dragged from another program onto the real window (a helper program is the source).
if(QUARN_WITH_WINDOW)
  add_executable(quarn_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cc)
  target_link_libraries(quarn_drag_source PRIVATE PkgConfig::WEBKIT)
  add_test(NAME shell.window_drop
           COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
                   bash ${CMAKE_CURRENT_LIST_DIR}/window_drop.sh $<TARGET_FILE:quarn> $<TARGET_FILE:quarn_drag_source>)
  set_tests_properties(shell.window_drop PROPERTIES ${QUARN_WINDOW_TEST_PROPERTIES})
endif()

# The Microsoft sign-in window of the real window against the loopback sign-in services.
if(QUARN_WITH_WINDOW)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(quarn_close_window ${CMAKE_CURRENT_LIST_DIR}/close_window.cc)
  target_link_libraries(quarn_close_window PRIVATE PkgConfig::X11)
  add_test(NAME shell.window_sign_in
           COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
                   bash ${CMAKE_CURRENT_LIST_DIR}/window_sign_in.sh $<TARGET_FILE:quarn> $<TARGET_FILE:quarn_fake_services>
                        $<TARGET_FILE:quarn_close_window>)
  set_tests_properties(shell.window_sign_in PROPERTIES ${QUARN_WINDOW_TEST_PROPERTIES})
endif()
