import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic

import brackwind.desktopclient 1.0 as BW
import Style

Basic.Button {
    id: typeButton
    objectName: "assistantTaskTypeDelegate"

    required property string typeId
    required property string name
    required property bool isChat
    required property BW.AssistantController assistantController
    required property bool canUseAssistant

    readonly property color textColor: checked ? Style.wizardSelectedText
                                               : enabled ? palette.buttonText : Style.wizardDisabledText

    text: Style.plainActionText(name)
    checkable: true
    checked: assistantController.selectedTaskTypeId === typeId
    enabled: canUseAssistant && !assistantController.requestInProgress
    implicitHeight: Style.wizardFooterButtonHeight
    font.pixelSize: Style.wizardBodyFontPixelSize
    font.weight: checked ? Font.DemiBold : Font.Normal
    //: %1 is the name of an assistant task type, for example "Chat"
    Accessible.name: qsTr("Select assistant task type %1").arg(name)

    onClicked: assistantController.selectTaskType(typeId)

    contentItem: Row {
        spacing: Style.smallSpacing

        Image {
            visible: typeButton.isChat
            anchors.verticalCenter: parent.verticalCenter
            width: Style.smallIconSize
            height: Style.smallIconSize
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
            source: typeButton.isChat ? "image://svgimage-custom-color/comment.svg/"
                                        + (typeButton.checked ? Style.wizardSelectedText : typeButton.palette.buttonText)
                                      : ""
        }

        Text {
            objectName: "assistantTaskTypeText"
            anchors.verticalCenter: parent.verticalCenter
            text: typeButton.name
            font: typeButton.font
            color: typeButton.textColor
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        border.width: typeButton.activeFocus ? Style.thickBorderWidth : Style.normalBorderWidth
        border.color: typeButton.checked || typeButton.activeFocus ? Style.assistantSelectionGradientStart
                                                                   : typeButton.hovered ? Style.wizardSecondaryButtonBorder
                                                                                        : "transparent"
        color: !typeButton.enabled ? Style.wizardDisabledButtonBackground
                                   : typeButton.pressed ? Style.wizardSecondaryButtonPressed
                                                        : typeButton.hovered ? Style.wizardSecondaryButtonBackground
                                                                             : "transparent"
        gradient: typeButton.checked ? selectionGradient : null

        Gradient {
            id: selectionGradient
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Style.assistantSelectionGradientStart }
            GradientStop { position: 1; color: Style.assistantSelectionGradientEnd }
        }
    }
}
