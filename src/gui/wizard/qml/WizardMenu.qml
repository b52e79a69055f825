import QtQuick
import QtQuick.Controls.Basic

import Style

// A menu that drops down below the item it belongs to, as wide as that item.
Menu {
    id: menu

    required property Item anchorItem

    function toggle() {
        if (menu.visible)
            menu.close();
        else
            menu.popup(menu.anchorItem, 0, menu.anchorItem.height + Style.smallSpacing);
    }

    width: anchorItem ? anchorItem.width : implicitWidth
    padding: Style.extraSmallSpacing
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

    background: Rectangle {
        radius: 8
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: Style.wizardSecondaryButtonBorder
    }
}
