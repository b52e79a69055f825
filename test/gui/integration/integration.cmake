# The server-declared file actions: the model against the test server, the window offscreen.
parvell_add_test(testfileactionsmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfileactionsmodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick)
