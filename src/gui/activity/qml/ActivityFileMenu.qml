import QtQuick
import QtQuick.Controls

// What can be done with the file of a row.
Menu {
    id: fileMenu

    required property string filePath
    required property bool serverHasIntegration
    required property int itemFontPixelSize

    signal fileDetailsRequested(string filePath)
    signal fileActionsRequested(string filePath)

    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

    MenuItem {
        objectName: "fileDetailsAction"
        text: qsTr("File details")
        font.pixelSize: fileMenu.itemFontPixelSize
        onTriggered: fileMenu.fileDetailsRequested(fileMenu.filePath)
    }

    MenuItem {
        objectName: "fileActionsAction"
        text: qsTr("File actions")
        font.pixelSize: fileMenu.itemFontPixelSize
        visible: fileMenu.serverHasIntegration
        height: visible ? implicitHeight : 0
        onTriggered: fileMenu.fileActionsRequested(fileMenu.filePath)
    }
}
