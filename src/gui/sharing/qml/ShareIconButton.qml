import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import "qrc:/qml/src/gui/wizard/qml"

// A square button showing one monochrome icon; its accessible name is its tool tip.
WizardButton {
    property string iconFile: ""

    Layout.preferredWidth: implicitHeight
    Layout.preferredHeight: implicitHeight
    text: ""
    leftPadding: 0
    rightPadding: 0
    iconSource: "image://svgimage-custom-color/" + iconFile + "/" + palette.buttonText
    ToolTip.visible: hovered
    ToolTip.text: Accessible.name
}
