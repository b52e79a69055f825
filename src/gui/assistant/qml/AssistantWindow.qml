import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0 as BW
import Style
import "../.."
import "../../tray"
import "../../wizard/qml"

// The assistant of one account: a chat, or the one-shot tasks of the selected task type.
WizardStyledWindow {
    id: root
    objectName: "assistantWindow"

    required property string accountName
    required property string accountServer
    required property string accountAvatar
    required property BW.AssistantController assistantController

    readonly property string headline: qsTr("Assistant")
    readonly property bool canUseAssistant: assistantController.assistantEnabled
                                            && assistantController.accountConnected
    readonly property bool canSend: canUseAssistant && !assistantController.requestInProgress
                                    && assistantController.selectedTaskTypeId !== ""
                                    && questionInput.text.trim().length > 0

    function submitQuestion() {
        if (!canSend)
            return;
        assistantController.submitQuestion(questionInput.text.trim());
        questionInput.clear();
    }

    title: ""
    width: Style.assistantWindowWidth
    height: Style.assistantWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight

    Component.onCompleted: assistantController.loadData()

    Connections {
        target: root.assistantController
        function onAssistantEnabledChanged() {
            if (!root.assistantController.assistantEnabled)
                root.close();
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    WizardDialogFrame {
        id: frame
        anchors.fill: parent

        footer: [
            WizardTextField {
                id: questionInput
                objectName: "assistantQuestionInput"
                placeholderText: root.assistantController.selectedTaskTypeIsChat ? qsTr("Type a message")
                                                                                 : qsTr("Describe the task")
                enabled: root.canUseAssistant && !root.assistantController.requestInProgress
                selectByMouse: true
                Layout.fillWidth: true
                Layout.preferredHeight: frame.footerButtonHeight
                onAccepted: root.submitQuestion()
            },
            WizardButton {
                objectName: "assistantSendButton"
                text: qsTr("Send")
                primary: true
                enabled: root.canSend
                onClicked: root.submitQuestion()
            }
        ]

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: frame.windowMargin
            anchors.rightMargin: frame.windowMargin
            anchors.topMargin: Style.wizardWindowTopMargin
            anchors.bottomMargin: Style.wizardWindowMargin
            spacing: Style.wizardSectionSpacing

            WindowAccountHeader {
                Layout.fillWidth: true
                title: root.headline
                user: ({ "name": root.accountName, "server": root.accountServer, "avatar": root.accountAvatar })
            }

            AssistantTaskTypeSelector {
                objectName: "assistantTaskTypeSelector"
                assistantController: root.assistantController
                canUseAssistant: root.canUseAssistant
                Layout.fillWidth: true
                Layout.preferredHeight: Style.assistantTaskTypeSelectorHeight
            }

            Loader {
                id: viewLoader
                objectName: "assistantViewLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.assistantController.selectedTaskTypeIsChat ? chatView : taskView
            }

            EnforcedPlainTextLabel {
                objectName: "assistantResponseLabel"
                visible: root.assistantController.response !== ""
                text: root.assistantController.response
                color: Style.wizardSecondaryText
                font.pixelSize: Style.wizardBodyFontPixelSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.preferredHeight: visible ? implicitHeight : 0
            }

            ErrorBox {
                objectName: "assistantErrorBox"
                visible: root.assistantController.error !== ""
                text: root.assistantController.error
                Layout.fillWidth: true
                Layout.preferredHeight: visible ? implicitHeight : 0
            }

            EnforcedPlainTextLabel {
                text: qsTr("AI can make mistakes. Review generated content before using it.")
                color: Style.wizardSecondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: chatView
        AssistantChatView {
            assistantController: root.assistantController
            onNewConversationStarted: questionInput.forceActiveFocus()
        }
    }

    Component {
        id: taskView
        AssistantTaskView {
            assistantController: root.assistantController
        }
    }
}
