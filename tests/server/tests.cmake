# LAN rooms on a real network: every test runs in a private network namespace of its own
# (netns.sh), so no multicast packet can leave the machine. The main test binary keeps its LAN
# sockets closed (support/no_multicast.cpp).
add_executable(quarn_lan_tests ${CMAKE_CURRENT_LIST_DIR}/lan_netns.cc)
target_include_directories(quarn_lan_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
# `lan_ctl` and its bodies are the command table's to declare.
target_link_libraries(quarn_lan_tests PRIVATE quarn_lib GTest::gtest)
# Each test gets a process (and so a process-wide LAN service) and a namespace of its own; the
# tests are listed when CTest runs, so a machine that cannot make a namespace still builds.
set_target_properties(quarn_lan_tests PROPERTIES
  CROSSCOMPILING_EMULATOR "bash;${CMAKE_CURRENT_LIST_DIR}/netns.sh")
gtest_discover_tests(quarn_lan_tests TEST_PREFIX "lan." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                     PROPERTIES TIMEOUT ${QUARN_TEST_LIMIT})

# The front doors stop the LAN services and end: invoke after its answer, browser mode on SIGTERM.
add_test(NAME lan.front_doors_stop
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns.sh
                 bash ${CMAKE_CURRENT_LIST_DIR}/lan_front_doors.sh $<TARGET_FILE:quarn>)
set_tests_properties(lan.front_doors_stop PROPERTIES TIMEOUT ${QUARN_TEST_LIMIT})
