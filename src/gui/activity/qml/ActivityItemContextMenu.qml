import QtQuick
import QtQml.Models
import QtQuick.Controls

import Style
import "../../tray"

// The further actions of a row.
AutoSizingMenu {
    id: moreActionsButtonContextMenu

    property int maxActionButtons: 0
    property var linksContextMenu: []

    signal menuEntryTriggered(int index)

    Instantiator {
        model: moreActionsButtonContextMenu.linksContextMenu

        delegate: PlainTextMenuItem {
            required property var modelData

            text: Style.plainActionText(modelData.label)
            onTriggered: moreActionsButtonContextMenu.menuEntryTriggered(modelData.actionIndex)
        }

        onObjectAdded: (index, object) => moreActionsButtonContextMenu.insertItem(index, object)
        onObjectRemoved: (index, object) => moreActionsButtonContextMenu.removeItem(object)
    }
}
