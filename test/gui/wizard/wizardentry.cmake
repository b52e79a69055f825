# Logging in again in the browser: the controller against the test server's login flow, the
# window in the tray's engine.
parvell_add_test(testbrowserreauth SOURCES ${CMAKE_CURRENT_LIST_DIR}/testbrowserreauth.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_test_draws_windows(testbrowserreauth)
# The wizard's entry: one wizard at a time in the tray's engine, its end told once.
parvell_add_test(testquenmarksetupwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/testquenmarksetupwizard.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_test_draws_windows(testquenmarksetupwizard)
# The whole wizard against the test server on loopback, with chromium as the browser and the
# keychain of a private session.
parvell_add_test(testaccountwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountwizard.cpp
    LIBRARIES parvellgui parvellnetworktestutil TIMEOUT 300)
parvell_test_draws_windows(testaccountwizard)
