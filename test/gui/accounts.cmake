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

# The browser login flow, with chromium as the browser and by clipboard.
parvell_add_test(testflow2auth SOURCES ${CMAKE_CURRENT_LIST_DIR}/testflow2auth.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::WebSockets)

# Account set-up from the command line: the job in this process and through the real program.
parvell_add_test(testaccountsetup SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountsetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.h ${CMAKE_CURRENT_LIST_DIR}/parvellprocess.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_compile_definitions(testaccountsetup PRIVATE PARVELL_PATH="$<TARGET_FILE:parvell>")
add_dependencies(testaccountsetup parvell)

# Credentials: web-flow credentials on the real keychain and over TLS with a client
# certificate, the credentials factory and the password dialog, and the remote wipe.
parvell_add_test(testwebflowcredentials SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwebflowcredentials.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testcredentialsfactory SOURCES ${CMAKE_CURRENT_LIST_DIR}/testcredentialsfactory.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testremotewipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/testremotewipe.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
