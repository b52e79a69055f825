import QtQuick
import QtQuick.Controls.Basic as BasicControls
import QtQuick.Layouts

import Style
import "./tray"

// One predefined status message the server offers, with the time after which it goes.
BasicControls.Button {
    id: row

    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""
    property bool selected: false

    hoverEnabled: true
    leftPadding: 0
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 30

    Accessible.role: Accessible.Button
    //: %1 is the status text and %2 is a time string.
    Accessible.name: qsTr("%1, resets after %2").arg(statusText).arg(clearAtText)

    background: Rectangle {
        radius: 8
        color: row.hovered ? Style.wizardRowBackground : "transparent"
        border.width: row.selected || row.activeFocus ? 2 : 0
        border.color: row.activeFocus || row.selected ? Style.bwBlue : "transparent"
    }

    contentItem: RowLayout {
        width: Math.max(0, row.width - row.leftPadding - row.rightPadding)
        spacing: 8

        EnforcedPlainTextLabel {
            Layout.preferredWidth: 36
            text: row.emoji
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            // The server's icon may be words rather than an emoji.
            elide: Text.ElideRight
            font.pixelSize: Style.pixelSize + 3
            font.family: Style.emojiFontFamily
        }

        EnforcedPlainTextLabel {
            // Gives way with the time beside it, so that a long text ends in an ellipsis.
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            text: row.statusText
            color: Style.wizardPrimaryText
            font.pixelSize: Style.pixelSize + 1
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: "- " + row.clearAtText
            color: Style.wizardSecondaryText
            font.pixelSize: Style.pixelSize
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
    }
}
