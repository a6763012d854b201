# The build script: the page is built again exactly when something it is made from changed.
add_test(NAME scripts.page_build
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/page_build.sh ${CMAKE_SOURCE_DIR}/scripts/build)
# The build script leaves CMake out exactly while no globbed folder and no CMake input changed.
add_test(NAME scripts.build_check
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_check.sh ${CMAKE_SOURCE_DIR}/scripts/build)
