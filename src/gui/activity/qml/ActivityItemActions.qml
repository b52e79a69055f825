import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// The action buttons of one row.
Repeater {
    id: root

    property string objectType: ""
    property var linksForActionButtons: []
    property var linksContextMenu: []
    property bool displayActions: false
    property color moreActionsButtonColor: palette.base
    property int maxActionButtons: 0
    property Flickable flickable
    property bool varloReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField()

    model: linksForActionButtons

    delegate: PlainTextButton {
        id: actionButton

        required property var modelData
        readonly property bool isReply: modelData.verb === "REPLY"

        objectName: "activityActionButton_" + modelData.verb
        Layout.alignment: Qt.AlignTop | Qt.AlignRight
        // A server's label may be long: its button gives way down to a short width, and the
        // label is elided, so that the row's other buttons and texts keep their place.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: Math.min(implicitWidth, Style.activityActionButtonMinimumWidth)
        padding: Style.smallSpacing
        display: AbstractButton.TextOnly
        text: Style.plainActionText(modelData.label)
        icon.source: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
        visible: !isReply || root.varloReplyButtonVisible
        onClicked: isReply ? root.showReplyField() : root.triggerAction(modelData.actionIndex)
    }
}
