# The tray: its icon, the one QML engine of the program's windows and their openers, desktop
# notifications, the controller that keeps the icon in step with accounts and folders, and the
# settings window it opens, with its navigation among the pages and the tray windows of each
# account.
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/quenmarkgui.h ${CMAKE_CURRENT_LIST_DIR}/quenmarkgui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quenmarkguirequests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systray.h ${CMAKE_CURRENT_LIST_DIR}/systray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systraydialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systraywindowplacement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/traywindowplacement.h ${CMAKE_CURRENT_LIST_DIR}/traywindowplacement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notificationsoundplayer.h ${CMAKE_CURRENT_LIST_DIR}/notificationsoundplayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notificationsoundplayer_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/callstatechecker.h ${CMAKE_CURRENT_LIST_DIR}/callstatechecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trayqmltypes.h ${CMAKE_CURRENT_LIST_DIR}/trayqmltypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settingsdialog.h ${CMAKE_CURRENT_LIST_DIR}/settingsdialog.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
