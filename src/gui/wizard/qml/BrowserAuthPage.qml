import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// Waiting for the login in the browser. The controller is any object with busy, authPolling and
// errorText: the wizard's or the re-login window's.
Item {
    id: page

    required property QtObject controller
    property string descriptionText: ""

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 24
        spacing: 14

        Image {
            objectName: "globe"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            source: "image://svgimage-custom-color/globe.svg/" + Style.wizardPrimaryButtonBackground
            sourceSize.width: 72
            sourceSize.height: 72
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "browserAuthTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Switch to your browser")
            font.pixelSize: Style.pixelSize + 8
            font.bold: true
            wrapMode: Text.WordWrap
            color: Style.wizardPrimaryText
        }

        EnforcedPlainTextLabel {
            objectName: "browserAuthDescription"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text.length > 0
            text: page.descriptionText
            font.pixelSize: Style.wizardBodyFontPixelSize
            wrapMode: Text.WordWrap
            color: Style.wizardSecondaryText
        }

        BWBusyIndicator {
            objectName: "browserAuthBusy"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            visible: running
            running: page.controller.busy || page.controller.authPolling
        }

        EnforcedPlainTextLabel {
            objectName: "errorLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text.length > 0
            text: page.controller.errorText
            font.pixelSize: Style.pixelSize + 1
            wrapMode: Text.WordWrap
            color: Style.wizardErrorText
        }
    }
}
