# The window module's parts that need no display, built into the unit tests.
if(QUARN_WITH_WINDOW)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
  target_sources(quarn_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/drop_paths_test.cpp
                 ${CMAKE_SOURCE_DIR}/src/window/drop_paths.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/sign_in_policy_test.cpp
                 ${CMAKE_SOURCE_DIR}/src/window/sign_in_policy.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/page_message_test.cpp
                 ${CMAKE_SOURCE_DIR}/src/window/page_message.cpp)
  target_include_directories(quarn_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/window)
  target_link_libraries(quarn_tests PRIVATE PkgConfig::GLIB PkgConfig::JSC)
endif()
