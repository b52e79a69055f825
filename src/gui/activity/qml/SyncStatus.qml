import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0
import "../../tray"

// The sync state of one account above its activities, with what the user can do about it.
RowLayout {
    id: root

    property var syncStatusModel: null
    property var user: null
    property var activityListModel: null
    property color accentColor: Style.bwBlue

    // Without a summary of its own the view shows one that follows nothing.
    readonly property var model: syncStatusModel ? syncStatusModel : ownSummary

    readonly property bool hasUser: user !== null && user !== undefined
    readonly property bool hasActivities: activityListModel !== null && activityListModel !== undefined
    readonly property bool userCanSync: hasUser && user.hasLocalFolder && user.isConnected

    spacing: Style.trayHorizontalMargin

    SyncStatusSummary {
        id: ownSummary
    }

    BWBusyIndicator {
        id: syncIcon
        objectName: "syncIcon"

        readonly property int size: Style.trayListItemIconSize * 0.6
        readonly property int whiteSpace: Style.trayListItemIconSize - size

        Layout.preferredWidth: size
        Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft
        Layout.topMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: Style.trayHorizontalMargin
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        padding: 0
        imageSource: root.model.syncIcon
        // A turning icon slowed downloads down while the tray was open.
        running: false
    }

    ColumnLayout {
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: root.model.syncStatusString
            wrapMode: Text.Wrap
            font.bold: true
            font.pixelSize: Style.topLinePixelSize
        }

        Loader {
            objectName: "syncProgressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            active: root.model.syncing && root.model.totalFiles > 0
            visible: active

            sourceComponent: BWProgressBar {
                value: root.model.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: root.model.syncStatusDetailString
            visible: text !== ""
            wrapMode: Text.Wrap
            font.pixelSize: Style.subLinePixelSize
        }
    }

    Button {
        objectName: "syncNowButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Sync now")
        visible: root.hasActivities && !root.activityListModel.hasSyncConflicts && !root.model.syncing
                 && !root.model.needsSandboxReapproval && root.userCanSync
        enabled: visible
        onClicked: {
            if (!root.model.syncing)
                root.user.forceSyncNow();
        }
    }

    Button {
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Resolve conflicts")
        visible: root.hasActivities && root.activityListModel.hasSyncConflicts && !root.model.syncing
                 && root.userCanSync
        enabled: visible
        onClicked: Systray.createResolveConflictsDialog(root.activityListModel.allConflicts)
    }

    Button {
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open browser")
        visible: root.hasUser && root.user.needsToSignTermsOfService
        enabled: visible
        onClicked: root.user.openServer()
    }

    Button {
        objectName: "openSettingsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open settings")
        visible: root.model.needsSandboxReapproval && !root.model.syncing && root.userCanSync
        enabled: visible
        onClicked: Systray.openSettingsForSandboxReapproval()
    }
}
