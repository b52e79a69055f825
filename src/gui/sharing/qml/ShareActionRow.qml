import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// A row of the share list that offers one action through its button.
WizardItemDelegate {
    id: root

    required property string title
    required property string subtitle
    required property string actionIcon
    required property string actionName
    property bool actionEnabled: true

    signal actionRequested

    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: Style.activityListButtonIconSize
            Layout.preferredHeight: Style.activityListButtonIconSize
            source: "image://svgimage-custom-color/person_add.svg/" + root.palette.buttonText
            sourceSize.width: Style.activityListButtonIconSize
            sourceSize.height: Style.activityListButtonIconSize
            fillMode: Image.PreserveAspectFit
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "shareActionRowTitle"
                Layout.fillWidth: true
                text: root.title
                color: Style.wizardPrimaryText
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                objectName: "shareActionRowSubtitle"
                Layout.fillWidth: true
                text: root.subtitle
                color: Style.wizardSecondaryText
                elide: Text.ElideRight
                visible: text.length > 0
            }
        }

        ShareIconButton {
            objectName: "shareActionButton"
            iconSource: root.actionIcon
            enabled: root.actionEnabled
            Accessible.name: root.actionName
            onClicked: root.actionRequested()
        }
    }
}
