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

// One share: its recipients, its permissions and its settings. Every change goes to the
// controller at once.
ColumnLayout {
    id: root

    property var account: null
    property SharingController sharingController: null
    property Share share: null
    property string recipientOperationError: ""
    property string permissionUpdateError: ""
    property string recipientPermissionUpdateError: ""
    property string propertyUpdateError: ""
    property var selectedRecipient: null
    readonly property bool shareIsActive: share !== null && share.state === Share.Active

    signal commitRequested
    signal resetRequested

    function copyToClipboard(value) {
        clipboardHelper.text = value;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
    }

    function commitPendingChanges() {
        commitRequested();
    }

    function instanceText(instance) {
        return instance === undefined || instance === null ? "" : String(instance);
    }

    spacing: Style.standardSpacing

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    RecipientSearchField {
        id: recipientSearch
        objectName: "recipientSearch"

        Layout.fillWidth: true
        account: root.account
        shareId: root.share ? root.share.id : ""
        visible: root.share !== null && !root.share.publicLink
        onRecipientSelected: (recipientType, recipientValue, recipientInstance) => {
            root.recipientOperationError = "";
            root.sharingController.addRecipient(root.share, recipientType, recipientValue, recipientInstance);
        }
    }

    ErrorBox {
        objectName: "recipientOperationError"
        Layout.fillWidth: true
        text: root.recipientOperationError
        visible: text.length > 0
    }

    ListView {
        objectName: "recipientList"

        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        interactive: false
        spacing: Style.extraSmallSpacing
        model: RecipientModel {
            objectName: "recipientModel"
            share: root.share
        }

        delegate: WizardItemDelegate {
            id: recipientDelegate

            required property var model
            readonly property string instance: root.instanceText(model.instance)
            readonly property string details: {
                const parts = [];
                if (instance.length > 0)
                    parts.push(instance);
                if (model.initiatorDisplayName && model.initiatorDisplayName.length > 0)
                    parts.push(qsTr("Added by %1").arg(model.initiatorDisplayName));
                return parts.join(" · ");
            }
            readonly property string secretUrl: model.secretUrl ? model.secretUrl : ""

            width: ListView.view.width
            hoverEnabled: true

            contentItem: RowLayout {
                spacing: Style.standardSpacing

                RecipientAvatar {
                    Layout.preferredWidth: Style.activityListButtonIconSize
                    Layout.preferredHeight: Style.activityListButtonIconSize
                    source: RecipientIcon.source(recipientDelegate.model.iconSvgUrl, recipientDelegate.model.iconLight,
                                                 recipientDelegate.model.iconDark)
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    EnforcedPlainTextLabel {
                        objectName: "recipientLabel"
                        Layout.fillWidth: true
                        text: recipientDelegate.model.label
                        color: Style.wizardPrimaryText
                        elide: Text.ElideRight
                    }

                    EnforcedPlainTextLabel {
                        objectName: "recipientDetails"
                        Layout.fillWidth: true
                        text: recipientDelegate.details
                        color: Style.wizardSecondaryText
                        elide: Text.ElideRight
                        visible: text.length > 0
                    }
                }

                ShareIconButton {
                    objectName: "recipientPermissionButton"
                    iconFile: "more.svg"
                    visible: root.share !== null && !root.share.publicLink && !!recipientDelegate.model.recipient
                    Accessible.name: qsTr("Configure recipient permissions")
                    onClicked: {
                        root.selectedRecipient = recipientDelegate.model.recipient;
                        root.recipientPermissionUpdateError = "";
                        recipientPermissionDialog.open();
                    }
                }

                ShareIconButton {
                    objectName: "copyRecipientLinkButton"
                    iconFile: "copy.svg"
                    visible: root.shareIsActive && recipientDelegate.secretUrl.length > 0
                    enabled: visible
                    Accessible.name: qsTr("Copy recipient link")
                    onClicked: root.copyToClipboard(recipientDelegate.secretUrl)
                }

                ShareIconButton {
                    objectName: "generateRecipientLinkButton"
                    iconFile: "change.svg"
                    visible: root.shareIsActive && recipientDelegate.model.secretUpdatable === true
                    enabled: visible
                    Accessible.name: recipientDelegate.secretUrl.length > 0 ? qsTr("Regenerate recipient link")
                                                                            : qsTr("Generate recipient link")
                    onClicked: {
                        root.recipientOperationError = "";
                        root.sharingController.updateRecipientSecret(root.share, recipientDelegate.model.className,
                                                                     recipientDelegate.model.value,
                                                                     recipientDelegate.instance);
                    }
                }

                ShareIconButton {
                    objectName: "removeRecipientButton"
                    iconFile: "delete.svg"
                    visible: root.share !== null && !root.share.publicLink
                    Accessible.name: qsTr("Remove recipient")
                    onClicked: {
                        root.recipientOperationError = "";
                        root.sharingController.removeRecipient(root.share, recipientDelegate.model.className,
                                                               recipientDelegate.model.value,
                                                               recipientDelegate.instance);
                    }
                }
            }
        }
    }

    WizardComboBox {
        id: permissionPresetSelector
        objectName: "permissionPresetSelector"

        readonly property var presetValues: ["QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset",
            "QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset", ""]
        readonly property int selectedPresetIndex: {
            const preset = root.share && root.share.permissionPreset ? root.share.permissionPreset : "";
            if (preset.endsWith("\\ViewSharePermissionPreset"))
                return 0;
            if (preset.endsWith("\\EditSharePermissionPreset"))
                return 1;
            return 2;
        }

        // After a refused change the selector shows the preset the share still has.
        function resetToModel() {
            currentIndex = Qt.binding(() => selectedPresetIndex);
        }

        // The check marks change in place: a new model would put the selector on its first row.
        function markSelected() {
            for (let i = 0; i < presetChoices.count; ++i)
                presetChoices.setProperty(i, "isSelected", i === selectedPresetIndex);
        }

        onSelectedPresetIndexChanged: markSelected()
        Component.onCompleted: markSelected()

        Layout.fillWidth: true
        model: ListModel {
            id: presetChoices

            ListElement {
                name: qsTr("Can view")
                isSelected: false
            }
            ListElement {
                name: qsTr("Can edit")
                isSelected: false
            }
            ListElement {
                name: qsTr("Custom permissions")
                isSelected: false
            }
        }
        textRole: "name"
        currentIndex: selectedPresetIndex
        onActivated: index => {
            const preset = presetValues[index];
            if (preset.length === 0)
                return;
            root.permissionUpdateError = "";
            root.sharingController.setPermissionPreset(root.share, preset);
        }
    }

    PermissionList {
        id: sharePermissionList
        objectName: "sharePermissionList"

        Layout.fillWidth: true
        Layout.preferredHeight: visible ? implicitHeight : 0
        visible: permissionPresetSelector.currentIndex === 2
        model: PermissionModel {
            share: root.share
        }
        onPermissionToggled: (permissionClass, enabled) => {
            root.permissionUpdateError = "";
            root.sharingController.setPermission(root.share, permissionClass, enabled);
        }
    }

    ErrorBox {
        objectName: "permissionUpdateError"
        Layout.fillWidth: true
        text: root.permissionUpdateError
        visible: text.length > 0
    }

    EnforcedPlainTextLabel {
        objectName: "sharingSettingsHeading"
        Layout.fillWidth: true
        Layout.topMargin: Style.standardSpacing
        text: qsTr("Sharing settings")
        font.weight: Font.DemiBold
        visible: propertyList.count > 0
    }

    ListView {
        id: propertyList
        objectName: "propertyList"

        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        interactive: false
        spacing: Style.standardSpacing
        model: PropertyModel {
            share: root.share
            advanced: false
        }

        delegate: FieldDelegate {
            id: propertyDelegate

            width: ListView.view.width
            height: item ? item.implicitHeight : 0
            onValueEdited: (propertyClass, value) => {
                root.propertyUpdateError = "";
                root.sharingController.setProperty(root.share, propertyClass, value);
            }

            Connections {
                target: root
                function onCommitRequested() {
                    propertyDelegate.commit();
                }
                function onResetRequested() {
                    propertyDelegate.resetToModel();
                }
            }
        }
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

        function onRecipientAdded(share) {
            if (share !== root.share)
                return;
            recipientSearch.clear();
            root.recipientOperationError = "";
        }
        function onRecipientAdditionFailed(share, error) {
            if (share === root.share)
                root.recipientOperationError = error;
        }
        function onRecipientRemoved(share) {
            if (share === root.share)
                root.recipientOperationError = "";
        }
        function onRecipientRemovalFailed(share, error) {
            if (share === root.share)
                root.recipientOperationError = error;
        }
        function onRecipientSecretUpdated(share) {
            if (share === root.share)
                root.recipientOperationError = "";
        }
        function onRecipientSecretUpdateFailed(share, error) {
            if (share === root.share)
                root.recipientOperationError = error;
        }
        function onPropertyUpdateFailed(share, error) {
            if (share !== root.share)
                return;
            root.propertyUpdateError = error;
            root.resetRequested();
        }
        function onPermissionUpdateFailed(share, error) {
            if (share !== root.share)
                return;
            root.permissionUpdateError = error;
            permissionPresetSelector.resetToModel();
            sharePermissionList.resetToModel();
        }
        function onRecipientPermissionUpdateFailed(share, error) {
            if (share !== root.share)
                return;
            root.recipientPermissionUpdateError = error;
            recipientPermissionDialog.resetToModel();
        }
    }

    RecipientPermissionDialog {
        id: recipientPermissionDialog

        sharingController: root.sharingController
        share: root.share
        recipient: root.selectedRecipient
        updateError: root.recipientPermissionUpdateError
        dialogAvailableWidth: root.width
        onPermissionToggled: (permissionClass, enabled) => {
            root.recipientPermissionUpdateError = "";
            if (!root.selectedRecipient)
                return;
            root.sharingController.setRecipientPermission(root.share, root.selectedRecipient.className,
                                                          root.selectedRecipient.value,
                                                          root.instanceText(root.selectedRecipient.instance),
                                                          permissionClass, enabled);
        }
        onClosed: root.selectedRecipient = null
    }
}
