import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// When to ask before syncing a new folder. Each change reaches the controller at once.
Dialog {
    id: dialog

    required property QtObject controller

    modal: true
    header: null
    footer: null
    width: 360
    padding: 24

    background: Rectangle {
        radius: 12
        color: Style.wizardWindowBackground
    }

    contentItem: ColumnLayout {
        spacing: 14
        Accessible.role: Accessible.Dialog
        Accessible.name: titleLabel.text

        Label {
            id: titleLabel
            Layout.fillWidth: true
            text: qsTr("Advanced options")
            textFormat: Text.PlainText
            font.pixelSize: Style.pixelSize + 8
            font.bold: true
            color: Style.wizardPrimaryText
        }

        CheckBox {
            objectName: "largeFolderCheckBox"
            Layout.fillWidth: true
            visible: dialog.controller.showLargeFolderConfirmation
            text: qsTr("Ask before syncing folders larger than")
            font.pixelSize: Style.pixelSize + 2
            checked: dialog.controller.askBeforeLargeFolders
            onToggled: dialog.controller.setAskBeforeLargeFolders(checked)
        }

        SpinBox {
            objectName: "largeFolderThreshold"
            Layout.fillWidth: true
            visible: dialog.controller.showLargeFolderConfirmation
            enabled: dialog.controller.askBeforeLargeFolders
            editable: true
            from: 0
            to: 1048576
            value: dialog.controller.largeFolderThresholdMb
            font.pixelSize: Style.pixelSize + 2
            Accessible.name: qsTr("Large folder threshold")
            textFromValue: (value, locale) => qsTr("%1 MB").arg(value)
            valueFromText: (text, locale) => {
                const number = parseInt(text, 10);
                return isNaN(number) ? value : Math.max(from, Math.min(to, number));
            }
            validator: RegularExpressionValidator {
                regularExpression: /\d{0,7}(\s*\S*)?/
            }
            onValueModified: dialog.controller.setLargeFolderThresholdMb(value)
        }

        CheckBox {
            objectName: "externalStorageCheckBox"
            Layout.fillWidth: true
            visible: dialog.controller.showExternalStorageConfirmation
            text: qsTr("Ask before syncing external storage")
            font.pixelSize: Style.pixelSize + 2
            checked: dialog.controller.askBeforeExternalStorage
            onToggled: dialog.controller.setAskBeforeExternalStorage(checked)
        }

        WizardButton {
            objectName: "advancedDoneButton"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            primary: true
            text: qsTr("Done")
            onClicked: dialog.close()
        }
    }
}
