import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The second page of the share dialog: one share's details or advanced settings, and for a
// share not sent yet, Cancel and Save.
WizardDialogFrame {
    id: root

    property SharingController sharingController: null
    property var account: null
    property Share share: null
    property bool advancedSettingsVisible: false
    property bool activatingShare: false
    property string activationError: ""

    readonly property bool isDraft: share !== null && share.state === Share.Draft
    readonly property bool isActive: share !== null && share.state === Share.Active
    readonly property bool deletionRunning: sharingController !== null && sharingController.destroyingShare

    signal closeRequested
    signal cancelRequested
    signal deleteRequested(Share share)
    signal saveRequested

    function commitPendingChanges() {
        const page = shareDetailsLoader.item;
        if (page && typeof page.commitPendingChanges === "function")
            page.commitPendingChanges();
    }

    footerVisible: isDraft
    footerSeparatorVisible: footerVisible
    footerTopPadding: Style.standardSpacing

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.wizardSectionSpacing

        ScrollView {
            id: shareDetailsScrollView
            objectName: "shareDetailsScrollView"

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ScrollBar.vertical.objectName: "shareDetailsScrollBar"

            ColumnLayout {
                width: shareDetailsScrollView.availableWidth

                Loader {
                    id: shareDetailsLoader
                    objectName: "shareDetailsLoader"

                    Layout.fillWidth: true
                    Layout.topMargin: Style.standardSpacing
                    Layout.leftMargin: root.windowMargin
                    Layout.rightMargin: root.windowMargin
                    Layout.preferredHeight: active && item ? item.implicitHeight : 0
                    active: root.share !== null
                    visible: active
                    sourceComponent: root.advancedSettingsVisible ? advancedSettingsComponent : detailsComponent
                }
            }
        }

        ErrorBox {
            objectName: "activationError"
            Layout.fillWidth: true
            Layout.leftMargin: root.windowMargin
            Layout.rightMargin: root.windowMargin
            text: root.activationError
            visible: text.length > 0
        }

        ErrorBox {
            objectName: "shareDestructionError"
            Layout.fillWidth: true
            Layout.leftMargin: root.windowMargin
            Layout.rightMargin: root.windowMargin
            text: root.sharingController ? root.sharingController.shareDestructionError : ""
            visible: text.length > 0
        }

        EnforcedPlainTextLabel {
            objectName: "appliedImmediatelyNote"
            Layout.fillWidth: true
            Layout.leftMargin: root.windowMargin
            Layout.rightMargin: root.windowMargin
            text: qsTr("Changes to this share are applied immediately.")
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
            visible: root.isActive
        }
    }

    footer: [
        WizardButton {
            objectName: "deleteShareButton"
            text: qsTr("Delete share")
            iconSource: "image://svgimage-custom-color/delete.svg/" + palette.buttonText
            iconBeforeText: true
            visible: root.isActive
            enabled: root.sharingController !== null && !root.deletionRunning
            onClicked: root.deleteRequested(root.share)
        },
        Item {
            Layout.fillWidth: true
        },
        WizardButton {
            objectName: "closeShareButton"
            text: qsTr("Close")
            visible: root.isActive
            onClicked: root.closeRequested()
        },
        WizardButton {
            objectName: "cancelShareButton"
            text: root.deletionRunning ? qsTr("Cancelling…") : qsTr("Cancel")
            visible: root.isDraft
            enabled: root.sharingController !== null && !root.deletionRunning && !root.activatingShare
            onClicked: root.cancelRequested()
        },
        WizardButton {
            objectName: "saveShareButton"
            primary: true
            text: root.activatingShare ? qsTr("Saving…") : qsTr("Save")
            visible: root.isDraft
            enabled: !root.activatingShare && root.sharingController !== null && !root.deletionRunning
                     && root.share !== null && root.share.recipients.length > 0
            onClicked: {
                root.commitPendingChanges();
                root.saveRequested();
            }
        }
    ]

    Component {
        id: detailsComponent

        ShareDetailsPage {
            objectName: "shareDetailsPage"
            account: root.account
            sharingController: root.sharingController
            share: root.share
        }
    }

    Component {
        id: advancedSettingsComponent

        ShareAdvancedSettingsPage {
            objectName: "shareAdvancedSettingsPage"
            account: root.account
            sharingController: root.sharingController
            share: root.share
        }
    }
}
