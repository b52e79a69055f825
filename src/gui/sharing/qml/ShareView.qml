import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0
import ".."
import "../tray"

// The sharing tab of the file-details window.
ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: ({})
    property var fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.bwBlue
    property StackView rootStackView: StackView {}
    readonly property ShareModel shareModel: ShareModel {
        accountState: root.accountState
        localPath: root.localPath
    }
    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    readonly property bool sharingPossible: shareModel && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel && shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (!shareModel || shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)

    Connections {
        target: root.shareModel

        function onSharesChanged() { root.waitingForSharesToChange = false; }
        function onServerError(code, message) {
            if (errorBox.text !== "")
                errorBox.text = errorBox.text + "\n\n" + message;
            else
                errorBox.text = message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }
        function onPasswordSetError(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }
        function onRequestPasswordForLinkShare() { shareRequiresPasswordDialog.open(); }
        function onRequestPasswordForEmailSharee(sharee) {
            shareRequiresPasswordDialog.sharee = sharee;
            shareRequiresPasswordDialog.open();
        }
    }

    Dialog {
        id: shareRequiresPasswordDialog

        property var sharee

        function discardDialog() {
            sharee = undefined;
            root.waitingForSharesToChange = false;
            close();
        }

        objectName: "shareRequiresPasswordDialog"
        anchors.centerIn: parent
        width: parent.width * 0.8
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: false

        onAboutToShow: dialogPasswordField.text = root.shareModel.generatePassword()
        onAccepted: {
            if (sharee) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, dialogPasswordField.text);
                sharee = undefined;
            } else {
                root.shareModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            dialogPasswordField.text = "";
        }
        onDiscarded: discardDialog()
        onRejected: discardDialog()

        BWInputTextField {
            id: dialogPasswordField
            objectName: "dialogPasswordField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Share password")
            onAccepted: shareRequiresPasswordDialog.accept()
        }
    }

    ErrorBox {
        id: errorBox
        objectName: "shareViewErrorBox"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        showCloseButton: true
        visible: false
        onCloseButtonClicked: {
            text = "";
            visible = false;
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.shareModel.displayShareOwner

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: root.shareModel.shareOwnerAvatar
            sourceSize.width: width
            sourceSize.height: height
        }

        ColumnLayout {
            Layout.fillWidth: true
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName)
                font.bold: true
                elide: Text.ElideRight
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: root.shareModel.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString)
                elide: Text.ElideRight
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !root.shareModel.isShareDisabledEncryptedFolder && !isShareeFetchOngoing
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails ? root.fileDetails.isFolder : false
        shareeBlocklist: root.shareModel.sharees
        onShareeSelected: sharee => {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.sharingPossible
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            id: shareLinksListView
            objectName: "shareLinksListView"

            enabled: !root.loading
            model: SortedShareModel {
                sourceModel: root.shareModel
            }

            delegate: ShareDelegate {
                id: shareDelegate

                width: shareLinksListView.width
                iconSize: root.iconSize
                fileDetails: root.fileDetails
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
                canCreateLinkShares: root.publicLinkSharingPossible
                serverAllowsResharing: root.serverAllowsResharing

                onCreateNewLinkShare: {
                    root.waitingForSharesToChange = true;
                    root.shareModel.createNewLinkShare();
                }
                onDeleteShare: {
                    root.waitingForSharesToChange = true;
                    root.shareModel.deleteShareFromQml(model.share);
                }
                onToggleAllowEditing: enable => root.shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                onToggleAllowResharing: enable => root.shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                onToggleHideDownload: enable => root.shareModel.toggleHideDownloadFromQml(model.share, enable)
                onTogglePasswordProtect: enable => root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                onToggleExpirationDate: enable => root.shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                onPermissionModeChanged: permissionMode => root.shareModel.changePermissionModeFromQml(model.share, permissionMode)
                onSetLinkShareLabel: label => root.shareModel.setLinkShareLabelFromQml(model.share, label)
                onSetExpireDate: milliseconds => root.shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                onSetPassword: password => root.shareModel.setSharePasswordFromQml(model.share, password)
                onSetNote: note => root.shareModel.setShareNoteFromQml(model.share, note)

                Connections {
                    target: root.shareModel
                    function onServerError() { shareDelegate.resetMenu(); }
                    function onPasswordSetError(shareId, code, message) {
                        if (shareId !== model.shareId)
                            return;
                        shareDelegate.resetPasswordField();
                        shareDelegate.showPasswordSetError(message);
                    }
                }
            }

            Rectangle {
                anchors.fill: parent
                visible: root.loading
                color: palette.base
                opacity: 0.5
                radius: Style.progressBarRadius

                BWBusyIndicator {
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignCenter
        visible: !root.sharingPossible

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Sharing is disabled")
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }
    }
}
