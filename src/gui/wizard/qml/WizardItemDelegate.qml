import QtQuick
import QtQuick.Controls.Basic

import Style

// A row of a list drawn as a card.
ItemDelegate {
    id: control

    padding: Style.wizardSectionSpacing
    hoverEnabled: true

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        border.width: Style.normalBorderWidth
        border.color: !control.enabled ? Style.wizardRowDisabledBorder
                      : control.highlighted ? Style.wizardSelectedBorder : Style.wizardRowBorder
        color: !control.enabled ? Style.wizardRowDisabledBackground
               : control.highlighted || control.pressed ? Style.wizardSelectedBackground
               : control.hovered ? Style.wizardSecondaryButtonBackground : Style.wizardRowBackground
    }
}
