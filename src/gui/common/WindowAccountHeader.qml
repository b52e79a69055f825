import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "./tray"

// The title of a window and the account it belongs to. The user is a tray user or a plain object
// with "name", "server" and "avatar".
Item {
    id: header

    property string title: ""
    property var user: null

    readonly property bool hasUser: user !== null && user !== undefined
    readonly property string avatarSource: hasUser && user.avatar ? user.avatar
                                           : Style.darkMode ? "image://avatars/fallbackWhite"
                                                            : "image://avatars/fallbackBlack"
    readonly property int maximumAccountTextWidth: Math.max(0, Math.round(width * 0.55) - Style.wizardHeaderAvatarSize
                                                                   - Style.wizardHeaderRowSpacing)

    implicitHeight: Math.max(titleLabel.implicitHeight, accountRow.implicitHeight)

    EnforcedPlainTextLabel {
        id: titleLabel
        objectName: "titleLabel"

        anchors.left: parent.left
        anchors.right: accountRow.visible ? accountRow.left : parent.right
        anchors.rightMargin: accountRow.visible ? Style.wizardHeaderSpacing : 0
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        color: Style.wizardPrimaryText
        font.pixelSize: Style.wizardHeaderTitleFontPixelSize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }

    RowLayout {
        id: accountRow
        objectName: "accountRow"

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: header.hasUser
        spacing: Style.wizardHeaderRowSpacing

        Image {
            objectName: "avatar"
            Layout.preferredWidth: Style.wizardHeaderAvatarSize
            Layout.preferredHeight: Style.wizardHeaderAvatarSize
            source: header.avatarSource
            sourceSize.width: Style.wizardHeaderAvatarSize
            sourceSize.height: Style.wizardHeaderAvatarSize
            fillMode: Image.PreserveAspectFit
            cache: false
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Account avatar")
        }

        ColumnLayout {
            spacing: Style.wizardHeaderLabelSpacing
            // Whole pixels up: the layout rounds a fractional width down, which elides the text.
            Layout.preferredWidth: Math.min(header.maximumAccountTextWidth,
                                            Math.ceil(Math.max(nameLabel.implicitWidth, serverLabel.implicitWidth)))
            Layout.maximumWidth: header.maximumAccountTextWidth
            Layout.minimumWidth: 0

            EnforcedPlainTextLabel {
                id: nameLabel
                objectName: "nameLabel"
                Layout.fillWidth: true
                text: header.hasUser ? header.user.name : ""
                color: Style.wizardPrimaryText
                font.pixelSize: Style.wizardHeaderAccountNameFontPixelSize
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                id: serverLabel
                objectName: "serverLabel"
                Layout.fillWidth: true
                text: header.hasUser ? header.user.server : ""
                color: Style.wizardSecondaryText
                font.pixelSize: Style.wizardHeaderAccountServerFontPixelSize
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
            }
        }
    }
}
