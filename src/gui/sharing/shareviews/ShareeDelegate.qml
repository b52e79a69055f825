import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../tray"

// One suggestion of the recipient search: its icon, when it has one, and its name.
ItemDelegate {
    id: root

    // A name the server gave.
    text: Style.plainActionText(model.display)

    contentItem: RowLayout {
        Image {
            Layout.preferredWidth: shareeLabel.height
            Layout.preferredHeight: shareeLabel.height
            visible: model.icon !== ""
            source: model.icon !== "" ? model.icon : ""
            sourceSize.width: width
            sourceSize.height: height
        }

        EnforcedPlainTextLabel {
            id: shareeLabel
            objectName: "shareeLabel"

            Layout.fillWidth: true
            text: Style.shownActionText(root.text)
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
        }
    }
}
