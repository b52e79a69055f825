# Accounts: settings, the account list, connection state and validation.
parvell_add_test(testaccountmanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountmanager.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testconnectionvalidator SOURCES ${CMAKE_CURRENT_LIST_DIR}/testconnectionvalidator.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testaccountstate SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountstate.cpp
    LIBRARIES parvellgui parvellnetworktestutil)

# User information and the navigation apps against the test server.
parvell_add_test(testuserinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/testuserinfo.cpp
    LIBRARIES parvellgui parvellnetworktestutil)

# The remote wipe.
parvell_add_test(testremotewipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/testremotewipe.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
