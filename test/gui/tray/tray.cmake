# The tray: its icon on a StatusNotifierWatcher of the test's bus, its context menu, desktop
# notifications to a recording service, the window openers and the controller.
parvell_add_test(testsystray SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsystray.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
