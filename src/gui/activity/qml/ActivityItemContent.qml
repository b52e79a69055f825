import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0
import "../../tray"

// The picture, texts and buttons of one row.
RowLayout {
    id: root

    required property color adaptiveTextColor
    property var activityData: ({})
    property var activity: ({})
    property var activityModel: null
    property bool showDismissButton: false
    readonly property bool childHovered: fileMenuButton.hovered || dismissActionButton.hovered
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property bool varloReplyButtonVisible: true
    property Flickable flickable

    signal dismissButtonClicked()
    signal triggerAction(int actionIndex)
    signal showReplyField()

    readonly property var thumbnail: activityData.thumbnail
    readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null && thumbnail.source !== undefined
                                         && thumbnail.source !== ""

    spacing: Style.standardSpacing

    Item {
        id: thumbnailItem

        readonly property bool isFileTypeIcon: root.hasThumbnail && root.thumbnail.isMimeTypeIcon === true
        readonly property real iconHeight: isFileTypeIcon ? root.iconSize * 0.9 : root.iconSize

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: iconHeight
        Layout.maximumHeight: iconHeight
        Layout.alignment: Qt.AlignTop
        // Centred on the first line of text, whichever of the two is taller.
        Layout.topMargin: Math.max(0, (titleRow.height - iconHeight) / 2)

        Image {
            id: thumbnailImage
            objectName: "thumbnailImage"

            readonly property real reduced: 1 - Style.thumbnailImageSizeReduction

            visible: root.hasThumbnail
            width: parent.width * reduced
            height: parent.height * reduced
            source: root.hasThumbnail ? root.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"

            width: root.hasThumbnail ? parent.width * 0.4 : parent.width
            height: width
            anchors.right: root.hasThumbnail ? parent.right : undefined
            anchors.bottom: root.hasThumbnail ? parent.bottom : undefined
            source: root.activityData.icon ? root.activityData.icon + "/" + palette.text : ""
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
            fillMode: Image.PreserveAspectFit
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        // At its own height at the top: filling a row taller than the texts, it spread them
        // down, away from the icon.
        Layout.fillHeight: false
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: Math.max(0, (thumbnailItem.iconHeight - titleRow.height) / 2)
        spacing: Style.extraSmallSpacing

        RowLayout {
            id: titleRow
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                id: activityTextTitle
                objectName: "activityTextTitle"

                Layout.fillWidth: true
                // At the icon's side in either direction: left to its own direction, text in Latin
                // script would sit against the time when the row is mirrored.
                horizontalAlignment: Text.AlignLeft
                text: root.activityData.type === "Activity" || root.activityData.type === "Notification"
                      ? root.activityData.subject : root.activityData.message
                visible: text !== ""
                color: root.adaptiveTextColor
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                id: activityTextDateTime
                objectName: "activityTextDateTime"

                text: root.activityData.dateTime ? root.activityData.dateTime : ""
                visible: text !== ""
                color: root.adaptiveTextColor
                font.pixelSize: Style.subLinePixelSize
            }

            ActivityFileMenuButton {
                id: fileMenuButton
                objectName: "fileMenuButton"

                filePath: root.activityData.openablePath ? root.activityData.openablePath : ""
                serverHasIntegration: root.activityData.serverHasIntegration === true
                itemFontPixelSize: Style.topLinePixelSize
                buttonWidth: Style.activityListButtonWidth
                buttonHeight: Style.activityListButtonHeight
                buttonIconSize: Style.activityListButtonIconSize
                visible: root.activityData.showFileDetails === true
                onFileDetailsRequested: path => Systray.presentShareViewInTray(path)
                onFileActionsRequested: path => Systray.presentFileActionsViewInSystray(path)
            }

            Button {
                id: dismissActionButton
                objectName: "dismissActionButton"

                implicitWidth: Style.activityListButtonWidth
                implicitHeight: Style.activityListButtonHeight
                visible: root.showDismissButton
                display: AbstractButton.IconOnly
                flat: true
                icon.name: "dialog-close-symbolic"
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: activityTextInfo.visible || talkReplyMessageSent.visible || activityActions.visible
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                id: activityTextInfo
                objectName: "activityTextInfo"

                Layout.fillWidth: true
                // Below the title, at the icon's side as it is.
                horizontalAlignment: Text.AlignLeft
                text: root.activityData.type === "Sync" || root.activityData.type === "File"
                      ? root.activityData.subject
                      : root.activityData.type === "Notification" ? root.activityData.message : ""
                visible: text !== ""
                color: root.adaptiveTextColor
                font.pixelSize: Style.subLinePixelSize
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                id: talkReplyMessageSent
                objectName: "talkReplyMessageSent"

                Layout.maximumWidth: root.width / 2
                Layout.alignment: Qt.AlignRight
                horizontalAlignment: Text.AlignRight
                text: root.activityData.messageSent ? root.activityData.messageSent : ""
                visible: text !== ""
                color: root.adaptiveTextColor
                font.pixelSize: Style.topLinePixelSize
                elide: Text.ElideRight
            }

            RowLayout {
                id: activityActions
                objectName: "activityActions"

                readonly property var links: root.activityData.linksForActionButtons

                Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                // Bounded by the row: its buttons share what there is.
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                visible: !root.isFileActivityList && links !== undefined && links !== null && links.length > 0

                ActivityItemActions {
                    objectType: root.activityData.objectType ? root.activityData.objectType : ""
                    linksForActionButtons: activityActions.visible ? activityActions.links : []
                    linksContextMenu: root.activityData.linksContextMenu ? root.activityData.linksContextMenu : []
                    displayActions: root.activityData.displayActions === true
                    maxActionButtons: root.activityModel ? root.activityModel.maxActionButtons : 0
                    flickable: root.flickable
                    varloReplyButtonVisible: root.varloReplyButtonVisible
                    onTriggerAction: actionIndex => root.triggerAction(actionIndex)
                    onShowReplyField: root.showReplyField()
                }
            }
        }
    }
}
