# The tray: its icon on a StatusNotifierWatcher of the test's bus, its context menu, desktop
# notifications to a recording service, the window openers and the controller.
parvell_add_test(testsystray SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsystray.cpp ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testquenmarkgui SOURCES ${CMAKE_CURRENT_LIST_DIR}/testquenmarkgui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
