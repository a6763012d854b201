# The build script: the page is built again exactly when something it is made from changed.
add_test(NAME scripts.page_build
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/page_build.sh ${CMAKE_SOURCE_DIR}/scripts/build)
