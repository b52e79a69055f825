import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"
import "../../wizard/qml"

Dialog {
    id: dialog
    objectName: "assistantDeleteTaskDialog"

    required property BW.AssistantController assistantController
    property double taskId: -1

    modal: true
    header: null
    footer: null

    background: Rectangle {
        radius: Style.wizardDialogRadius
        color: Style.wizardWindowBackground
        border.width: Style.normalBorderWidth
        border.color: Style.wizardFieldBorder
    }

    contentItem: ColumnLayout {
        spacing: Style.wizardDialogSpacing
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Delete assistant task?")

        EnforcedPlainTextLabel {
            text: qsTr("Delete assistant task?")
            color: Style.wizardPrimaryText
            font.pixelSize: Style.wizardHeaderTitleFontPixelSize
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        EnforcedPlainTextLabel {
            text: qsTr("This removes the task from the server.")
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.wizardFooterSpacing

            Item {
                Layout.fillWidth: true
            }
            WizardButton {
                objectName: "assistantDeleteTaskCancelButton"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            WizardButton {
                objectName: "assistantDeleteTaskConfirmButton"
                text: qsTr("Delete")
                primary: true
                onClicked: {
                    dialog.assistantController.deleteTask(dialog.taskId);
                    dialog.close();
                }
            }
        }
    }
}
