import QtQuick
import QtQuick.Controls

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"

ScrollView {
    id: scrollView
    objectName: "assistantTaskList"

    required property BW.AssistantController assistantController
    readonly property alias count: taskList.count

    signal deleteRequested(double taskId)

    function itemAtIndex(index) {
        return taskList.itemAtIndex(index);
    }
    function forceLayout() {
        taskList.forceLayout();
    }

    contentWidth: availableWidth
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ListView {
        id: taskList
        spacing: Style.wizardSectionSpacing
        boundsBehavior: Flickable.StopAtBounds
        model: scrollView.assistantController.tasks

        delegate: AssistantTaskDelegate {
            width: taskList.width
            assistantController: scrollView.assistantController
            onDeleteRequested: function(taskId) { scrollView.deleteRequested(taskId); }
        }

        EnforcedPlainTextLabel {
            anchors.centerIn: parent
            width: Math.min(taskList.width, Style.assistantEmptyStateMaximumWidth)
            visible: taskList.count === 0 && !scrollView.assistantController.requestInProgress
            text: qsTr("No assistant tasks for this type.")
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
