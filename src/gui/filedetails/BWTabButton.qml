import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A tab with an icon over its text and an underline that marks the open one.
TabButton {
    id: tabButton

    property string svgCustomColorSource: ""

    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: tabButton.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        id: tabButtonLayout

        readonly property color elementColor: tabButton.checked || tabButton.hovered ? palette.buttonText
                                                                                     : palette.windowText

        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: tabButton.checked ? 0 : 2
            source: tabButton.svgCustomColorSource !== ""
                    ? tabButton.svgCustomColorSource + "/" + tabButtonLayout.elementColor : ""
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
        }

        Label {
            Layout.fillWidth: true
            text: tabButton.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: tabButtonLayout.elementColor
            font.bold: tabButton.checked
            elide: Text.ElideRight
        }

        Rectangle {
            FontMetrics {
                id: boldMetrics
                font.bold: true
            }

            Layout.alignment: Qt.AlignHCenter
            implicitWidth: boldMetrics.advanceWidth(tabButton.text) + Style.standardSpacing * 2
            implicitHeight: 2
            color: tabButton.checked || tabButton.hovered ? palette.highlight : palette.base
        }
    }
}
