import QtQuick
import QtQuick.Controls

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"

ScrollView {
    id: scrollView

    required property BW.AssistantController assistantController
    readonly property alias count: messageList.count

    function itemAtIndex(index) {
        return messageList.itemAtIndex(index);
    }
    function forceLayout() {
        messageList.forceLayout();
    }

    contentWidth: availableWidth
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ListView {
        id: messageList
        spacing: Style.wizardSectionSpacing
        boundsBehavior: Flickable.StopAtBounds
        model: scrollView.assistantController.messages

        delegate: AssistantMessageDelegate {
            width: messageList.width
            assistantController: scrollView.assistantController
        }

        onCountChanged: positionViewAtEnd()

        EnforcedPlainTextLabel {
            anchors.centerIn: parent
            width: Math.min(messageList.width, Style.assistantEmptyStateMaximumWidth)
            visible: messageList.count === 0 && !scrollView.assistantController.thinking
            text: qsTr("Start a conversation with Brackwind Assistant.")
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
