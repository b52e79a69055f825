import QtQuick
import QtQuick.Controls

// A tool tip whose text is never read as markup: it may hold a path or a name from a server.
ToolTip {
    id: control

    contentItem: EnforcedPlainTextLabel {
        text: control.text
        font: control.font
        wrapMode: Text.Wrap
        color: control.palette.toolTipText
    }
}
