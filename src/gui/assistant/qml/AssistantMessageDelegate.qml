import QtQuick
import QtQuick.Controls

import brackwind.desktopclient 1.0 as BW
import Style
import "../../tray"

// One message as a bubble: the assistant's at the left, the user's at the right. The text is
// the server's Markdown, turned into HTML that loads nothing from outside.
Item {
    id: message

    required property string messageRole
    required property string messageText
    required property string dateText
    required property BW.AssistantController assistantController

    readonly property bool fromAssistant: messageRole !== "user"
    readonly property color textColor: fromAssistant ? Style.wizardPrimaryText : Style.wizardSelectedText

    height: bubble.height

    Rectangle {
        id: bubble
        objectName: "assistantMessageBubble"
        anchors.left: message.fromAssistant ? parent.left : undefined
        anchors.right: message.fromAssistant ? undefined : parent.right
        anchors.leftMargin: Style.extraSmallSpacing
        anchors.rightMargin: Style.extraSmallSpacing
        width: Math.min(message.width * Style.assistantMessageMaximumWidthRatio,
                        Math.max(Style.assistantMessageMinimumWidth,
                                 textMetrics.advanceWidth + Style.assistantMessageTextWidthPadding))
        height: messageText.height + dateLabel.height + Style.assistantMessageHeightPadding
        radius: Style.mediumRoundedButtonRadius
        color: message.fromAssistant ? Style.wizardRowBackground : Style.wizardPrimaryButtonBackground

        TextMetrics {
            id: textMetrics
            font: messageText.font
            text: message.messageText
        }

        TextEdit {
            id: messageText
            objectName: "assistantMessageText"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.standardSpacing
            text: message.assistantController.renderedMarkdown(message.messageText)
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: message.textColor
            selectedTextColor: Style.wizardSelectedText
            selectionColor: Style.bwBlue
        }

        EnforcedPlainTextLabel {
            id: dateLabel
            anchors.top: messageText.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Style.standardSpacing
            anchors.rightMargin: Style.standardSpacing
            text: message.dateText
            color: message.fromAssistant ? Style.wizardSecondaryText : Style.wizardSelectedText
            elide: Text.ElideRight
        }
    }
}
