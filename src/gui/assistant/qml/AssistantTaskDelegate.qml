import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"
import "../../wizard/qml"

Rectangle {
    id: task
    objectName: "assistantTaskDelegate"

    required property double taskId
    required property string input
    required property string output
    required property string statusText
    required property string dateText
    required property BW.AssistantController assistantController

    signal deleteRequested(double taskId)

    height: content.implicitHeight + 2 * Style.standardSpacing
    radius: Style.wizardDialogRadius
    color: Style.wizardRowBackground
    border.width: Style.normalBorderWidth
    border.color: Style.wizardFieldBorder

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.wizardFooterSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.wizardFooterSpacing

            EnforcedPlainTextLabel {
                objectName: "assistantTaskStatus"
                //: %1 is the task's status, %2 its date and time in the locale's short format
                text: task.dateText !== "" ? qsTr("%1 · %2").arg(task.statusText).arg(task.dateText) : task.statusText
                color: Style.wizardSecondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            WizardButton {
                objectName: "assistantRetryTaskButton"
                text: qsTr("Retry")
                enabled: !task.assistantController.requestInProgress
                onClicked: task.assistantController.retryTask(task.taskId)
            }

            WizardButton {
                objectName: "assistantDeleteTaskButton"
                text: qsTr("Delete")
                enabled: !task.assistantController.requestInProgress
                onClicked: task.deleteRequested(task.taskId)
            }
        }

        TextEdit {
            objectName: "assistantTaskInput"
            text: task.input
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: Style.wizardPrimaryText
            selectedTextColor: Style.wizardSelectedText
            selectionColor: Style.bwBlue
            Layout.fillWidth: true
        }

        TextEdit {
            objectName: "assistantTaskOutput"
            visible: task.output !== ""
            text: visible ? task.assistantController.renderedMarkdown(task.output) : ""
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: Style.wizardSecondaryText
            selectedTextColor: Style.wizardSelectedText
            selectionColor: Style.bwBlue
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
        }
    }
}
