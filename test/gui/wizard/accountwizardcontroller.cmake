# The account wizard's controller against the test server on loopback: the server step with its
# address forms, proxy settings, status check and redirect probe, secure-connection failures and
# client certificates.
parvell_add_test(testaccountwizardcontroller SOURCES ${CMAKE_CURRENT_LIST_DIR}/testaccountwizardcontroller.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
