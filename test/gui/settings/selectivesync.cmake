# The selective-sync tree and dialog against the test server.
parvell_add_test(testselectivesyncwidget SOURCES ${CMAKE_CURRENT_LIST_DIR}/testselectivesyncwidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderfixture.h
    LIBRARIES parvellgui parvellnetworktestutil)
