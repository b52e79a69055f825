# Server notifications of the tray: fetching them, their actions and chat replies, against the test server.
parvell_add_test(testnotificationhandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnotificationhandler.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testnotificationhandler PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/accounts)
parvell_add_test(testnotificationactions SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnotificationactions.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testnotificationactions PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/accounts)
