# The window module's parts that need no display, built into the unit tests.
if(QUARN_WITH_WINDOW)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_sources(quarn_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/drop_paths_test.cpp
                 ${CMAKE_SOURCE_DIR}/src/window/drop_paths.cpp)
  target_include_directories(quarn_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/window)
  target_link_libraries(quarn_tests PRIVATE PkgConfig::GLIB)
endif()
