import QtQuick
import QtQuick.Controls

import Style

// A menu entry whose text is never read as markup: it may be a label a server sent.
MenuItem {
    id: control

    // Read as shown, without the marks that keep an "&" from being a shortcut.
    Accessible.name: Style.shownActionText(text)

    contentItem: EnforcedPlainTextLabel {
        readonly property real indicatorPadding: control.checkable && control.indicator
                                                 ? control.indicator.width + control.spacing : 0

        leftPadding: !control.mirrored ? indicatorPadding : 0
        rightPadding: control.mirrored ? indicatorPadding : 0
        text: Style.shownActionText(control.text)
        font: control.font
        color: control.down || control.highlighted ? control.palette.highlightedText : control.palette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
