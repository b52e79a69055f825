# The tray's small shared QML controls, among them those that show a server's texts as plain text.
qt_add_resources(parvellgui "traycontrolsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/EnforcedPlainTextLabel.qml
        ${CMAKE_CURRENT_LIST_DIR}/PlainTextButton.qml
        ${CMAKE_CURRENT_LIST_DIR}/PlainTextMenuItem.qml
        ${CMAKE_CURRENT_LIST_DIR}/PlainTextSwitchDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/PlainTextToolTip.qml
        ${CMAKE_CURRENT_LIST_DIR}/AutoSizingMenu.qml
        ${CMAKE_CURRENT_LIST_DIR}/BWBusyIndicator.qml
        ${CMAKE_CURRENT_LIST_DIR}/BWProgressBar.qml
        ${CMAKE_CURRENT_LIST_DIR}/hoveredrow.js)
