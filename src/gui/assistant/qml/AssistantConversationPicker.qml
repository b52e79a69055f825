import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic

import brackwind.desktopclient 1.0 as BW
import Style

Basic.ComboBox {
    id: picker

    required property BW.AssistantController assistantController

    model: assistantController.chatConversations
    textRole: "title"
    valueRole: "conversationId"
    enabled: !assistantController.requestInProgress && count > 0
    displayText: assistantController.selectedChatConversationTitle !== ""
                 ? assistantController.selectedChatConversationTitle : qsTr("No conversation selected")
    font.pixelSize: Style.assistantControlFontPixelSize
    implicitHeight: Style.standardPrimaryButtonHeight
    Accessible.name: qsTr("Selected conversation")

    onActivated: function(index) {
        assistantController.selectChatConversation(valueAt(index));
    }

    delegate: AssistantConversationDelegate {
        picker: picker
    }

    contentItem: Text {
        text: picker.displayText
        font: picker.font
        color: picker.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    indicator: Image {
        x: picker.width - picker.rightPadding + (picker.rightPadding - width) / 2
        y: (picker.height - height) / 2
        width: Style.smallIconSize
        height: Style.smallIconSize
        sourceSize.width: Style.smallIconSize
        sourceSize.height: Style.smallIconSize
        source: "image://svgimage-custom-color/caret-down.svg/" + Style.wizardPrimaryText
        rotation: picker.popup.visible ? Style.assistantExpandedIndicatorRotation : 0
        opacity: picker.enabled ? 1 : Style.assistantDisabledOpacity
    }

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        color: Style.wizardFieldBackground
        border.width: Style.normalBorderWidth
        border.color: picker.activeFocus || picker.popup.visible ? Style.bwBlue : Style.wizardFieldBorder
    }

    popup: Popup {
        y: picker.height + Style.assistantPopupPadding
        width: picker.width
        padding: Style.assistantPopupPadding

        contentItem: ListView {
            clip: true
            implicitHeight: Math.min(contentHeight,
                                     Style.standardPrimaryButtonHeight * Style.assistantConversationMaximumVisibleItems)
            model: picker.popup.visible ? picker.delegateModel : null
            currentIndex: picker.highlightedIndex
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        }

        background: Rectangle {
            radius: Style.mediumRoundedButtonRadius
            color: Style.wizardFieldBackground
            border.width: Style.normalBorderWidth
            border.color: Style.wizardSecondaryButtonBorder
        }
    }
}
