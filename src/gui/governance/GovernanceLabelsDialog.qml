import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0
import "./tray"
import "./wizard/qml"

// The sensitivity, retention and legal-hold labels of one file: chosen here, sent on "Apply".
ApplicationWindow {
    id: dialog

    required property string fileName
    required property string fileId
    required property var account

    property string lastError: ""
    readonly property bool anyBusy: sensitivityModel.busy || retentionModel.busy || legalHoldModel.busy
    readonly property bool anyPendingChanges: sensitivityModel.hasPendingChanges || retentionModel.hasPendingChanges
                                              || legalHoldModel.hasPendingChanges

    function displayError(text) {
        lastError = text;
    }
    function clearError() {
        lastError = "";
    }

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Apply labels")
    width: Style.defaultWidthGovernanceLabelsDialog
    height: Style.defaultHeightGovernanceLabelsDialog
    // Label names come from the server and may be wider than any screen: the choosers elide
    // them, so the window's least width is its own, never more than the screen shows.
    minimumWidth: Math.min(Style.minimumWidthGovernanceLabelsDialog, Screen.desktopAvailableWidth)
    minimumHeight: Math.min(content.implicitHeight + 40, Screen.desktopAvailableHeight)
    color: Style.wizardWindowBackground
    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardFieldBackground
    palette.windowText: Style.wizardPrimaryText
    palette.text: Style.wizardPrimaryText
    palette.buttonText: Style.wizardPrimaryText
    palette.highlight: Style.wizardPrimaryButtonBackground
    palette.placeholderText: Style.wizardPlaceholderText
    palette.disabled.text: Style.wizardDisabledText
    palette.disabled.windowText: Style.wizardDisabledText
    palette.disabled.buttonText: Style.wizardDisabledText
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        Systray.destroyDialog(dialog);
        close.accepted = true;
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: dialog.close()
    }

    GovernanceLabelsListModel {
        id: sensitivityModel
        objectName: "sensitivityModel"
        account: dialog.account
        entityId: dialog.fileId
        labelType: GovernanceNetworkJob.Sensitivity
        labelBehavior: GovernanceLabelsListModel.UniqueLabel
        onRefreshAvailableLabelsData: (labelType, entityId) => sensitivityJob.start(labelType, entityId)
        onDisplayError: (errorMessage) => dialog.displayError(errorMessage)
    }
    GovernanceLabelsListModel {
        id: retentionModel
        objectName: "retentionModel"
        account: dialog.account
        entityId: dialog.fileId
        labelType: GovernanceNetworkJob.Retention
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        onRefreshAvailableLabelsData: (labelType, entityId) => retentionJob.start(labelType, entityId)
        onDisplayError: (errorMessage) => dialog.displayError(errorMessage)
    }
    GovernanceLabelsListModel {
        id: legalHoldModel
        objectName: "legalHoldModel"
        account: dialog.account
        entityId: dialog.fileId
        labelType: GovernanceNetworkJob.LegalHold
        labelBehavior: GovernanceLabelsListModel.MultipleLabels
        onRefreshAvailableLabelsData: (labelType, entityId) => legalHoldJob.start(labelType, entityId)
        onDisplayError: (errorMessage) => dialog.displayError(errorMessage)
    }

    GetAvailableGovernanceLabels {
        id: sensitivityJob
        account: dialog.account
        onStarted: dialog.clearError()
        onFinished: (reply) => sensitivityModel.setAvailableLabelsJsonData(reply)
        onFinishedWithError: (errorCode, errorMessage) => dialog.displayError(errorMessage)
    }
    GetAvailableGovernanceLabels {
        id: retentionJob
        account: dialog.account
        onStarted: dialog.clearError()
        onFinished: (reply) => retentionModel.setAvailableLabelsJsonData(reply)
        onFinishedWithError: (errorCode, errorMessage) => dialog.displayError(errorMessage)
    }
    GetAvailableGovernanceLabels {
        id: legalHoldJob
        account: dialog.account
        onStarted: dialog.clearError()
        onFinished: (reply) => legalHoldModel.setAvailableLabelsJsonData(reply)
        onFinishedWithError: (errorCode, errorMessage) => dialog.displayError(errorMessage)
    }

    component Heading: EnforcedPlainTextLabel {
        Layout.fillWidth: true
        font.bold: true
        font.pointSize: Style.headerFontPtSize
        color: Style.wizardPrimaryText
    }

    // The labels of one kind, ticked in the list; the field names the ticked ones.
    component LabelChooser: WizardComboBox {
        id: chooser

        required property GovernanceLabelsListModel labels
        property string selectedNames: ""

        function updateSelectedNames() {
            const names = [];
            for (let row = 0; row < labels.rowCount(); ++row) {
                const index = labels.index(row, 0);
                if (labels.data(index, GovernanceLabelsListModel.SelectedRole))
                    names.push(labels.data(index, GovernanceLabelsListModel.NameRole));
            }
            selectedNames = names.join(", ");
        }

        Layout.fillWidth: true
        model: labels
        textRole: "name"
        valueRole: "id"
        enabled: !labels.isEmpty
        displayText: selectedNames !== "" ? selectedNames : labels.isEmpty ? qsTr("No labels available") : qsTr("None")
        onActivated: (index) => labels.toggleLabel(index)

        Connections {
            target: chooser.labels
            function onModelReset() {
                chooser.updateSelectedNames();
            }
            function onDataChanged() {
                chooser.updateSelectedNames();
            }
        }
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        enabled: !dialog.anyBusy

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Assign labels to the file to manage its sensitivity, retention, and legal hold policies.")
            wrapMode: Text.WordWrap
            font.pointSize: Style.headerFontPtSize
            color: Style.wizardSecondaryText
        }

        EnforcedPlainTextLabel {
            objectName: "governanceError"
            Layout.fillWidth: true
            visible: dialog.lastError !== ""
            text: dialog.lastError
            wrapMode: Text.WordWrap
            font.pointSize: Style.headerFontPtSize
            color: Style.wizardErrorText
        }

        Heading {
            text: qsTr("Sensitivity labels")
        }
        LabelChooser {
            objectName: "sensitivityLabels"
            labels: sensitivityModel
            Accessible.name: qsTr("Select sensitivity label")
        }

        Heading {
            text: qsTr("Retention labels")
        }
        LabelChooser {
            objectName: "retentionLabels"
            labels: retentionModel
            Accessible.name: qsTr("Select retention label")
        }

        Heading {
            text: qsTr("Legal hold labels")
        }
        LabelChooser {
            objectName: "legalHoldLabels"
            labels: legalHoldModel
            Accessible.name: qsTr("Select legal hold label")
        }

        Item {
            Layout.fillHeight: true
        }

        DialogButtonBox {
            objectName: "governanceButtons"
            Layout.fillWidth: true
            enabled: !dialog.anyBusy && dialog.anyPendingChanges
            padding: 0
            background: null

            WizardButton {
                objectName: "resetButton"
                text: qsTr("Reset")
                DialogButtonBox.buttonRole: DialogButtonBox.ResetRole
            }
            WizardButton {
                objectName: "applyButton"
                primary: true
                text: qsTr("Apply")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }

            onReset: {
                sensitivityModel.reset();
                retentionModel.reset();
                legalHoldModel.reset();
            }
            onAccepted: {
                sensitivityModel.apply();
                retentionModel.apply();
                legalHoldModel.apply();
            }
        }
    }
}
