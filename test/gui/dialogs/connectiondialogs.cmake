# The questions of an account's connection, answered through their real windows against the
# test server over TLS with certificates a client does not trust.
parvell_add_test(testsslerrordialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsslerrordialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testproxyauthhandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/testproxyauthhandler.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testwizardcertificate SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwizardcertificate.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
