# The tray: its icon on a StatusNotifierWatcher of the test's bus, its context menu, desktop
# notifications to a recording service, the window openers and the controller.
parvell_add_test(testsystray SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsystray.cpp ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h
    LIBRARIES parvellgui parvellnetworktestutil)
parvell_add_test(testquenmarkgui SOURCES ${CMAKE_CURRENT_LIST_DIR}/testquenmarkgui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
# The real program's tray icon on a virtual X server's desktop.
parvell_add_test(testtraystartup SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtraystartup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h ${CMAKE_CURRENT_LIST_DIR}/../parvellprocess.h
    ${CMAKE_CURRENT_LIST_DIR}/../parvellprocess.cpp LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testtraystartup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(testtraystartup PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(testtraystartup parvell)
