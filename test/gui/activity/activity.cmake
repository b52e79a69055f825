# The tray's activity lists: the record, the list model of one account and its sorted view.
parvell_add_test(testactivity SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivity.cpp LIBRARIES parvellgui)
parvell_add_test(testactivityrows SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivityrows.cpp LIBRARIES parvellgui)
parvell_add_test(testactivitylistmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivitylistmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testactivityroles SOURCES ${CMAKE_CURRENT_LIST_DIR}/testactivityroles.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testsortedactivitylistmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsortedactivitylistmodel.cpp
    LIBRARIES parvellgui)
