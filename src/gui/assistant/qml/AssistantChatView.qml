import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0 as BW
import Style
import "../.."
import "../../tray"
import "../../wizard/qml"

ColumnLayout {
    id: chatView
    objectName: "assistantChatView"

    required property BW.AssistantController assistantController
    readonly property bool busy: assistantController.requestInProgress

    signal newConversationStarted()

    spacing: Style.wizardSectionSpacing

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.wizardFooterSpacing

        AssistantConversationPicker {
            objectName: "assistantConversationPicker"
            assistantController: chatView.assistantController
            Layout.fillWidth: true
            Layout.preferredHeight: Style.standardPrimaryButtonHeight
            leftPadding: Style.assistantConversationPickerLeftPadding
            rightPadding: Style.assistantConversationPickerRightPadding
            topPadding: 0
            bottomPadding: 0
        }

        WizardButton {
            id: newConversationButton
            objectName: "assistantNewConversationButton"
            iconSource: "image://svgimage-custom-color/add.svg/"
                        + (enabled ? palette.buttonText : Style.wizardDisabledText)
            iconBeforeText: true
            leftPadding: 0
            rightPadding: 0
            Layout.preferredWidth: Style.wizardFooterButtonHeight
            enabled: !chatView.busy
            Accessible.name: qsTr("New conversation")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("New conversation")
            onClicked: {
                chatView.assistantController.startNewChat();
                chatView.newConversationStarted();
            }
        }

        WizardButton {
            objectName: "assistantReloadConversationsButton"
            iconSource: "image://svgimage-custom-color/change.svg/"
                        + (enabled ? palette.buttonText : Style.wizardDisabledText)
            iconBeforeText: true
            leftPadding: 0
            rightPadding: 0
            Layout.preferredWidth: Style.wizardFooterButtonHeight
            enabled: !chatView.busy
            Accessible.name: qsTr("Reload conversations")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Reload conversations")
            onClicked: chatView.assistantController.loadData()
        }
    }

    AssistantMessageList {
        objectName: "assistantMessageList"
        assistantController: chatView.assistantController
        Layout.fillWidth: true
        Layout.fillHeight: true
    }

    EnforcedPlainTextLabel {
        objectName: "assistantThinkingLabel"
        text: qsTr("Assistant is thinking…")
        visible: chatView.assistantController.thinking
        color: Style.wizardSecondaryText
        font.pixelSize: Style.wizardBodyFontPixelSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.preferredHeight: visible ? implicitHeight : 0
    }

    WizardButton {
        objectName: "assistantRetryResponseButton"
        text: qsTr("Retry response generation")
        visible: chatView.assistantController.showRetryResponseGeneration
        enabled: visible && !chatView.busy
        Layout.alignment: Qt.AlignHCenter
        onClicked: chatView.assistantController.retryResponseGeneration()
    }
}
