import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic

import Style

Basic.ItemDelegate {
    id: entry

    required property int index
    required property string title
    required property bool selected
    required property var picker

    width: ListView.view ? ListView.view.width : picker.width - 2 * Style.assistantPopupPadding
    height: Style.standardPrimaryButtonHeight
    highlighted: picker.highlightedIndex === index

    contentItem: Text {
        text: entry.title
        font: entry.picker.font
        color: entry.selected ? Style.wizardSelectedText : Style.wizardPrimaryText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        color: entry.selected ? Style.bwBlue
                              : entry.highlighted ? Style.wizardSecondaryButtonBackground : Style.wizardFieldBackground
    }
}
