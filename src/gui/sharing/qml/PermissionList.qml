import QtQuick
import QtQuick.Controls

import Style
import "qrc:/qml/src/gui/tray"

// One switch per permission of a permission model, as tall as its rows.
SettingsPanel {
    id: root

    property alias model: permissionList.model

    signal permissionToggled(string permissionClass, bool enabled)

    // A refused change leaves the model as it was, so nothing redraws the switch the user
    // flipped: put every switch back to what the model holds.
    function resetToModel() {
        for (let i = 0; i < permissionList.count; ++i) {
            const row = permissionList.itemAtIndex(i);
            if (row)
                row.resetToModel();
        }
    }

    implicitHeight: permissionList.contentHeight

    ListView {
        id: permissionList
        objectName: "permissionList"

        anchors.fill: parent
        interactive: false
        spacing: 0

        delegate: PlainTextSwitchDelegate {
            id: permissionSwitch
            objectName: "permissionSwitch"

            required property var model

            function resetToModel() {
                checked = Qt.binding(() => model.enabled === true);
            }

            width: ListView.view.width
            background: null
            text: Style.plainActionText(model.label)
            checked: model.enabled === true
            enabled: model.available === true
            onToggled: root.permissionToggled(model.className, checked)
        }
    }
}
