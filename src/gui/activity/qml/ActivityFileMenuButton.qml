import QtQuick
import QtQuick.Controls

// The "more" button of a file row.
Button {
    id: root

    required property string filePath
    required property bool serverHasIntegration
    required property int itemFontPixelSize
    required property int buttonWidth
    required property int buttonHeight
    required property int buttonIconSize
    readonly property alias menu: fileMenu

    signal fileDetailsRequested(string filePath)
    signal fileActionsRequested(string filePath)

    implicitWidth: buttonWidth
    implicitHeight: buttonHeight
    display: AbstractButton.IconOnly
    flat: true
    icon.name: "view-more-symbolic"
    icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
    icon.width: buttonIconSize
    icon.height: buttonIconSize
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Open file details")

    onClicked: fileMenu.visible ? fileMenu.close() : fileMenu.popup()

    ActivityFileMenu {
        id: fileMenu

        filePath: root.filePath
        serverHasIntegration: root.serverHasIntegration
        itemFontPixelSize: root.itemFontPixelSize
        onFileDetailsRequested: path => root.fileDetailsRequested(path)
        onFileActionsRequested: path => root.fileActionsRequested(path)
    }
}
