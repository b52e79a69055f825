import QtQuick
import QtQuick.Controls

import Style

// A switch row whose text is never read as markup: it may be a name a server sent.
SwitchDelegate {
    id: control

    // Read as shown, without the marks that keep an "&" from being a shortcut.
    Accessible.name: Style.shownActionText(text)

    contentItem: EnforcedPlainTextLabel {
        leftPadding: control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        rightPadding: !control.mirrored && control.indicator ? control.indicator.width + control.spacing : 0
        text: Style.shownActionText(control.text)
        font: control.font
        color: control.highlighted ? control.palette.highlightedText : control.palette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
