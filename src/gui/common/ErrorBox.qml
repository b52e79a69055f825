import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

Item {
    id: errorBox

    signal closeButtonClicked

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    implicitHeight: errorMessageLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        opacity: 0.2
    }

    Rectangle {
        id: stripe
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Style.errorBoxStripeWidth
        color: errorBox.backgroundColor
    }

    GridLayout {
        id: errorMessageLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + stripe.width
        columns: 2

        Label {
            objectName: "errorTitle"
            Layout.fillWidth: true
            visible: errorBox.showCloseButton
            text: qsTr("Error")
            textFormat: Text.PlainText
            font.bold: true
        }

        Button {
            objectName: "closeButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: errorBox.showCloseButton
            enabled: visible
            background: null
            icon.source: "image://svgimage-custom-color/close.svg"
            icon.color: palette.buttonText
            onClicked: errorBox.closeButtonClicked()
        }

        Label {
            objectName: "errorMessage"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: errorBox.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
    }
}
