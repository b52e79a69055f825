import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style

MenuItem {
    id: control

    property bool tintIcon: false
    property color iconTintColor: Style.wizardPrimaryText

    readonly property bool hasIcon: icon.source.toString().length > 0

    implicitHeight: 40
    leftPadding: Style.wizardMenuItemHorizontalPadding
    rightPadding: Style.wizardMenuItemHorizontalPadding
    font.pixelSize: Style.pixelSize + Style.extraSmallSpacing

    contentItem: RowLayout {
        spacing: Style.smallSpacing

        Item {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            visible: control.hasIcon

            Image {
                id: itemIcon
                objectName: "wizardMenuItemIcon"
                anchors.fill: parent
                source: control.hasIcon ? control.icon.source : ""
                sourceSize.width: 16
                sourceSize.height: 16
                fillMode: Image.PreserveAspectFit
                visible: !control.tintIcon
            }

            ColorOverlay {
                objectName: "wizardMenuItemIconTint"
                anchors.fill: itemIcon
                source: itemIcon
                color: control.iconTintColor
                visible: control.tintIcon
            }
        }

        Label {
            objectName: "wizardMenuItemText"
            Layout.fillWidth: true
            text: Style.shownActionText(control.text)
            textFormat: Text.PlainText
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: control.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
        }
    }

    background: Rectangle {
        radius: 8
        color: control.hovered || control.highlighted || control.down ? Style.wizardSecondaryButtonPressed
                                                                      : "transparent"
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
