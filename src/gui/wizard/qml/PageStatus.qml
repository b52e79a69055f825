import QtQuick
import QtQuick.Layouts

import Style
import "../../tray"

// Below a page's inputs: the controller's error, or what it is doing while busy.
ColumnLayout {
    id: status

    required property QtObject controller

    spacing: 4

    EnforcedPlainTextLabel {
        objectName: "errorLabel"
        Layout.fillWidth: true
        visible: text.length > 0
        text: status.controller.errorText
        color: Style.wizardErrorText
        font.pixelSize: Style.pixelSize + 1
        wrapMode: Text.WordWrap
    }

    RowLayout {
        objectName: "progressRow"
        Layout.fillWidth: true
        visible: status.controller.busy && status.controller.authStatusText.length > 0
        spacing: Style.smallSpacing

        BWBusyIndicator {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            running: parent.visible
        }

        EnforcedPlainTextLabel {
            objectName: "progressLabel"
            Layout.fillWidth: true
            text: status.controller.authStatusText
            color: Style.wizardSecondaryText
            elide: Text.ElideRight
        }
    }
}
