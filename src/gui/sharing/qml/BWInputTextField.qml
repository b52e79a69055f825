import QtQuick
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0
import "../common"

// A text field with a confirm button at its right edge, which accepts the text.
BWContextMenuTextField {
    id: root

    property bool validInput: true
    readonly property alias submitButton: submitButton

    implicitHeight: Math.max(Style.activityListButtonHeight, contentHeight)
    verticalAlignment: Text.AlignVCenter
    rightPadding: submitButton.width + Style.smallSpacing

    Button {
        id: submitButton

        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 1
        width: height
        flat: true
        enabled: root.text !== "" && root.validInput
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/confirm.svg/" + palette.placeholderText
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : palette.placeholderText
        onClicked: root.accepted()
    }
}
