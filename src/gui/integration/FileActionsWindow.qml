import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient 1.0

ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""
    // Set by the tray when it is told to use normal windows.
    property bool useNormalWindow: true
    property int cornerRadius: 10

    width: 380
    height: 350
    visible: true
    color: "transparent"
    flags: useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    title: qsTr("File actions for %1").arg(shortLocalPath)

    FileActionsModel {
        id: fileActionsModel
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.close()
    }

    Rectangle {
        anchors.fill: parent
        radius: root.useNormalWindow ? 0 : root.cornerRadius
        color: palette.window
        border.color: palette.dark

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Image {
                    source: fileActionsModel.fileIcon !== "" ? fileActionsModel.fileIcon + "/" + palette.windowText : ""
                    sourceSize.width: 32
                    sourceSize.height: 32
                }
                Label {
                    Layout.fillWidth: true
                    text: root.shortLocalPath
                    textFormat: Text.PlainText
                    font.bold: true
                    elide: Text.ElideRight
                }
                Button {
                    flat: true
                    icon.source: "image://svgimage-custom-color/close.svg/" + palette.text
                    onClicked: root.close()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: palette.dark
            }

            ListView {
                id: actionList
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: fileActionsModel
                delegate: ItemDelegate {
                    width: actionList.width
                    // Names come from the server: shown as text, never as markup.
                    contentItem: Label {
                        text: model.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    icon.source: model.actionIcon
                    onClicked: fileActionsModel.createRequest(index)
                }
            }

            ItemDelegate {
                id: responseButton
                objectName: "responseButton"
                Layout.fillWidth: true
                visible: fileActionsModel.responseLabel !== ""
                icon.source: "image://svgimage-custom-color/backup.svg/" + palette.text
                contentItem: Label {
                    objectName: "responseLabel"
                    text: fileActionsModel.responseLabel
                    textFormat: Text.PlainText
                    font.underline: true
                    wrapMode: Text.Wrap
                }
                onClicked: {
                    fileActionsModel.openResponseUrl();
                    root.close();
                }
            }
        }
    }
}
