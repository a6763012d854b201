# Signing in through `quarn invoke` against the loopback sign-in services of the browser checks.
add_test(NAME auth.sign_in_invoke
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sign_in_invoke.sh $<TARGET_FILE:quarn>
                 $<TARGET_FILE:quarn_fake_services>)
set_tests_properties(auth.sign_in_invoke PROPERTIES TIMEOUT ${QUARN_TEST_LIMIT})
