import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0
import ".."
import "../tray"

// Edits one share: permissions, password, expiry, note; unshares it.
Page {
    id: root

    signal closeShareDetails()
    signal deleteShare()
    signal createNewLinkShare()
    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    property bool backgroundsVisible: true
    property color accentColor: Style.bwBlue
    property var fileDetails: null
    property var shareModelData: ({})
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: shareModelData.share ?? ({})
    readonly property string iconUrl: shareModelData.iconUrl ?? ""
    readonly property string avatarUrl: shareModelData.avatarUrl ?? ""
    readonly property string text: shareModelData.display ?? ""
    readonly property string link: shareModelData.link ? shareModelData.link.toString() : ""
    readonly property string note: shareModelData.note ?? ""
    readonly property string password: shareModelData.password ?? ""
    readonly property var expireDate: shareModelData.expireDate
    readonly property var maximumExpireDate: shareModelData.enforcedMaximumExpireDate
    readonly property string linkShareLabel: shareModelData.linkShareLabel ?? ""
    readonly property bool resharingAllowed: shareModelData.resharingAllowed ?? false
    readonly property bool editingAllowed: shareModelData.editingAllowed ?? false
    readonly property bool hideDownload: shareModelData.hideDownload ?? false
    readonly property bool noteEnabled: shareModelData.noteEnabled ?? false
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: shareModelData.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode ?? 0
    readonly property int sharedItemType: shareModelData.sharedItemType ?? -1

    readonly property bool isLinkShare: shareModelData.shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareModelData.shareType === ShareModel.ShareTypeEmail
    readonly property bool shareSupportsPassword: isLinkShare || isEmailShare
    readonly property bool isFolderItem: sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder
    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false

    function resetNoteField() {
        noteTextEdit.text = note;
        waitingForNoteChange = false;
    }
    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }
    function resetPasswordField() {
        passwordTextField.text = password !== "" ? password : passwordPlaceholder;
        waitingForPasswordChange = false;
    }
    function resetExpireDateField() {
        expireDateField.updateText();
        waitingForExpireDateChange = false;
    }
    function resetNoteEnabledField() {
        noteEnabledCheckBox.checked = noteEnabled;
        waitingForNoteChange = false;
    }
    function resetExpireDateEnabledField() {
        expireDateEnabledCheckBox.checked = expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }
    function resetPasswordEnabledField() {
        passwordProtectEnabledCheckBox.checked = passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }
    function resetMenu() {
        resetNoteField();
        resetLinkShareLabelField();
        resetPasswordField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordEnabledField();
    }
    function showPasswordSetError(message) {
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }

    onShareChanged: resetMenu()
    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordEnabledField()

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: GridLayout {
        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing

        Image {
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            Layout.leftMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            source: root.fileDetails && root.fileDetails.iconUrl ? root.fileDetails.iconUrl : ""
            sourceSize.width: width
            sourceSize.height: height
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: Style.standardSpacing * 2
            text: qsTr("Edit share")
            font.bold: true
            elide: Text.ElideRight
        }

        Button {
            objectName: "closeShareDetailsButton"
            Layout.rightMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: root.fileDetails && root.fileDetails.name ? root.fileDetails.name : ""
            wrapMode: Text.Wrap
        }
    }

    contentItem: ScrollView {
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            width: root.availableWidth
            spacing: Style.smallSpacing

            CheckBox {
                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowEditing(checked)
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                enabled: !root.isSharePermissionChangeInProgress

                RadioButton {
                    objectName: "viewOnlyRadioButton"
                    text: qsTr("View only")
                    checked: root.currentPermissionMode === ShareModel.ModeViewOnly
                    onClicked: root.permissionModeChanged(ShareModel.ModeViewOnly)
                }
                RadioButton {
                    objectName: "uploadEditingRadioButton"
                    text: qsTr("Allow upload and editing")
                    checked: root.currentPermissionMode === ShareModel.ModeUploadAndEditing
                    onClicked: root.permissionModeChanged(ShareModel.ModeUploadAndEditing)
                }
                RadioButton {
                    objectName: "fileDropRadioButton"
                    text: qsTr("File drop (upload only)")
                    checked: root.currentPermissionMode === ShareModel.ModeFileDropOnly
                    onClicked: root.permissionModeChanged(ShareModel.ModeFileDropOnly)
                }
                CheckBox {
                    id: allowResharingCheckBox
                    objectName: "allowResharingCheckBox"
                    text: qsTr("Allow resharing")
                    visible: root.serverAllowsResharing
                    enabled: visible
                    checked: root.resharingAllowed
                    onClicked: root.toggleAllowResharing(checked)
                    Connections {
                        target: root
                        function onResharingAllowedChanged() { allowResharingCheckBox.checked = root.resharingAllowed; }
                    }
                }
            }

            BWBusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: root.isSharePermissionChangeInProgress || root.isHideDownloadInProgress
                running: visible
            }

            CheckBox {
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                text: qsTr("Hide download")
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                onClicked: root.toggleHideDownload(checked)
            }

            CheckBox {
                id: passwordProtectEnabledCheckBox
                objectName: "passwordProtectEnabledCheckBox"
                Layout.fillWidth: true
                visible: root.shareSupportsPassword
                text: qsTr("Password protection")
                checked: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.shareSupportsPassword && root.passwordProtectEnabled

                Image {
                    Layout.preferredWidth: Style.activityListButtonIconSize
                    Layout.preferredHeight: Style.activityListButtonIconSize
                    source: "image://svgimage-custom-color/lock-https.svg/" + palette.windowText
                    sourceSize.width: width
                    sourceSize.height: height
                }

                BWInputTextField {
                    id: passwordTextField
                    objectName: "passwordTextField"
                    Layout.fillWidth: true
                    text: root.password !== "" ? root.password : root.passwordPlaceholder
                    enabled: root.passwordProtectEnabled && !root.waitingForPasswordChange
                             && !root.waitingForPasswordProtectEnabledChange
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder)
                            return;
                        passwordErrorBox.text = "";
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }
                }
            }

            ErrorBox {
                id: passwordErrorBox
                Layout.fillWidth: true
                Layout.topMargin: Style.smallSpacing
                Layout.bottomMargin: Style.smallSpacing
                visible: text !== ""
            }

            CheckBox {
                id: expireDateEnabledCheckBox
                objectName: "expireDateEnabledCheckBox"
                Layout.fillWidth: true
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.expireDateEnabled

                Image {
                    Layout.preferredWidth: Style.activityListButtonIconSize
                    Layout.preferredHeight: Style.activityListButtonIconSize
                    source: "image://svgimage-custom-color/calendar.svg/" + palette.windowText
                    sourceSize.width: width
                    sourceSize.height: height
                }

                BWInputDateField {
                    id: expireDateField
                    objectName: "expireDateField"
                    Layout.fillWidth: true
                    dateInMs: root.expireDate ?? 0
                    maximumDateMs: root.maximumExpireDate ?? 0
                    minimumDateMs: {
                        const tomorrow = new Date();
                        tomorrow.setDate(tomorrow.getDate() + 1);
                        return Date.UTC(tomorrow.getFullYear(), tomorrow.getMonth(), tomorrow.getDate());
                    }
                    enabled: root.expireDateEnabled && !root.waitingForExpireDateChange
                             && !root.waitingForExpireDateEnabledChange
                    onUserAcceptedDate: {
                        root.setExpireDate(dateInMs);
                        root.waitingForExpireDateChange = true;
                    }
                }
            }

            CheckBox {
                id: noteEnabledCheckBox
                objectName: "noteEnabledCheckBox"
                Layout.fillWidth: true
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                enabled: !root.waitingForNoteChange
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: noteEnabledCheckBox.checked

                Image {
                    Layout.preferredWidth: Style.activityListButtonIconSize
                    Layout.preferredHeight: Style.activityListButtonIconSize
                    Layout.alignment: Qt.AlignTop
                    source: "image://svgimage-custom-color/comment.svg/" + palette.windowText
                    sourceSize.width: width
                    sourceSize.height: height
                }

                BWInputTextArea {
                    id: noteTextEdit
                    objectName: "noteTextEdit"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Style.activityListButtonHeight * 2
                    text: root.note
                    placeholderText: qsTr("Enter a note for the recipient")
                    enabled: !root.waitingForNoteChange
                    onEditingFinished: {
                        if (text === "" || text === root.note)
                            return;
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            // The server keeps one link per item and no labels for it.
            RowLayout {
                visible: false
                BWInputTextField {
                    id: linkShareLabelTextField
                    placeholderText: qsTr("Share label")
                }
            }

            Button {
                objectName: "unshareButton"
                text: qsTr("Unshare")
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                onClicked: root.deleteShare()
            }
        }
    }

    footer: RowLayout {
        visible: root.isLinkShare

        Item { Layout.fillWidth: true }

        Button {
            id: copyShareLinkButton

            property bool shareLinkCopied: false

            Layout.rightMargin: Style.standardSpacing * 2
            Layout.bottomMargin: Style.standardSpacing * 2
            text: shareLinkCopied ? qsTr("Share link copied!") : qsTr("Copy share link")
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.brightText
            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                shareLinkCopied = true;
                copiedTimer.restart();
            }

            TextEdit {
                id: clipboardHelper
                visible: false
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyShareLinkButton.shareLinkCopied = false
            }
        }
    }
}
