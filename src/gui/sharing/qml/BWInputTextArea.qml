import QtQuick
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0

// A wrapping text area with a confirm button at its bottom right, which finishes the editing.
TextArea {
    id: root

    readonly property alias submitButton: submitButton

    selectByMouse: true
    wrapMode: TextEdit.Wrap
    rightPadding: submitButton.width + Style.smallSpacing

    Button {
        id: submitButton

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 1
        width: height
        height: Math.min(Style.activityListButtonHeight, root.height - 2)
        flat: true
        enabled: root.text !== ""
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/confirm.svg/" + palette.placeholderText
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : palette.placeholderText
        onClicked: root.editingFinished()
    }
}
