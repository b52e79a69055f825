import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The first page of the share dialog: a field to share with someone, the item's links and its
// shares.
ColumnLayout {
    id: root

    required property var account
    property SharingController sharingController: null
    required property string fileId
    required property string remotePath
    property string activationError: ""

    // New shares wait for the listing: until it is known whether the item has a public link, a
    // second one could be made.
    readonly property bool canCreateShares: sharingController !== null && sharingController.sharesLoaded
                                            && !sharingController.creatingShare && fileId.length > 0
    readonly property bool deletionRunning: sharingController !== null && sharingController.destroyingShare

    signal shareSelected(Share share)
    signal copyRequested(string value)
    signal deleteRequested(Share share)
    signal clearActivationError

    spacing: 0

    UnifiedShareListModel {
        id: shareListModel
        objectName: "shareListModel"
        sharingController: root.sharingController
    }

    Connections {
        target: root.sharingController
        ignoreUnknownSignals: true

        function onShareCreated(share) {
            recipientSearchField.clear();
            if (share.publicLink)
                return;
            root.sharingController.fetchShareDetails(share);
            root.shareSelected(share);
        }

        function onInternalLinkResolved(url) {
            root.copyRequested(url);
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: Style.sharingDialogWindowMargin
        Layout.rightMargin: Style.sharingDialogWindowMargin
        Layout.topMargin: Style.standardSpacing
        Layout.bottomMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        RecipientSearchField {
            id: recipientSearchField
            objectName: "shareRecipientSearchField"

            Layout.fillWidth: true
            enabled: root.canCreateShares
            sharingAvailable: root.sharingController !== null && root.fileId.length > 0
            account: root.account
            shareId: ""
            onRecipientSelected: (recipientType, recipientValue, recipientInstance) => {
                root.sharingController.createShareForRecipient(root.fileId, recipientType, recipientValue,
                                                               recipientInstance);
            }
        }

        EnforcedPlainTextLabel {
            objectName: "loadingSharesLabel"
            Layout.fillWidth: true
            text: qsTr("Loading shares…")
            color: Style.wizardSecondaryText
            visible: root.sharingController !== null && root.sharingController.loadingShares
        }

        EnforcedPlainTextLabel {
            objectName: "creatingShareLabel"
            Layout.fillWidth: true
            text: qsTr("Creating share…")
            color: Style.wizardSecondaryText
            visible: root.sharingController !== null && root.sharingController.creatingShare
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.standardSpacing
            visible: root.sharingController !== null && root.sharingController.shareListError.length > 0

            ErrorBox {
                objectName: "shareListError"
                Layout.fillWidth: true
                text: root.sharingController ? root.sharingController.shareListError : ""
            }

            WizardButton {
                objectName: "retryShareListButton"
                text: qsTr("Retry")
                enabled: root.sharingController !== null && !root.sharingController.loadingShares
                onClicked: root.sharingController.reloadShares()
            }
        }

        ErrorBox {
            objectName: "shareCreationError"
            Layout.fillWidth: true
            text: root.sharingController ? root.sharingController.shareCreationError : ""
            visible: text.length > 0
        }

        ErrorBox {
            objectName: "shareDestructionError"
            Layout.fillWidth: true
            text: root.sharingController ? root.sharingController.shareDestructionError : ""
            visible: text.length > 0
        }

        ErrorBox {
            objectName: "internalLinkError"
            Layout.fillWidth: true
            text: root.sharingController ? root.sharingController.internalLinkError : ""
            visible: text.length > 0
        }

        ErrorBox {
            objectName: "activationError"
            Layout.fillWidth: true
            text: root.activationError
            visible: text.length > 0
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        ListView {
            id: shareList
            objectName: "shareList"

            anchors.fill: parent
            anchors.leftMargin: Style.sharingDialogWindowMargin
            anchors.rightMargin: Style.sharingDialogWindowMargin
            clip: true
            spacing: Style.smallSpacing
            model: shareListModel
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            delegate: Loader {
                id: rowLoader

                required property int itemType
                required property var share
                required property string recipientNames
                required property bool publicLink
                required property string publicLinkUrl

                width: ListView.view.width
                height: item ? item.implicitHeight : 0
                sourceComponent: itemType === UnifiedShareListModel.InternalLink ? internalLinkRow
                               : itemType === UnifiedShareListModel.CreatePublicLink ? createPublicLinkRow
                               : shareRow

                Component {
                    id: internalLinkRow

                    ShareActionRow {
                        objectName: "internalLinkRow"
                        title: qsTr("Internal link")
                        subtitle: qsTr("For people who already have access")
                        actionIcon: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
                        actionName: qsTr("Copy internal link")
                        actionEnabled: root.sharingController !== null && root.fileId.length > 0
                        onActionRequested: root.sharingController.requestInternalLink(root.fileId)
                    }
                }

                Component {
                    id: createPublicLinkRow

                    ShareActionRow {
                        objectName: "createPublicLinkRow"
                        title: qsTr("Create public link")
                        subtitle: ""
                        actionIcon: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                        actionName: qsTr("Create public link")
                        actionEnabled: root.canCreateShares
                        onActionRequested: {
                            root.clearActivationError();
                            root.sharingController.createPublicLink(root.fileId);
                        }
                    }
                }

                Component {
                    id: shareRow

                    ShareRow {
                        objectName: "shareRow"
                        share: rowLoader.share
                        recipientNames: rowLoader.recipientNames
                        publicLink: rowLoader.publicLink
                        publicLinkUrl: rowLoader.publicLinkUrl
                        deletionAllowed: !root.deletionRunning
                        onCopyRequested: root.copyRequested(rowLoader.publicLinkUrl)
                        onConfigureRequested: {
                            root.sharingController.fetchShareDetails(rowLoader.share);
                            root.shareSelected(rowLoader.share);
                        }
                        onDeleteRequested: share => root.deleteRequested(share)
                    }
                }
            }
        }
    }
}
