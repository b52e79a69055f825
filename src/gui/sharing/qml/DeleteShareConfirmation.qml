import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// Asks before a share and its access go.
Dialog {
    id: root
    objectName: "deleteShareConfirmation"

    signal deleteRequested
    signal cancelled

    modal: true
    title: qsTr("Delete share?")

    onAccepted: deleteRequested()
    onRejected: cancelled()

    EnforcedPlainTextLabel {
        width: root.availableWidth
        text: qsTr("This removes the share and its access for all recipients.")
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        WizardButton {
            objectName: "confirmDeleteShareButton"
            text: qsTr("Delete")
            primary: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        WizardButton {
            objectName: "cancelDeleteShareButton"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
