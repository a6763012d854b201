# The front end's unit tests (Vitest, in web/).
add_test(NAME web.vitest
         COMMAND ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/vitest run --reporter=dot
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web.vitest PROPERTIES TIMEOUT 300)
