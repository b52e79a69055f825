import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0
import "../tray"

// The header of one file (icon, name, size, age, lock, tags) over its activity and sharing tabs.
Page {
    id: root

    signal closeButtonClicked

    property var accountState: ({})
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: StackView {}
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.bwBlue
    readonly property string fileName: fileDetails.name

    property FileDetails fileDetails: FileDetails {
        id: fileDetails
        localPath: root.localPath
    }

    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (!fileDetails.sharingAvailable && page === Systray.FileDetailsPage.Sharing)
                return;
            if (fileLocalPath !== root.localPath)
                return;
            swipeView.currentIndex = page === Systray.FileDetailsPage.Sharing ? shareViewLoader.swipeIndex
                                                                               : fileActivityView.swipeIndex;
        }
    }

    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: ColumnLayout {
        spacing: root.intendedPadding

        // The file's icon, its texts in one column, and the close button.
        RowLayout {
            id: headerLayout

            readonly property bool showFileLockedString: fileDetails.lockExpireString !== ""
            readonly property bool showTags: fileDetails.fileTagModel !== null && fileDetails.fileTagModel.totalTags > 0
            readonly property int textRightMargin: root.showCloseButton ? root.intendedPadding : 0

            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            spacing: Style.standardSpacing

            Image {
                objectName: "fileDetailsIcon"
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.leftMargin: root.intendedPadding
                Layout.preferredHeight: Style.trayListItemIconSize
                Layout.alignment: Qt.AlignVCenter
                fillMode: Image.PreserveAspectFit
                source: fileDetails.iconUrl
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: Style.standardSpacing / 2

                EnforcedPlainTextLabel {
                    objectName: "fileDetailsName"
                    Layout.fillWidth: true
                    Layout.rightMargin: headerLayout.textRightMargin
                    text: fileDetails.name
                    font.bold: true
                    wrapMode: Text.Wrap
                }

                EnforcedPlainTextLabel {
                    objectName: "fileDetailsSizeAndAge"
                    Layout.fillWidth: true
                    Layout.rightMargin: headerLayout.textRightMargin
                    text: fileDetails.sizeString + " \u00B7 " + fileDetails.lastChangedString
                    wrapMode: Text.Wrap
                }

                EnforcedPlainTextLabel {
                    objectName: "fileDetailsLock"
                    Layout.fillWidth: true
                    Layout.rightMargin: headerLayout.textRightMargin
                    text: fileDetails.lockExpireString
                    wrapMode: Text.Wrap
                    visible: headerLayout.showFileLockedString
                }

                // The row's own width does not reach the layout: the tags are sized by the cell.
                Item {
                    id: tagCell

                    Layout.fillWidth: true
                    Layout.rightMargin: headerLayout.textRightMargin
                    implicitHeight: tagRow.implicitHeight
                    visible: headerLayout.showTags

                    Row {
                        id: tagRow

                        spacing: Style.standardSpacing

                        Repeater {
                            id: fileTagRepeater

                            readonly property var fileTagModel: fileDetails.fileTagModel
                            readonly property int maxTagWidth: Math.round((tagCell.width - tagRow.spacing - overflowTag.width)
                                                                          / 3 - tagRow.spacing)

                            model: fileTagModel
                            onFileTagModelChanged: {
                                if (fileTagModel)
                                    fileTagModel.maxTags = 3;
                            }

                            delegate: FileTag {
                                required property string display

                                objectName: "fileTag"
                                width: Math.min(implicitWidth, fileTagRepeater.maxTagWidth)
                                text: display
                            }
                        }

                        FileTag {
                            id: overflowTag

                            readonly property var fileTagModel: fileDetails.fileTagModel

                            objectName: "fileTagOverflow"
                            visible: fileTagModel !== null && fileTagModel.totalTags > fileTagModel.maxTags
                            text: fileTagModel ? "+" + (fileTagModel.totalTags - fileTagModel.maxTags) : ""

                            HoverHandler {
                                id: overflowHover
                            }

                            PlainTextToolTip {
                                visible: overflowHover.hovered
                                text: overflowTag.fileTagModel ? overflowTag.fileTagModel.overflowTagsString : ""
                            }
                        }
                    }
                }
            }

            Button {
                objectName: "fileDetailsCloseButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                visible: root.showCloseButton
                onClicked: root.closeButtonClicked()
            }
        }

        TabBar {
            id: tabBar

            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            padding: 0
            background: null

            BWTabButton {
                objectName: "activityTab"
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                text: qsTr("Activity", "Name of the Activity feature.")
                checked: swipeView.currentIndex === fileActivityView.swipeIndex
                onClicked: swipeView.currentIndex = fileActivityView.swipeIndex
            }

            BWTabButton {
                objectName: "sharingTab"
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                text: qsTr("Sharing", "Name of the Sharing feature.")
                checked: swipeView.currentIndex === shareViewLoader.swipeIndex
                onClicked: swipeView.currentIndex = shareViewLoader.swipeIndex
                visible: fileDetails.sharingAvailable
                width: visible ? implicitWidth : 0
                height: visible ? implicitHeight : 0
            }
        }
    }

    SwipeView {
        id: swipeView

        objectName: "fileDetailsSwipeView"
        anchors.fill: parent
        clip: true

        FileActivityView {
            id: fileActivityView

            readonly property int swipeIndex: SwipeView.index

            objectName: "fileActivityView"
            delegateHorizontalPadding: root.intendedPadding
            accountState: root.accountState
            localPath: root.localPath
            iconSize: root.iconSize
        }

        Loader {
            id: shareViewLoader

            readonly property int swipeIndex: SwipeView.index

            objectName: "shareViewLoader"
            active: fileDetails.sharingAvailable
            sourceComponent: ShareView {
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
