# The assistant: its requests against the test server, its models, the controller's task and
# chat flows, and the window driven in the tray's engine.
parvell_add_test(testassistantconnector SOURCES ${CMAKE_CURRENT_LIST_DIR}/testassistantconnector.cpp
    LIBRARIES parvellgui parvellnetworktestutil parvelltestsupport)
parvell_add_test(testassistantmodels SOURCES ${CMAKE_CURRENT_LIST_DIR}/testassistantmodels.cpp
    LIBRARIES parvellgui parvelltestsupport)
parvell_add_test(testassistantcontroller SOURCES ${CMAKE_CURRENT_LIST_DIR}/testassistantcontroller.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
# The window in the tray's engine against the test server, with no QML warning allowed.
parvell_add_test(testassistantwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testassistantwindow.cpp
    LIBRARIES parvellgui parvellnetworktestutil parvelltestsupport Qt6::Quick)
parvell_test_draws_windows(testassistantwindow)
