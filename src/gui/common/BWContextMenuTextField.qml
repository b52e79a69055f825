import QtQuick
import QtQuick.Controls

// A text field with the usual editing menu on the right button.
TextField {
    id: field

    readonly property bool plainEcho: echoMode === TextInput.Normal
    readonly property bool hasSelection: selectionStart !== selectionEnd

    selectByMouse: true

    PlainPlaceholderText {
        editor: field
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: mouse => contextMenu.popup(mouse.x, mouse.y)
    }

    Menu {
        id: contextMenu
        objectName: "contextMenu"

        MenuItem {
            objectName: "undoItem"
            text: qsTr("Undo")
            enabled: field.canUndo && !field.readOnly
            onTriggered: field.undo()
        }
        MenuItem {
            objectName: "redoItem"
            text: qsTr("Redo")
            enabled: field.canRedo && !field.readOnly
            onTriggered: field.redo()
        }
        MenuSeparator {}
        // A password field never hands its text out.
        MenuItem {
            objectName: "cutItem"
            text: qsTr("Cut")
            enabled: field.hasSelection && field.plainEcho && !field.readOnly
            onTriggered: field.cut()
        }
        MenuItem {
            objectName: "copyItem"
            text: qsTr("Copy")
            enabled: field.hasSelection && field.plainEcho
            onTriggered: field.copy()
        }
        MenuItem {
            objectName: "pasteItem"
            text: qsTr("Paste")
            enabled: field.canPaste && !field.readOnly
            onTriggered: field.paste()
        }
        MenuItem {
            objectName: "deleteItem"
            text: qsTr("Delete")
            enabled: field.hasSelection && !field.readOnly
            onTriggered: field.remove(field.selectionStart, field.selectionEnd)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "selectAllItem"
            text: qsTr("Select All")
            enabled: field.length > 0
            onTriggered: field.selectAll()
        }
    }
}
