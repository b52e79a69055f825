# The file-manager socket, through a real Unix socket in the test's runtime folder.
parvell_add_test(testsocketapi SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsocketapi.cpp
    LIBRARIES parvellgui parvellnetworktestutil)

# The server-declared file actions: the model against the test server, the window offscreen.
parvell_add_test(testfileactionsmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfileactionsmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
