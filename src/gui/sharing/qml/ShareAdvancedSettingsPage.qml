pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The advanced settings of one share, each in the editor of its type.
ColumnLayout {
    id: root

    property var account: null
    property SharingController sharingController: null
    property Share share: null
    property string propertyUpdateError: ""

    signal commitRequested
    signal resetRequested

    function commitPendingChanges() {
        commitRequested();
    }

    spacing: Style.standardSpacing

    ListView {
        id: advancedPropertyList
        objectName: "advancedPropertyList"

        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        interactive: false
        spacing: Style.standardSpacing
        model: PropertyModel {
            objectName: "advancedPropertyModel"
            share: root.share
            advanced: true
        }

        delegate: FieldDelegate {
            id: advancedPropertyDelegate

            width: ListView.view.width
            height: item ? item.implicitHeight : 0
            onValueEdited: (propertyClass, value) => {
                root.propertyUpdateError = "";
                root.sharingController.setProperty(root.share, propertyClass, value);
            }

            Connections {
                target: root
                function onCommitRequested() {
                    advancedPropertyDelegate.commit();
                }
                function onResetRequested() {
                    advancedPropertyDelegate.resetToModel();
                }
            }
        }
    }

    EnforcedPlainTextLabel {
        objectName: "noAdvancedSettingsLabel"
        Layout.fillWidth: true
        text: qsTr("No advanced settings are available for this share.")
        color: Style.wizardSecondaryText
        visible: advancedPropertyList.count === 0
    }

    ErrorBox {
        objectName: "propertyUpdateError"
        Layout.fillWidth: true
        text: root.propertyUpdateError
        visible: text.length > 0
    }

    Connections {
        target: root.sharingController
        ignoreUnknownSignals: true

        function onPropertyUpdateFailed(share, error) {
            if (share !== root.share)
                return;
            root.propertyUpdateError = error;
            root.resetRequested();
        }
    }
}
