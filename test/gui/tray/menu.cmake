# The tray's native popup menu over real accounts, folders and the test server.
parvell_add_test(testnativetraymenu SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnativetraymenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
