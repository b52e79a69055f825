import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// One choice of a list of exclusive choices: a radio mark, a title and a description, the whole
// row clickable.
Control {
    id: row

    property string title: ""
    property string description: ""
    property string iconSource: ""
    property bool selected: false

    signal clicked

    padding: 10
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: description.length === 0 ? 42
                                              : Math.max(56, topPadding + bottomPadding + titleLabel.implicitHeight
                                                                 + descriptionLabel.implicitHeight)

    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.description: description
    Accessible.checked: selected

    background: Rectangle {
        radius: 6
        border.width: 1
        border.color: !row.enabled ? Style.wizardRowDisabledBorder
                      : row.selected ? Style.wizardSelectedBorder : Style.wizardRowBorder
        color: !row.enabled ? Style.wizardRowDisabledBackground
               : row.selected ? Style.wizardSelectedBackground : Style.wizardRowBackground
    }

    contentItem: RowLayout {
        spacing: 10

        Rectangle {
            objectName: "radioMark"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            Layout.alignment: Qt.AlignVCenter
            radius: 9
            color: "transparent"
            border.width: 2
            border.color: row.enabled ? Style.wizardRadioAccent : Style.wizardRadioDisabled

            Rectangle {
                objectName: "radioDot"
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: Style.wizardRadioAccent
                visible: row.selected && row.enabled
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            EnforcedPlainTextLabel {
                id: titleLabel
                objectName: "optionTitle"
                Layout.fillWidth: true
                text: row.title
                font.bold: true
                font.pixelSize: Style.pixelSize + 1
                elide: Text.ElideRight
                color: row.enabled ? Style.wizardPrimaryText : Style.wizardSecondaryText
            }

            EnforcedPlainTextLabel {
                id: descriptionLabel
                objectName: "optionDescription"
                Layout.fillWidth: true
                visible: row.description.length > 0
                text: row.description
                font.pixelSize: Style.pixelSize
                wrapMode: Text.WordWrap
                maximumLineCount: 4
                elide: Text.ElideRight
                color: Style.wizardSecondaryText
            }
        }
    }

    MouseArea {
        objectName: "optionClickArea"
        anchors.fill: parent
        enabled: row.enabled
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.clicked()
    }
}
