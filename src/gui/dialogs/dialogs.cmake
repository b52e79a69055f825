# Dialogs: the lock button of a connection and the tooltips that follow a row's data; the
# conflict dialog; a label that elides its text.
# The forms are built by uic from the .ui files beside their classes.
set_property(TARGET parvellgui PROPERTY AUTOUIC ON)
target_sources(parvellgui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.h ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conflictdialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/fileproblemdialogs.h ${CMAKE_CURRENT_LIST_DIR}/fileproblemdialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncconflictsmodel.h ${CMAKE_CURRENT_LIST_DIR}/syncconflictsmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.h ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sslbutton.h ${CMAKE_CURRENT_LIST_DIR}/sslbutton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tooltipupdater.h ${CMAKE_CURRENT_LIST_DIR}/tooltipupdater.cpp
)
target_include_directories(parvellgui PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The window of all conflicts of an account lies at the top of the GUI's QML folder, where the
# tray opens it.
foreach(qml ResolveConflictsDialog.qml ConflictDelegate.qml ConflictItemFileInfo.qml)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/${qml} PROPERTIES QT_RESOURCE_ALIAS ${qml})
endforeach()
qt_add_resources(parvellgui "conflictsqml"
    PREFIX "/qml/src/gui"
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/ResolveConflictsDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/ConflictDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/ConflictItemFileInfo.qml)
