# Logging in again in the browser: the controller against the test server's login flow, the
# window in the tray's engine.
parvell_add_test(testbrowserreauth SOURCES ${CMAKE_CURRENT_LIST_DIR}/testbrowserreauth.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
