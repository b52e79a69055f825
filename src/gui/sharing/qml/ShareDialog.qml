pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The shares of one synced item: the list, and the details of one share.
WizardStyledWindow {
    id: dialog

    required property var account
    property string localPath: ""
    readonly property string shortLocalPath: localPath.substring(localPath.lastIndexOf("/") + 1)
    property string fileId: ""
    property string remotePath: ""
    property Share selectedShare: null
    property bool hasSelectedShare: false
    property bool advancedSettingsVisible: false
    property var sharePendingDeletion: null
    property bool activatingShare: false
    property string shareActivationError: ""
    property alias controller: sharingController
    //: Generic fallback name for a shared item when its name is unavailable
    readonly property string fallbackItemName: qsTr("File")
    // The item's name, size and age come from the program's file details; a program without
    // them names the item by its path.
    property var fileDetails: null
    // Read once: the account's names have no change signal.
    property string ownerName: ""
    readonly property string itemName: fileDetails && fileDetails.name ? fileDetails.name
                                       : shortLocalPath.length > 0 ? shortLocalPath : fallbackItemName

    function currentShares() {
        if (!sharingController || !sharingController.shares)
            return [];
        const shares = [];
        for (let i = 0; i < sharingController.shares.length; ++i)
            shares.push(sharingController.shares[i]);
        return shares;
    }

    function reconcileSelectedShare() {
        if (hasSelectedShare && selectedShare && currentShares().indexOf(selectedShare) >= 0)
            return;
        hasSelectedShare = false;
    }

    function shareTitle(share) {
        if (!share || !share.recipients)
            //: Share is a noun referring to the share whose settings are shown
            return qsTr("Share settings");
        const names = [];
        for (let i = 0; i < share.recipients.length; ++i) {
            const recipient = share.recipients[i];
            if (!recipient)
                continue;
            const name = recipient.displayName ? recipient.displayName : recipient.value;
            if (name)
                names.push(name);
        }
        if (names.length > 0)
            //: %1 is a list of recipient names, and Share is a verb
            return qsTr("Share with %1").arg(names.join(", "));
        //: Share is a noun referring to a newly created share
        return qsTr("New share");
    }

    function fileMetadataText() {
        const parts = [];
        if (fileDetails && fileDetails.sizeString)
            parts.push(fileDetails.sizeString);
        if (fileDetails && fileDetails.lastChangedString)
            parts.push(fileDetails.lastChangedString);
        if (ownerName)
            parts.push(ownerName);
        return parts.join(" · ");
    }

    function copyToClipboard(value) {
        clipboardHelper.text = value;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
    }

    // Leaving a page of a share first sends what its fields still hold.
    function leaveShareView(toList) {
        shareDetailsFrame.commitPendingChanges();
        if (toList)
            hasSelectedShare = false;
        else
            advancedSettingsVisible = !advancedSettingsVisible;
    }

    function createFileDetails() {
        try {
            const details = Qt.createQmlObject("import brackwind.desktopclient\nFileDetails {}\n", dialog,
                                               "ShareDialogFileDetails");
            details.localPath = Qt.binding(() => dialog.localPath);
            return details;
        } catch (error) {
            return null;
        }
    }

    //: %1 is the name of the item, and Share is a verb
    title: qsTr("Share \"%1\"").arg(itemName)
    visible: true
    width: Style.sharingDialogWidth
    height: Style.sharingDialogHeight
    minimumWidth: Style.dialogWidth
    minimumHeight: Style.compactDialogHeight

    onSelectedShareChanged: {
        activatingShare = false;
        shareActivationError = "";
        advancedSettingsVisible = false;
    }
    onHasSelectedShareChanged: {
        if (!hasSelectedShare)
            advancedSettingsVisible = false;
    }
    onClosing: {
        if (hasSelectedShare)
            shareDetailsFrame.commitPendingChanges();
    }

    Component.onCompleted: {
        fileDetails = createFileDetails();
        ownerName = ShareAccountNames.owner(account);
        sharingController.account = account;
        sharingController.initialize(fileId);
    }

    SharingController {
        id: sharingController
        objectName: "sharingController"
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    Shortcut {
        objectName: "cancelShortcut"
        sequences: [StandardKey.Cancel]
        onActivated: dialog.close()
    }

    Connections {
        target: sharingController

        function onSharesChanged() {
            dialog.reconcileSelectedShare();
        }

        function onShareActivated(share) {
            if (share !== dialog.selectedShare)
                return;
            dialog.activatingShare = false;
            dialog.hasSelectedShare = false;
        }

        function onShareActivationFailed(share, error) {
            if (share === dialog.selectedShare) {
                dialog.activatingShare = false;
                dialog.shareActivationError = error;
            } else if (share && share.publicLink) {
                dialog.shareActivationError = error;
            }
        }
    }

    DeleteShareConfirmation {
        id: deleteShareConfirmation
        anchors.centerIn: parent

        onDeleteRequested: {
            if (dialog.sharePendingDeletion) {
                if (dialog.sharePendingDeletion === dialog.selectedShare)
                    dialog.hasSelectedShare = false;
                sharingController.destroyShare(dialog.sharePendingDeletion);
            }
            dialog.sharePendingDeletion = null;
        }
        onCancelled: dialog.sharePendingDeletion = null
    }

    function askToDelete(share) {
        sharePendingDeletion = share;
        deleteShareConfirmation.open();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: Style.standardSpacing
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Style.sharingDialogWindowMargin
            Layout.rightMargin: Style.sharingDialogWindowMargin
            Layout.bottomMargin: Style.standardSpacing
            spacing: Style.smallSpacing

            ShareIconButton {
                objectName: "backToShareListButton"
                Layout.preferredWidth: visible ? implicitHeight : 0
                iconFile: "back.svg"
                visible: dialog.hasSelectedShare
                Accessible.name: dialog.advancedSettingsVisible ? qsTr("Back to share details") : qsTr("Back to shares")
                onClicked: dialog.leaveShareView(!dialog.advancedSettingsVisible)
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                EnforcedPlainTextLabel {
                    objectName: "shareDialogTitle"
                    Layout.fillWidth: true
                    text: dialog.advancedSettingsVisible ? qsTr("Sharing settings") : dialog.itemName
                    elide: Text.ElideRight
                    font.pointSize: Style.titleFontPtSize
                    font.weight: Font.DemiBold
                    color: palette.text
                }

                EnforcedPlainTextLabel {
                    objectName: "shareDialogSubtitle"
                    Layout.fillWidth: true
                    text: dialog.advancedSettingsVisible ? dialog.itemName : dialog.fileMetadataText()
                    color: Style.wizardSecondaryText
                    elide: Text.ElideRight
                    font.pointSize: Style.defaultFontPtSize
                    visible: text.length > 0
                }
            }

            ShareIconButton {
                objectName: "advancedSettingsButton"
                Layout.preferredWidth: visible ? implicitHeight : 0
                iconFile: "settings.svg"
                visible: dialog.hasSelectedShare && !dialog.advancedSettingsVisible
                Accessible.name: qsTr("Advanced sharing settings")
                onClicked: dialog.leaveShareView(false)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        StackLayout {
            objectName: "shareStackLayout"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: dialog.hasSelectedShare ? 1 : 0

            ShareListPage {
                objectName: "shareListPage"
                account: dialog.account
                sharingController: sharingController
                fileId: dialog.fileId
                remotePath: dialog.remotePath
                activationError: dialog.shareActivationError
                onShareSelected: share => {
                    dialog.selectedShare = share;
                    dialog.hasSelectedShare = true;
                }
                onCopyRequested: value => dialog.copyToClipboard(value)
                onDeleteRequested: share => dialog.askToDelete(share)
                onClearActivationError: dialog.shareActivationError = ""
            }

            ShareDetailsFrame {
                id: shareDetailsFrame
                objectName: "shareDetailsFrame"
                account: dialog.account
                sharingController: sharingController
                share: dialog.selectedShare
                advancedSettingsVisible: dialog.advancedSettingsVisible
                activatingShare: dialog.activatingShare
                activationError: dialog.shareActivationError
                onDeleteRequested: share => dialog.askToDelete(share)
                onCloseRequested: dialog.leaveShareView(true)
                onCancelRequested: sharingController.destroyShare(dialog.selectedShare)
                onSaveRequested: {
                    dialog.shareActivationError = "";
                    dialog.activatingShare = true;
                    sharingController.activateShare(dialog.selectedShare);
                }
            }
        }
    }
}
