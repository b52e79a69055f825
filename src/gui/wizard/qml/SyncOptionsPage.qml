import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0
import Style
import "../../tray"

// Who logged in where, how to sync, and into which local folder.
Item {
    id: page

    required property QtObject controller

    readonly property bool onLinux: Qt.platform.os === "linux"
    // The address without its scheme and one trailing slash, when the server has no name.
    readonly property string serverText: controller.serverDisplayName.length > 0
                                         ? controller.serverDisplayName
                                         : controller.serverUrl.replace(/^https?:\/\//, "").replace(/\/$/, "")

    // The height the page needs: down to the end of its last line, a gap above the buttons
    // and its margins. Taken from where the layout put the end, which no height changes.
    readonly property real neededHeight: content.anchors.topMargin + tail.y + tail.Layout.minimumHeight
                                         + content.anchors.bottomMargin

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 40
        anchors.bottomMargin: 16
        spacing: 4

        Item {
            objectName: "avatar"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 80
            Layout.preferredHeight: 80

            Rectangle {
                objectName: "avatarPlaceholder"
                anchors.fill: parent
                radius: width / 2
                color: Style.wizardAvatarPlaceholder
                visible: avatarImage.status !== Image.Ready

                EnforcedPlainTextLabel {
                    objectName: "avatarInitial"
                    anchors.centerIn: parent
                    text: page.controller.userDisplayName.length > 0
                          ? page.controller.userDisplayName.charAt(0).toUpperCase() : ""
                    font.pixelSize: Style.pixelSize + 22
                    font.bold: true
                    color: Style.wizardPrimaryText
                }
            }

            Image {
                id: avatarImage
                objectName: "avatarImage"
                anchors.fill: parent
                source: page.controller.avatarUrl
                cache: false
                fillMode: Image.PreserveAspectCrop
                clip: true
                visible: status === Image.Ready
            }
        }

        EnforcedPlainTextLabel {
            objectName: "userDisplayName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.controller.userDisplayName
            font.pixelSize: Style.pixelSize + 6
            font.bold: true
            elide: Text.ElideRight
            color: Style.wizardPrimaryText
        }

        EnforcedPlainTextLabel {
            objectName: "serverLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.serverText
            elide: Text.ElideMiddle
            color: Style.wizardSecondaryText
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 8

            OptionRow {
                objectName: "virtualFilesOption"
                Layout.fillWidth: true
                visible: page.controller.canUseVirtualFiles
                title: page.controller.isUsingFileProvider ? qsTr("File Provider")
                       : page.onLinux ? qsTr("Virtual files (beta)") : qsTr("Virtual files")
                description: page.onLinux
                             ? qsTr("Download files on-demand. This feature is in an early preview. Recommended only for testing.")
                             : qsTr("Download files on-demand")
                selected: page.controller.syncMode === AccountWizardController.VirtualFiles
                onClicked: page.controller.setSyncMode(AccountWizardController.VirtualFiles)
            }

            OptionRow {
                objectName: "syncEverythingOption"
                Layout.fillWidth: true
                enabled: page.controller.canUseClassicSync
                title: qsTr("Synchronize everything")
                description: page.controller.syncEverythingDescription
                selected: page.controller.syncMode === AccountWizardController.SyncEverything
                onClicked: page.controller.setSyncMode(AccountWizardController.SyncEverything)
            }

            OptionRow {
                objectName: "selectiveSyncOption"
                Layout.fillWidth: true
                enabled: page.controller.canUseClassicSync
                title: qsTr("Choose what to sync")
                selected: page.controller.syncMode === AccountWizardController.SelectiveSync
                onClicked: page.controller.openSelectiveSync()
            }
        }

        ColumnLayout {
            objectName: "localFolderSection"
            Layout.fillWidth: true
            Layout.topMargin: 18
            visible: page.controller.localSyncFolderRequired
            spacing: 6

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Local sync folder")
                font.bold: true
                font.pixelSize: Style.pixelSize + 1
                color: Style.wizardPrimaryText
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: Style.wizardFooterSpacing

                Rectangle {
                    objectName: "localFolderBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.wizardFooterButtonHeight
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: page.controller.localSyncFolderError.length > 0 ? Style.wizardErrorBorder
                                                                                   : Style.wizardRowBorder

                    EnforcedPlainTextLabel {
                        objectName: "localFolderLabel"
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        verticalAlignment: Text.AlignVCenter
                        text: page.controller.localSyncFolderDisplay
                        elide: Text.ElideMiddle
                        color: Style.wizardPrimaryText
                    }
                }

                WizardButton {
                    objectName: "chooseLocalFolderButton"
                    Layout.minimumWidth: Style.wizardInlineButtonMinimumWidth
                    text: qsTr("Choose")
                    enabled: page.controller.canUseClassicSync
                    onClicked: page.controller.chooseLocalSyncFolder()
                }
            }

            EnforcedPlainTextLabel {
                objectName: "freeSpaceLabel"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.localSyncFolderFreeSpace
                elide: Text.ElideRight
                color: Style.wizardPlaceholderText
            }

            EnforcedPlainTextLabel {
                objectName: "localFolderError"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.localSyncFolderError
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Style.wizardErrorText
            }
        }

        Item {
            id: tail
            Layout.fillHeight: true
            Layout.minimumHeight: 8
        }
    }
}
