import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A button whose text is never read as markup: it may be a label a server sent. The style's
// own content would interpret tags (and an image tag can crash the renderer).
Button {
    id: control

    // Read as shown, without the marks that keep an "&" from being a shortcut.
    Accessible.name: Style.shownActionText(text)

    contentItem: RowLayout {
        spacing: control.spacing

        Image {
            Layout.alignment: Qt.AlignVCenter
            visible: control.display !== AbstractButton.TextOnly && source.toString() !== ""
            source: control.icon.source
            sourceSize.width: control.icon.width
            sourceSize.height: control.icon.height
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: control.display !== AbstractButton.IconOnly && text !== ""
            text: Style.shownActionText(control.text)
            font: control.font
            color: control.palette.buttonText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
