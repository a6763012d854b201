# The front end's unit tests (Vitest, in web/).
add_test(NAME web.vitest
         COMMAND ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/vitest run --reporter=dot
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web.vitest PROPERTIES TIMEOUT 300)

# The page in Debian's Chromium (playwright-core) against `quarn --serve --port 0`.
add_test(NAME web.e2e
         COMMAND timeout 240 node --test ${CMAKE_SOURCE_DIR}/web/e2e/ui.e2e.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web.e2e PROPERTIES
  ENVIRONMENT "QUARN_BINARY=$<TARGET_FILE:quarn>"
  TIMEOUT 300)
