# The views of an activity list: the activities window, the list, its rows and their controls.
qt_add_resources(parvellgui "activityviewsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivitiesWindow.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityList.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityItem.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityItemContent.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityItemActions.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityItemContextMenu.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityFileMenuButton.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ActivityFileMenu.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/VarloReplyTextField.qml)
