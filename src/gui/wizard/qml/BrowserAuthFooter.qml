import QtQuick
import QtQuick.Layouts

import Style

// The buttons while the browser login runs. The controller is any object with busy, loginUrl,
// cancel, copyLoginLink and openBrowserLogin.
RowLayout {
    id: footer

    required property QtObject controller

    spacing: Style.wizardFooterSpacing

    // The window's translations serve the re-login window too.
    WizardButton {
        objectName: "browserAuthCancelButton"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Cancel")
        enabled: !footer.controller.busy
        onClicked: footer.controller.cancel()
    }

    WizardButton {
        objectName: "copyLinkButton"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Copy link")
        iconSource: "image://svgimage-custom-color/copy.svg/" + Style.wizardPrimaryText
        iconBeforeText: true
        enabled: !footer.controller.busy && footer.controller.loginUrl.toString().length > 0
        onClicked: footer.controller.copyLoginLink()
    }

    WizardButton {
        objectName: "openBrowserButton"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        primary: true
        text: qsTranslate("AccountWizardWindow", "Open")
        textSuffix: "\u2197"
        enabled: !footer.controller.busy
        onClicked: footer.controller.openBrowserLogin()
    }
}
