import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0 as BW
import "./tray"
import "./wizard/qml"

// The window in which the user sets the online status and status message of one account.
WizardStyledWindow {
    id: window

    property int userIndex: -1
    readonly property int rowSpacing: 8
    readonly property bool statusLoaded: userStatusModel.userStatusLoaded

    objectName: "userStatusWindow"
    title: qsTr("Online status")
    width: Style.userStatusWindowWidth
    height: Style.userStatusWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.userStatusWindowMinimumHeight

    function setOnlineStatus(status) {
        if (!window.statusLoaded)
            return;
        if (userStatusModel.onlineStatus !== status)
            userStatusModel.onlineStatus = status;
    }

    function saveStatusMessage() {
        if (!window.statusLoaded)
            return;
        if (messageField.text !== userStatusModel.userStatusMessage)
            userStatusModel.userStatusMessage = messageField.text;
        userStatusModel.setUserStatus();
    }

    BW.UserStatusSelectorModel {
        id: userStatusModel
        objectName: "userStatusModel"
        finishOnOnlineStatusSet: false
        onFinished: window.close()
        onUserStatusChanged: {
            if (!messageField.activeFocus || !window.statusLoaded)
                messageField.text = userStatusModel.userStatusMessage;
        }
    }

    Binding {
        target: userStatusModel
        property: "userIndex"
        value: window.userIndex
        when: window.userIndex >= 0
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    WizardDialogFrame {
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Style.wizardWindowMargin
            spacing: Style.wizardSectionSpacing

            ColumnLayout {
                Layout.fillWidth: true
                spacing: window.rowSpacing

                UserStatusWindowStatusRow {
                    objectName: "statusOnline"
                    Layout.fillWidth: true
                    text: qsTr("Online")
                    iconSource: userStatusModel.onlineIcon
                    enabled: window.statusLoaded
                    selected: window.statusLoaded && userStatusModel.onlineStatus === BW.userStatus.Online
                    onClicked: window.setOnlineStatus(BW.userStatus.Online)
                }
                UserStatusWindowStatusRow {
                    objectName: "statusAway"
                    Layout.fillWidth: true
                    text: qsTr("Away")
                    iconSource: userStatusModel.awayIcon
                    enabled: window.statusLoaded
                    selected: window.statusLoaded && userStatusModel.onlineStatus === BW.userStatus.Away
                    onClicked: window.setOnlineStatus(BW.userStatus.Away)
                }
                UserStatusWindowStatusRow {
                    objectName: "statusBusy"
                    Layout.fillWidth: true
                    text: qsTr("Busy")
                    iconSource: userStatusModel.busyIcon
                    visible: userStatusModel.busyStatusSupported
                    enabled: window.statusLoaded
                    selected: window.statusLoaded && userStatusModel.onlineStatus === BW.userStatus.Busy
                    onClicked: window.setOnlineStatus(BW.userStatus.Busy)
                }
                UserStatusWindowStatusRow {
                    objectName: "statusDoNotDisturb"
                    Layout.fillWidth: true
                    text: qsTr("Do not disturb")
                    secondaryText: qsTr("Mute all notifications")
                    iconSource: userStatusModel.dndIcon
                    enabled: window.statusLoaded
                    selected: window.statusLoaded && userStatusModel.onlineStatus === BW.userStatus.DoNotDisturb
                    onClicked: window.setOnlineStatus(BW.userStatus.DoNotDisturb)
                }
                UserStatusWindowStatusRow {
                    objectName: "statusInvisible"
                    Layout.fillWidth: true
                    text: qsTr("Invisible")
                    secondaryText: qsTr("Appear offline")
                    iconSource: userStatusModel.invisibleIcon
                    enabled: window.statusLoaded
                    selected: window.statusLoaded && (userStatusModel.onlineStatus === BW.userStatus.Invisible
                                                      || userStatusModel.onlineStatus === BW.userStatus.Offline)
                    onClicked: window.setOnlineStatus(BW.userStatus.Invisible)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: window.rowSpacing

                RowLayout {
                    Layout.fillWidth: true
                    EnforcedPlainTextLabel {
                        Layout.fillWidth: true
                        text: qsTr("Status message")
                        color: Style.wizardPrimaryText
                        font.pixelSize: Style.pixelSize + 6
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: window.rowSpacing

                    Button {
                        id: emojiButton
                        objectName: "emojiButton"
                        Layout.preferredWidth: Style.wizardFooterButtonHeight
                        Layout.preferredHeight: Style.wizardFooterButtonHeight
                        padding: 0
                        enabled: window.statusLoaded
                        text: userStatusModel.userStatusEmoji === "" ? "😀"
                                                                     : Style.plainActionText(userStatusModel.userStatusEmoji)
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Choose emoji")

                        contentItem: Text {
                            text: Style.shownActionText(emojiButton.text)
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: Style.pixelSize + 6
                            font.family: Style.emojiFontFamily
                            opacity: userStatusModel.userStatusEmoji === "" ? 0.7 : 1.0
                            textFormat: Text.PlainText
                            // The server's icon may be words rather than an emoji.
                            elide: Text.ElideRight
                        }
                        background: Rectangle {
                            color: Style.wizardRowBackground
                            visible: emojiButton.hovered || emojiButton.activeFocus
                        }
                        onClicked: emojiPopup.open()
                    }

                    WizardTextField {
                        id: messageField
                        objectName: "messageField"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.wizardFooterButtonHeight
                        placeholderText: qsTr("What is your status?")
                        enabled: window.statusLoaded
                        selectByMouse: true
                        Component.onCompleted: text = userStatusModel.userStatusMessage
                        onEditingFinished: {
                            if (window.statusLoaded)
                                userStatusModel.userStatusMessage = text;
                        }
                    }
                }

                Popup {
                    id: emojiPopup
                    objectName: "emojiPopup"
                    width: 420
                    height: 360
                    padding: 0
                    margins: 0
                    modal: false
                    clip: true
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    parent: window.contentItem
                    x: Math.round((window.width - 420) / 2)
                    y: Math.round((window.height - 360) / 2)

                    background: Rectangle {
                        color: Style.wizardWindowBackground
                        border.width: Style.normalBorderWidth
                        border.color: Style.wizardFieldBorder
                        radius: Style.mediumRoundedButtonRadius
                    }

                    EmojiPicker {
                        id: emojiPicker
                        objectName: "emojiPicker"
                        width: emojiPopup.availableWidth
                        height: emojiPopup.availableHeight
                        showSearch: true
                        visibleRows: 10
                        onChosen: function(emoji) {
                            if (window.statusLoaded)
                                userStatusModel.userStatusEmoji = emoji;
                            emojiPopup.close();
                        }
                    }
                }

                ScrollView {
                    id: predefinedScroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    Column {
                        id: predefinedColumn
                        width: predefinedScroll.availableWidth
                        spacing: Style.extraSmallSpacing

                        Repeater {
                            model: userStatusModel.predefinedStatuses

                            UserStatusWindowPredefinedStatusRow {
                                required property var modelData

                                objectName: "predefinedStatus_" + modelData.id
                                width: predefinedColumn.width
                                emoji: modelData.icon
                                statusText: modelData.message
                                clearAtText: userStatusModel.clearAtReadable(modelData)
                                selected: userStatusModel.userStatusMessage === modelData.message
                                          && userStatusModel.userStatusEmoji === modelData.icon
                                enabled: window.statusLoaded
                                onClicked: {
                                    userStatusModel.setPredefinedStatus(modelData);
                                    messageField.text = userStatusModel.userStatusMessage;
                                }
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: window.rowSpacing

                    EnforcedPlainTextLabel {
                        Layout.preferredWidth: implicitWidth
                        Layout.preferredHeight: Style.wizardFooterButtonHeight
                        text: qsTr("Clear status after")
                        color: Style.wizardPrimaryText
                        font.pixelSize: Style.pixelSize + 3
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                    }

                    ComboBox {
                        id: clearComboBox
                        objectName: "clearAtComboBox"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.wizardFooterButtonHeight
                        leftPadding: 12
                        rightPadding: 32
                        topPadding: 0
                        bottomPadding: 0
                        font.pixelSize: Style.pixelSize + 3
                        model: userStatusModel.clearStageTypes
                        textRole: "display"
                        valueRole: "clearStageType"
                        displayText: userStatusModel.clearAtDisplayString
                        enabled: window.statusLoaded
                        Accessible.name: qsTr("Clear status after")
                        onActivated: userStatusModel.setClearAt(currentValue)

                        contentItem: Text {
                            leftPadding: 0
                            text: clearComboBox.displayText
                            font: clearComboBox.font
                            color: Style.wizardPrimaryText
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                        background: Rectangle {
                            radius: Style.mediumRoundedButtonRadius
                            color: Style.wizardFieldBackground
                            border.width: Style.normalBorderWidth
                            border.color: clearComboBox.activeFocus ? Style.bwBlue : Style.wizardFieldBorder
                        }
                    }
                }

                ErrorBox {
                    objectName: "userStatusErrorBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    visible: userStatusModel.errorMessage !== ""
                    text: userStatusModel.errorMessage
                }
            }
        }

        footer: [
            WizardButton {
                objectName: "clearStatusButton"
                text: qsTr("Clear status message")
                enabled: window.statusLoaded
                onClicked: userStatusModel.clearUserStatus()
            },
            Item {
                Layout.fillWidth: true
            },
            WizardButton {
                objectName: "setStatusButton"
                primary: true
                text: qsTr("Set status message")
                enabled: window.statusLoaded
                onClicked: window.saveStatusMessage()
            }
        ]
    }
}
