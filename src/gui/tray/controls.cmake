# The tray's small shared QML controls.
qt_add_resources(parvellgui "traycontrolsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/EnforcedPlainTextLabel.qml
        ${CMAKE_CURRENT_LIST_DIR}/AutoSizingMenu.qml
        ${CMAKE_CURRENT_LIST_DIR}/BWBusyIndicator.qml
        ${CMAKE_CURRENT_LIST_DIR}/BWProgressBar.qml)
