add_test(NAME shell.invoke_cli COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/invoke_cli.sh $<TARGET_FILE:quarn>)
