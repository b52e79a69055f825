import QtQuick
import QtQuick.Controls.Basic

import Style
import "../../common"

TextArea {
    id: control

    implicitHeight: Style.wizardTextAreaHeight
    leftPadding: Style.wizardTextInputHorizontalPadding
    rightPadding: Style.wizardTextInputHorizontalPadding
    topPadding: Style.wizardTextInputVerticalPadding
    bottomPadding: Style.wizardTextInputVerticalPadding
    wrapMode: TextEdit.WordWrap
    selectByMouse: true
    font.pixelSize: Style.wizardBodyFontPixelSize
    color: Style.wizardPrimaryText
    placeholderTextColor: Style.wizardPlaceholderText
    selectionColor: Style.bwBlue
    selectedTextColor: Style.wizardSelectedText

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    PlainPlaceholderText {
        editor: control
    }

    background: Rectangle {
        radius: Style.wizardTextInputRadius
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: control.activeFocus ? Style.bwBlue : Style.wizardFieldBorder
    }
}
