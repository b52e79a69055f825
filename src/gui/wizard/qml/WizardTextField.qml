import QtQuick

import Style
import "../../common"

BWContextMenuTextField {
    id: control

    implicitHeight: 40
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: Style.pixelSize + 3
    color: Style.wizardPrimaryText
    placeholderTextColor: Style.wizardPlaceholderText
    selectionColor: Style.bwBlue
    selectedTextColor: Style.wizardSelectedText

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    background: Rectangle {
        radius: 8
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: control.activeFocus ? Style.bwBlue : Style.wizardFieldBorder
    }
}
