# Browser mode end to end: the real page in Debian's Chromium (playwright-core) against
# `quarn --serve --port 0`.
add_test(NAME e2e.browser_mode
         COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/serve.test.mjs)
set_tests_properties(e2e.browser_mode PROPERTIES
  ENVIRONMENT "QUARN_BINARY=$<TARGET_FILE:quarn>"
  ${QUARN_BROWSER_TEST_PROPERTIES})
