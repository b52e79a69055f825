# The Style module every view imports, found through the engine's import path "qrc:/qml/theme".
qt_add_resources(parvellgui "stylemodule"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/qmldir ${CMAKE_CURRENT_LIST_DIR}/Style.qml)
