# The tray's activity lists: the record, the list model of one account and its sorted view.
parvell_add_test(testactivity SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivity.cpp LIBRARIES parvellgui)
