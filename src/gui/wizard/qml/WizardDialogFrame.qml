import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style

// A page of a wizard window: the body on top, a row of footer buttons below.
Pane {
    id: frame

    default property alias contents: body.data
    property alias footer: footerRow.data
    property bool footerVisible: true
    property bool footerSeparatorVisible: false
    property int footerTopPadding: 0
    readonly property int windowMargin: Style.wizardWindowMargin
    readonly property int footerButtonHeight: Style.wizardFooterButtonHeight

    readonly property int separatorWidth: footerSeparatorVisible ? Style.normalBorderWidth : 0

    padding: 0
    background: Item {}

    contentItem: ColumnLayout {
        spacing: 0

        Item {
            id: body
            objectName: "wizardDialogBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Item {
            id: footerArea
            objectName: "wizardDialogFooter"
            Layout.fillWidth: true
            Layout.preferredHeight: frame.footerVisible ? frame.footerButtonHeight + frame.windowMargin
                                                          + frame.footerTopPadding + frame.separatorWidth
                                                        : 0
            visible: frame.footerVisible

            Rectangle {
                objectName: "wizardDialogFooterSeparator"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: Style.normalBorderWidth
                visible: frame.footerSeparatorVisible
                color: Style.wizardRowBorder
            }

            RowLayout {
                id: footerRow
                objectName: "wizardDialogFooterRow"
                anchors.fill: parent
                anchors.leftMargin: frame.windowMargin
                anchors.rightMargin: frame.windowMargin
                anchors.bottomMargin: frame.windowMargin
                anchors.topMargin: frame.footerTopPadding + frame.separatorWidth
                spacing: Style.wizardFooterSpacing
            }
        }
    }
}
