import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// User name and password, or the password of a shared link.
Item {
    id: page

    required property QtObject controller

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        EnforcedPlainTextLabel {
            objectName: "basicAuthTitle"
            Layout.fillWidth: true
            text: page.controller.publicShareSetup ? qsTr("Connect public share") : qsTr("Enter credentials")
            color: Style.wizardPrimaryText
            font.pixelSize: Style.pixelSize + 8
            font.bold: true
            wrapMode: Text.WordWrap
        }

        EnforcedPlainTextLabel {
            objectName: "basicAuthHint"
            Layout.fillWidth: true
            // The server by name: after a redirect it is not the address the user typed.
            text: page.controller.publicShareSetup
                  ? qsTr("Enter the share password if the link is password protected.")
                  : page.controller.serverDisplayName.length > 0
                    ? qsTr("Enter the username and password for %1.").arg(page.controller.serverDisplayName)
                    : qsTr("Enter the username and password for this server.")
            color: Style.wizardSecondaryText
            wrapMode: Text.WordWrap
        }

        WizardTextField {
            objectName: "basicAuthUserField"
            Layout.fillWidth: true
            Layout.topMargin: 10
            focus: true
            text: page.controller.basicAuthUser
            placeholderText: qsTr("Username")
            enabled: !page.controller.busy
            inputMethodHints: Qt.ImhNoAutoUppercase
            onTextEdited: page.controller.basicAuthUser = text
            onAccepted: page.controller.submitBasicAuth()
        }

        WizardTextField {
            objectName: "basicAuthPasswordField"
            Layout.fillWidth: true
            text: page.controller.basicAuthPassword
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            enabled: !page.controller.busy
            onTextEdited: page.controller.basicAuthPassword = text
            onAccepted: page.controller.submitBasicAuth()
        }

        PageStatus {
            Layout.fillWidth: true
            controller: page.controller
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
