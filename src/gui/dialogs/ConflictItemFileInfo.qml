import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import Style
import "./tray"

// One version of a conflicting file: a tick, its icon, which version, its date and size.
Item {
    id: root

    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text

    // Only when the user toggles the box, not when the model sets it.
    signal selectedChanged()

    CheckBox {
        id: selectItem
        objectName: "selectItem"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 0
        spacing: 0
        onToggled: root.selectedChanged()
    }

    Image {
        id: itemPreview
        anchors.left: selectItem.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        anchors.left: itemPreview.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 10
        spacing: 0

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            id: versionLabel
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            id: dateLabel
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            id: fileSizeLabel
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
