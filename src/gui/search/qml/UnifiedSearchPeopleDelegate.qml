import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"

// A person found on the server.
ItemDelegate {
    id: root

    required property string userId
    required property string displayName
    required property string avatarUrl

    signal personChosen(string userId, string displayName, string avatarUrl)

    objectName: "peopleRow"
    height: Style.unifiedSearchProviderHeaderHeight
    text: Style.plainActionText(displayName)
    hoverEnabled: true
    Accessible.name: displayName
    Accessible.description: userId

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        color: root.hovered || root.pressed ? Style.listItemHoverBackground : "transparent"
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    contentItem: RowLayout {
        Image {
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            asynchronous: true
            source: root.avatarUrl !== "" ? "image://tray-image-provider/" + root.avatarUrl : ""
            Accessible.ignored: true
        }
        EnforcedPlainTextLabel {
            objectName: "peopleRowName"
            Layout.fillWidth: true
            text: root.displayName
            elide: Text.ElideRight
        }
    }

    onClicked: personChosen(userId, displayName, avatarUrl)
}
