# The sharing dialog's views, compiled ahead of time into the module
# "brackwind.desktopclient.sharing" and linked into the program as a static QML plug-in, so that
# the tray's engine finds the module by its URI with no file on disk. The module also registers
# the sharing types its views create.
set(PARVELL_SHARING_QML_FILES
    ShareDialog.qml
    ShareListPage.qml ShareRow.qml ShareActionRow.qml
    RecipientSearchField.qml RecipientAvatar.qml RecipientIcon.qml
    PermissionList.qml RecipientPermissionDialog.qml SettingsPanel.qml
    ShareDetailsFrame.qml ShareDetailsPage.qml DeleteShareConfirmation.qml
    ShareAdvancedSettingsPage.qml FieldDelegate.qml
    ShareIconButton.qml)
list(TRANSFORM PARVELL_SHARING_QML_FILES PREPEND ${CMAKE_CURRENT_LIST_DIR}/qml/)
foreach(file IN LISTS PARVELL_SHARING_QML_FILES)
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qml/RecipientIcon.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qml/ShareIconButton.qml PROPERTIES QT_QML_INTERNAL_TYPE TRUE)

qt_add_library(parvellsharingqml STATIC)
qt_add_qml_module(parvellsharingqml
    URI brackwind.desktopclient.sharing
    VERSION 254.0
    RESOURCE_PREFIX /qt/qml
    # Outside every import path: the program reads the module from its resources only.
    OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sharingqml/brackwind/desktopclient/sharing
    PLUGIN_TARGET parvellsharingqmlplugin
    CLASS_NAME brackwind_desktopclient_sharingPlugin
    # The types come from the program's library; the module registers them itself.
    NO_GENERATE_QMLTYPES
    NO_LINT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharingqmltypes.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shareaccountnames.h ${CMAKE_CURRENT_LIST_DIR}/shareaccountnames.cpp
    QML_FILES ${PARVELL_SHARING_QML_FILES})
target_link_libraries(parvellsharingqml PRIVATE parvellgui)
target_link_libraries(parvellgui PUBLIC parvellsharingqmlplugin)
