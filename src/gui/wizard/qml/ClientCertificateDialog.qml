import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// A PKCS#12 file and its password for a server that asks for a client certificate. The input is
// the controller's, and is forgotten whenever the dialog closes.
Dialog {
    id: dialog

    required property QtObject controller

    modal: true
    header: null
    footer: null
    width: 420
    padding: 24

    onClosed: controller.clearClientCertificateInput()

    background: Rectangle {
        radius: 12
        color: Style.wizardWindowBackground
    }

    contentItem: ColumnLayout {
        spacing: 14
        Accessible.role: Accessible.Dialog
        Accessible.name: titleLabel.text

        Label {
            id: titleLabel
            Layout.fillWidth: true
            text: qsTr("Client certificate")
            textFormat: Text.PlainText
            font.pixelSize: Style.pixelSize + 8
            font.bold: true
            color: Style.wizardPrimaryText
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Select a PKCS#12 certificate file and enter its password.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: Style.pixelSize + 1
            color: Style.wizardSecondaryText
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.wizardFooterSpacing

            WizardTextField {
                objectName: "certificatePathField"
                Layout.fillWidth: true
                readOnly: true
                placeholderText: qsTr("Certificate file")
                text: dialog.controller.clientCertificatePath
            }

            WizardButton {
                objectName: "chooseCertificateButton"
                text: qsTr("Choose")
                onClicked: dialog.controller.chooseClientCertificate()
            }
        }

        WizardTextField {
            objectName: "certificatePasswordField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: qsTr("Certificate password")
            text: dialog.controller.clientCertificatePassword
            onTextEdited: dialog.controller.clientCertificatePassword = text
        }

        EnforcedPlainTextLabel {
            objectName: "certificateError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.controller.clientCertificateError
            wrapMode: Text.WordWrap
            color: Style.wizardErrorText
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Style.wizardFooterSpacing

            WizardButton {
                objectName: "certificateCancelButton"
                text: qsTr("Cancel")
                onClicked: {
                    dialog.controller.clearClientCertificateInput();
                    dialog.close();
                }
            }

            WizardButton {
                objectName: "certificateConnectButton"
                primary: true
                text: qsTr("Connect")
                enabled: dialog.controller.clientCertificateValid
                onClicked: {
                    if (dialog.controller.submitClientCertificate())
                        dialog.close();
                }
            }
        }
    }
}
