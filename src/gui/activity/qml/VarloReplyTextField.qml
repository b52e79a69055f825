import QtQuick
import QtQuick.Controls

import Style
import "../../common"

// The answer to a chat message, sent with Return or the send button.
BWContextMenuTextField {
    id: replyField

    property color accentColor: palette.highlight

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text !== "")
            sendReply(text);
    }

    height: Style.varloReplyTextFieldPreferredHeight
    placeholderText: qsTr("Reply to …")
    onAccepted: sendReplyMessage()

    background: Rectangle {
        border.color: palette.dark
        radius: Style.trayWindowRadius
        color: palette.base
    }

    Button {
        id: sendReplyMessageButton
        objectName: "sendReplyMessageButton"

        width: Style.varloReplyTextFieldPreferredWidth * 0.12
        height: parent.height
        anchors.right: parent.right
        anchors.top: parent.top
        opacity: 0.8
        flat: true
        enabled: replyField.text !== ""
        icon.source: "image://svgimage-custom-color/send.svg" + "/" + palette.dark
        icon.color: hovered || !enabled ? palette.dark : replyField.accentColor
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: replyField.sendReplyMessage()
    }
}
