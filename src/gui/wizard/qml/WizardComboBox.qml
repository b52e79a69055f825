import QtQuick
import QtQuick.Controls.Basic

import Style

// A drop-down list whose entries are check boxes: the model gives each entry's "name" and
// "isSelected".
ComboBox {
    id: control

    readonly property int entryHeight: 40
    readonly property int visibleEntries: 6

    textRole: "name"
    implicitHeight: Style.standardPrimaryButtonHeight
    leftPadding: 12
    rightPadding: 40
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: Style.pixelSize + 3

    contentItem: Text {
        objectName: "wizardComboBoxText"
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: control.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
    }

    indicator: Image {
        objectName: "wizardComboBoxIndicator"
        x: control.mirrored ? control.leftPadding : control.width - width - control.leftPadding
        y: (control.height - height) / 2
        width: 16
        height: 16
        source: "image://svgimage-custom-color/caret-down.svg/" + Style.wizardPrimaryText
        sourceSize.width: 16
        sourceSize.height: 16
        rotation: control.popup.visible ? 180 : 0
        opacity: control.enabled ? 1 : 0.45

        Behavior on rotation {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: control.activeFocus || control.popup.visible ? Style.bwBlue : Style.wizardFieldBorder
    }

    delegate: CheckDelegate {
        id: entry

        required property int index
        required property var model
        readonly property bool current: control.currentIndex === index

        width: ListView.view ? ListView.view.width : implicitWidth
        height: control.entryHeight
        // A choice a server named.
        text: Style.plainActionText(model.name ?? "")
        checked: model.isSelected === true
        highlighted: control.highlightedIndex === index
        font: control.font
        palette.text: current ? Style.wizardSelectedText : Style.wizardPrimaryText
        palette.windowText: current ? Style.wizardSelectedText : Style.wizardPrimaryText

        contentItem: Text {
            leftPadding: entry.mirrored ? entry.indicator.width + entry.spacing : 0
            rightPadding: entry.mirrored ? 0 : entry.indicator.width + entry.spacing
            text: Style.shownActionText(entry.text)
            textFormat: Text.PlainText
            font: entry.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: entry.current ? Style.wizardSelectedText : Style.wizardPrimaryText
        }

        background: Rectangle {
            radius: 6
            color: entry.current ? Style.bwBlue
                                 : entry.highlighted ? Style.wizardSecondaryButtonBackground : Style.wizardFieldBackground
        }
    }

    popup: Popup {
        objectName: "wizardComboBoxPopup"
        y: control.height + 4
        width: control.width
        padding: 4
        implicitHeight: Math.min(list.contentHeight, control.visibleEntries * control.entryHeight) + topPadding
                        + bottomPadding

        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            // Entries exist only while the list is shown.
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {}
        }

        background: Rectangle {
            radius: 8
            color: Style.wizardFieldBackground
            border.width: 1
            border.color: Style.wizardSecondaryButtonBorder
        }
    }
}
