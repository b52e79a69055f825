import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"

ColumnLayout {
    id: taskView
    objectName: "assistantTaskView"

    required property BW.AssistantController assistantController

    spacing: Style.wizardSectionSpacing

    EnforcedPlainTextLabel {
        visible: taskView.assistantController.selectedTaskTypeDescription !== ""
        text: taskView.assistantController.selectedTaskTypeDescription
        color: Style.wizardSecondaryText
        font.pixelSize: Style.wizardBodyFontPixelSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.preferredHeight: visible ? implicitHeight : 0
    }

    AssistantTaskList {
        objectName: "assistantTaskList"
        assistantController: taskView.assistantController
        Layout.fillWidth: true
        Layout.fillHeight: true
        onDeleteRequested: function(taskId) {
            deleteDialog.taskId = taskId;
            deleteDialog.open();
        }
    }

    AssistantDeleteTaskDialog {
        id: deleteDialog
        objectName: "assistantDeleteTaskDialog"
        assistantController: taskView.assistantController
        parent: taskView
        anchors.centerIn: parent
        width: Math.min(Style.wizardDialogMaximumWidth, taskView.width - 2 * Style.wizardWindowMargin)
        padding: Style.wizardWindowMargin
    }
}
