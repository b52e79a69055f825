# The browser login flow, with chromium as the browser and by clipboard.
parvell_add_test(testflow2auth SOURCES ${CMAKE_CURRENT_LIST_DIR}/testflow2auth.cpp
    LIBRARIES parvellgui parvellnetworktestutil)

# Credentials: web-flow credentials on the real keychain and over TLS with a client
# certificate, the credentials factory and the password dialog.
parvell_add_test(testwebflowcredentials SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwebflowcredentials.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testcredentialsfactory SOURCES ${CMAKE_CURRENT_LIST_DIR}/testcredentialsfactory.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
