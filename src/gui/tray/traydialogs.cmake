# The tray's own dialogs: an incoming call and the two progress dialogs.
qt_add_resources(parvellgui "traydialogsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/CallNotificationDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/EditFileLocallyLoadingDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/EncryptionTokenDiscoveryDialog.qml)
