# The tray: its icon on a StatusNotifierWatcher of the test's bus, its context menu, desktop
# notifications to a recording service, the window openers and the controller. The time-out
# holds an X server's start and the waits of the icon case's child, over two minutes at most.
parvell_add_test(testsystray SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsystray.cpp ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h
    LIBRARIES parvellgui parvellnetworktestutil TIMEOUT 180)
# Where the tray's windows go: the geometry over task bars, corners and offset screens, and real
# windows on the two screens of the offscreen platform's configuration. The time-out holds an X
# server's start and the waits of the window-manager case's child, about 140 s at most.
parvell_add_test(testtraywindowplacement SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtraywindowplacement.cpp
    LIBRARIES parvellgui Qt6::Quick TIMEOUT 180)
target_compile_definitions(testtraywindowplacement PRIVATE
    TWO_SCREENS_CONFIG="${CMAKE_CURRENT_LIST_DIR}/data/twoscreens.json")
# Its window-manager case shows a Qt Quick window on an X server: the GL driver, unloaded as
# the display closes, would leave a block of its processor detection that no frame names.
parvell_test_draws_on_x(testtraywindowplacement)
# The notification sound: the silent back end of this platform, loops and sources through a
# recording back end, and resources copied into the cache or a temporary file.
parvell_add_test(testnotificationsoundplayer SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnotificationsoundplayer.cpp
    LIBRARIES parvellgui)
qt_add_resources(testnotificationsoundplayer "testsounds"
    PREFIX "/test"
    BASE ${CMAKE_CURRENT_LIST_DIR}/data
    FILES ${CMAKE_CURRENT_LIST_DIR}/data/ring.wav ${CMAKE_CURRENT_LIST_DIR}/data/fallback.wav
          ${CMAKE_CURRENT_LIST_DIR}/data/player.wav)
# Whether an incoming call still rings: its participants asked of the test server, on a
# virtual clock.
parvell_add_test(testcallstatechecker SOURCES ${CMAKE_CURRENT_LIST_DIR}/testcallstatechecker.cpp
    LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testcallstatechecker PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../accounts)
# The time-out holds an X server's start and the waits of the tray item case's child, a minute
# and a half at most, beside the other cases.
parvell_add_test(testquenmarkgui SOURCES ${CMAKE_CURRENT_LIST_DIR}/testquenmarkgui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil TIMEOUT 180)
parvell_test_draws_windows(testquenmarkgui)
# The real program's tray icon on a virtual X server's desktop.
parvell_add_test(testtraystartup SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtraystartup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h ${CMAKE_CURRENT_LIST_DIR}/../app/parvellprocess.h
    ${CMAKE_CURRENT_LIST_DIR}/../app/parvellprocess.cpp LIBRARIES parvellgui parvellnetworktestutil)
target_include_directories(testtraystartup PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app)
target_compile_definitions(testtraystartup PRIVATE PARVELL_PATH="${parvell_path}")
add_dependencies(testtraystartup parvell)
parvell_test_draws_on_x(testtraystartup)
# The program's classes and singletons as its QML files name them.
parvell_add_test(testtrayqmltypes SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtrayqmltypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
# The tray's window openers with stand-ins for the windows of other parts, and its own dialogs.
parvell_add_test(testtraywindows SOURCES ${CMAKE_CURRENT_LIST_DIR}/testtraywindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traytestutil.h LIBRARIES parvellgui parvellnetworktestutil)
# The windows the file manager asks for, through the real socket.
parvell_add_test(testfilemanagerrequests SOURCES ${CMAKE_CURRENT_LIST_DIR}/testfilemanagerrequests.cpp
    LIBRARIES parvellsocketapitestutil)
