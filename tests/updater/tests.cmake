# An installed update restarts browser mode from the new file (a copy of the program stands in
# for the installed one; the new version is served from 127.0.0.1).
add_test(NAME updater.restart_serve
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/restart_serve.sh $<TARGET_FILE:quarn>)
set_tests_properties(updater.restart_serve PROPERTIES TIMEOUT ${QUARN_TEST_LIMIT})
