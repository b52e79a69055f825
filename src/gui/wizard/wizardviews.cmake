# The wizard's QML: the styled window base (found at the top of the GUI's QML folder, where the
# windows of every part import it), the page frame and the controls, the account wizard's window,
# its pages and dialogs.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/qml/WizardStyledWindow.qml
    PROPERTIES QT_RESOURCE_ALIAS WizardStyledWindow.qml)
qt_add_resources(parvellgui "wizardwindowqml"
    PREFIX "/qml/src/gui"
    FILES ${CMAKE_CURRENT_LIST_DIR}/qml/WizardStyledWindow.qml)
qt_add_resources(parvellgui "wizardcontrolsqml"
    PREFIX "/qml"
    BASE ${PROJECT_SOURCE_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardDialogFrame.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardButton.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardChipButton.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardComboBox.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardItemDelegate.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardMenu.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardMenuItem.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardTextArea.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/WizardTextField.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AccountWizardWindow.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ServerPage.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/BrowserAuthPage.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/BrowserAuthFooter.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/BasicAuthPage.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/SyncOptionsPage.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/OptionRow.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/PageStatus.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/AdvancedOptionsDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ProxySettingsDialog.qml
        ${CMAKE_CURRENT_LIST_DIR}/qml/ClientCertificateDialog.qml)
