import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// One row of an activity list: its content and, for a chat message, the reply field.
ItemDelegate {
    id: root

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property var activityModel: null
    property color accentColor: Style.accentColor
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room"
                                           || model.objectType === "call"
    readonly property bool isVarloReplyPossible: activityModel !== null && activityModel !== undefined
                                                 && model.conversationToken !== undefined
                                                 && model.conversationToken !== ""
    readonly property string messageSent: model.messageSent ? model.messageSent : ""
    property bool isVarloReplyOptionVisible: messageSent !== ""

    padding: Style.standardSpacing
    // The list's highlight behind the current row shows through; the style's opaque row
    // background would hide it and leave the row's highlighted text on a plain ground.
    background: null
    Accessible.role: Accessible.ListItem
    Accessible.name: model.path !== "" && model.displayPath !== "" ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                   : model.message

    PlainTextToolTip {
        objectName: "activityLocationToolTip"
        visible: root.hovered && !activityContent.childHovered && model.displayLocation !== ""
        text: qsTr("In %1").arg(model.displayLocation)
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            objectName: "activityContent"

            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight
            activityData: model
            activity: model.activity
            activityModel: root.activityModel
            flickable: root.flickable
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            showDismissButton: model.isDismissable === true
            adaptiveTextColor: root.activeFocus ? palette.highlightedText : palette.text
            varloReplyButtonVisible: root.messageSent === "" && !root.isVarloReplyOptionVisible
            onDismissButtonClicked: root.activityModel.slotTriggerDismiss(model.activityIndex)
            onTriggerAction: actionIndex => root.activityModel.slotTriggerAction(model.activityIndex, actionIndex)
            onShowReplyField: root.isVarloReplyOptionVisible = true
        }

        Loader {
            id: varloReplyTextFieldLoader
            objectName: "varloReplyTextFieldLoader"

            Layout.preferredWidth: Style.varloReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.varloReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            active: root.isChatActivity && root.isVarloReplyPossible && root.messageSent === ""
            visible: root.isVarloReplyOptionVisible

            sourceComponent: VarloReplyTextField {
                accentColor: root.accentColor
                onSendReply: reply => {
                    root.activityModel.sendReplyMessage(model.activityIndex, model.conversationToken, reply,
                                                        model.messageId);
                    varloReplyTextFieldLoader.visible = false;
                }
            }
        }
    }
}
