import QtQuick
import QtQuick.Window

import Style
import "../.."

// The window in which an account whose login expired logs in again in the browser.
WizardStyledWindow {
    id: root

    required property var controller

    minimizable: true
    width: Style.dialogWidth
    minimumWidth: Style.dialogWidth
    height: Style.compactDialogHeight
    minimumHeight: Style.compactDialogHeight
    title: ""

    onClosing: function(close) {
        if (!root.controller.finished)
            root.controller.cancel();
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.controller.cancel()
    }

    WizardDialogFrame {
        anchors.fill: parent

        BrowserAuthPage {
            anchors.fill: parent
            controller: root.controller
            descriptionText: root.controller.infoText
        }

        footer: [
            BrowserAuthFooter {
                width: parent ? parent.width : implicitWidth
                controller: root.controller
            }
        ]
    }
}
