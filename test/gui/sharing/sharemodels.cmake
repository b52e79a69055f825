# Sharing through the files-sharing app: requests, share objects, the share manager and the
# share models against the test server.
parvell_add_test(testsharerequests SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharerequests.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testsharemodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharemodel.cpp
    LIBRARIES parvellgui parvellnetworktestutil OpenSSL::Crypto TIMEOUT 240)
parvell_add_test(testsharefields SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharefields.cpp LIBRARIES parvellgui)
# The views of the sharing tab in the tray's engine against the test server.
parvell_add_test(testshareviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/testshareviews.cpp
    LIBRARIES parvellgui parvellnetworktestutil Qt6::Quick TIMEOUT 240)
parvell_test_draws_windows(testshareviews)
