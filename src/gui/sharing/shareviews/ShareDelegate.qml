import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style
import brackwind.desktopclient 1.0
import "../tray"

// One row of the share list: the recipient or link with its icon, and its buttons.
GridLayout {
    id: root

    signal deleteShare()
    signal createNewLinkShare()
    signal resetMenu()
    signal resetPasswordField()
    signal showPasswordSetError(string errorMessage)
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

    property int iconSize: 32
    property var fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property color accentColor: Style.bwBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property bool isLinkShare: model.shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: model.shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: model.shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: model.shareType === ShareModel.ShareTypeInternalLink
    readonly property string text: model.display ?? ""
    readonly property string iconUrl: model.iconUrl ?? ""
    readonly property string avatarUrl: model.avatarUrl ?? ""
    readonly property string link: model.link ? model.link.toString() : ""

    columns: 3
    rows: 1
    columnSpacing: Style.standardSpacing / 2

    Item {
        id: imageItem

        // The share type's icon stands in for an avatar that is loading or could not be had: the
        // tray's image provider answers a failed fetch with an empty image, not an error.
        readonly property bool isAvatar: root.avatarUrl !== "" && avatarImage.status === Image.Ready
                                         && avatarImage.implicitWidth > 0

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        Rectangle {
            id: imageBackground
            anchors.fill: parent
            radius: width / 2
            color: root.accentColor
            visible: !imageItem.isAvatar
        }

        Image {
            id: shareIcon
            objectName: "shareIcon"

            anchors.centerIn: parent
            width: parent.width / 2
            height: width
            source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
            sourceSize.width: width
            sourceSize.height: height
            visible: !imageItem.isAvatar
            smooth: true
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: avatarImage
            objectName: "shareAvatar"

            anchors.fill: parent
            source: root.avatarUrl
            // A recipient may change the picture, or lose it; each view asks again.
            cache: false
            sourceSize.width: width
            sourceSize.height: height
            visible: false
            smooth: true
            fillMode: Image.PreserveAspectFit
        }

        Rectangle {
            id: avatarMask
            anchors.fill: parent
            radius: width / 2
            visible: false
        }

        OpacityMask {
            anchors.fill: avatarImage
            source: avatarImage
            maskSource: avatarMask
            visible: imageItem.isAvatar
        }
    }

    EnforcedPlainTextLabel {
        id: shareTypeLabel

        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: root.text
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        spacing: Style.smallSpacing

        Button {
            id: createLinkButton

            objectName: "createLinkButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            enabled: visible
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton

            property bool shareLinkCopied: false

            objectName: "copyLinkButton"
            Layout.preferredWidth: shareLinkCopied ? implicitWidth : Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            display: shareLinkCopied ? AbstractButton.TextOnly : AbstractButton.IconOnly
            text: shareLinkCopied ? qsTr("Copied!") : ""
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible
            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                shareLinkCopied = true;
                shareLinkCopyTimer.restart();
            }

            Behavior on Layout.preferredWidth {
                SmoothedAnimation { duration: Style.shortAnimationDuration }
            }

            TextEdit {
                id: clipboardHelper
                visible: false
            }

            Timer {
                id: shareLinkCopyTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.shareLinkCopied = false
            }
        }

        Button {
            id: moreButton

            objectName: "moreButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible
            onClicked: {
                if (!root.rootStackView)
                    return;
                root.rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition);
            }
        }
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage

            width: root.rootStackView ? root.rootStackView.width : implicitWidth
            height: root.rootStackView ? root.rootStackView.height : implicitHeight
            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            fileDetails: root.fileDetails
            shareModelData: model
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition)
            // What changes the list of shares last: it may release this row, the page's context.
            onDeleteShare: {
                closeShareDetails();
                root.deleteShare();
            }
            onCreateNewLinkShare: {
                closeShareDetails();
                root.createNewLinkShare();
            }
            onToggleHideDownload: enable => root.toggleHideDownload(enable)
            onToggleAllowEditing: enable => root.toggleAllowEditing(enable)
            onToggleAllowResharing: enable => root.toggleAllowResharing(enable)
            onTogglePasswordProtect: enable => root.togglePasswordProtect(enable)
            onToggleExpirationDate: enable => root.toggleExpirationDate(enable)
            onPermissionModeChanged: permissionMode => root.permissionModeChanged(permissionMode)
            onSetLinkShareLabel: label => root.setLinkShareLabel(label)
            onSetExpireDate: milliseconds => root.setExpireDate(milliseconds)
            onSetPassword: password => root.setPassword(password)
            onSetNote: note => root.setNote(note)

            Connections {
                target: root
                function onResetMenu() { shareDetailsPage.resetMenu(); }
                function onResetPasswordField() { shareDetailsPage.resetPasswordField(); }
                function onShowPasswordSetError(errorMessage) { shareDetailsPage.showPasswordSetError(errorMessage); }
            }
        }
    }
}
