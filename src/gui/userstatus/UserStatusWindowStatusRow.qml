import QtQuick
import QtQuick.Controls.Basic as BasicControls
import QtQuick.Layouts

import Style
import "./tray"

// One online status of the user-status window: its icon, its name and what it means.
BasicControls.Button {
    id: row

    property string secondaryText: ""
    property url iconSource: ""
    property bool selected: false

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 44

    Accessible.role: Accessible.Button
    Accessible.name: secondaryText === "" ? text : text + ", " + secondaryText

    background: Rectangle {
        radius: 8
        color: row.hovered ? Style.wizardSelectedBackground : Style.wizardRowBackground
        border.width: row.selected || row.activeFocus ? 2 : 0
        border.color: row.selected || row.activeFocus ? Style.bwBlue : "transparent"
    }

    contentItem: RowLayout {
        width: Math.max(0, row.width - row.leftPadding - row.rightPadding)
        spacing: 12

        Image {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            source: row.iconSource
            sourceSize.width: 18
            sourceSize.height: 18
            fillMode: Image.PreserveAspectFit
            visible: row.iconSource.toString() !== ""
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: row.secondaryText === ""
            Layout.preferredWidth: row.secondaryText === "" ? -1 : 160
            text: row.text
            color: row.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
            font.pixelSize: Style.pixelSize + 3
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: row.secondaryText !== ""
            text: row.secondaryText
            color: row.enabled ? Style.wizardSecondaryText : Style.wizardDisabledText
            font.pixelSize: Style.pixelSize + 1
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
    }
}
