# The unified sharing client against the test server: its requests and shares, the controller
# behind the share dialog, and the list models its views read.
parvell_add_test(testunifiedsharingrequests SOURCES ${CMAKE_CURRENT_LIST_DIR}/testunifiedsharingrequests.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testsharingcontroller SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsharingcontroller.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testunifiedsharingmodels SOURCES ${CMAKE_CURRENT_LIST_DIR}/testunifiedsharingmodels.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
