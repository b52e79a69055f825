import QtQuick
import QtQuick.Controls
import QtQuick.Window

import Style

// The base of the program's QML windows: one background, one palette, no maximise button, and
// Ctrl+W closes it.
ApplicationWindow {
    id: window

    property bool minimizable: false

    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowSystemMenuHint
           | Qt.WindowCloseButtonHint | (minimizable ? Qt.WindowMinimizeButtonHint : 0)

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    color: Style.wizardWindowBackground
    background: Rectangle {
        color: Style.wizardWindowBackground
    }

    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardFieldBackground
    palette.button: Style.wizardFieldBackground
    palette.mid: Style.wizardDisabledText
    palette.placeholderText: Style.wizardPlaceholderText
    palette.active.windowText: Style.wizardPrimaryText
    palette.active.text: Style.wizardPrimaryText
    palette.active.buttonText: Style.wizardPrimaryText
    palette.inactive.windowText: Style.wizardPrimaryText
    palette.inactive.text: Style.wizardPrimaryText
    palette.inactive.buttonText: Style.wizardPrimaryText
    palette.disabled.windowText: Style.wizardDisabledText
    palette.disabled.text: Style.wizardDisabledText
    palette.disabled.buttonText: Style.wizardDisabledText

    Shortcut {
        objectName: "closeShortcut"
        sequences: [StandardKey.Close]
        onActivated: window.close()
    }
}
