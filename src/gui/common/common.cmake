# Controls shared by the windows of every part, the wheel handler their lists use, the helpers
# every window uses (browser, mail composer, message boxes) and the local network permission;
# what the parts below the tray ask of it and of its users. The error
# box and the window account header are found at the top of the GUI's QML folder, beside the
# folders they import.
qt_add_resources(parvellgui "commonqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/BWContextMenuTextField.qml ${CMAKE_CURRENT_LIST_DIR}/PlainPlaceholderText.qml)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ErrorBox.qml PROPERTIES QT_RESOURCE_ALIAS ErrorBox.qml)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/WindowAccountHeader.qml
    PROPERTIES QT_RESOURCE_ALIAS WindowAccountHeader.qml)
qt_add_resources(parvellgui "windowheaderqml"
    PREFIX "/qml/src/gui"
    FILES ${CMAKE_CURRENT_LIST_DIR}/ErrorBox.qml ${CMAKE_CURRENT_LIST_DIR}/WindowAccountHeader.qml)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/wheelhandler.h ${CMAKE_CURRENT_LIST_DIR}/wheelhandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guiutility.h ${CMAKE_CURRENT_LIST_DIR}/guiutility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localnetworkpermission.h ${CMAKE_CURRENT_LIST_DIR}/localnetworkpermission.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systrayinterface.h ${CMAKE_CURRENT_LIST_DIR}/usermodelinterface.h
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
