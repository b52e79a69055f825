# The questions of an account's connection, answered through their real windows: untrusted
# certificates of the test server over TLS (self-signed, expired, for another host), also in the
# set-up wizard, and a proxy that demands credentials, with a real keychain.
parvell_add_test(testsslerrordialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsslerrordialog.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testproxyauthhandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/testproxyauthhandler.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testwizardcertificate SOURCES ${CMAKE_CURRENT_LIST_DIR}/testwizardcertificate.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
# The lock button's menu over a chain of certificates made fresh with the openssl command.
parvell_add_test(testsslbutton SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsslbutton.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
