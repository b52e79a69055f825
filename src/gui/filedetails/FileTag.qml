import QtQuick
import QtQuick.Controls

import Style
import "../tray"

// One tag of the file, in a rounded frame.
EnforcedPlainTextLabel {
    padding: Style.smallSpacing
    elide: Text.ElideRight

    background: Rectangle {
        border.color: palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
        color: palette.base
    }
}
