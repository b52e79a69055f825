import QtQuick
// Overlay, for the place of the popup, comes with the controls of the application style.
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// A date range typed by hand; the model checks it.
Dialog {
    id: root

    required property var searchModel
    property bool validationError: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    title: qsTr("Custom date range")
    modal: true
    onOpened: validationError = false

    function apply() {
        const accepted = root.searchModel.setCustomDateRange(customSince.text, customUntil.text);
        root.validationError = !accepted;
        if (accepted)
            root.close();
    }

    footer: RowLayout {
        spacing: Style.wizardFooterSpacing

        Item {
            Layout.fillWidth: true
        }
        WizardButton {
            objectName: "customRangeCancelButton"
            text: qsTr("Cancel")
            onClicked: root.close()
        }
        WizardButton {
            objectName: "customRangeApplyButton"
            primary: true
            text: qsTr("Apply")
            onClicked: root.apply()
        }
    }

    contentItem: ColumnLayout {
        EnforcedPlainTextLabel {
            text: qsTr("Start date (YYYY-MM-DD)")
        }
        TextField {
            id: customSince
            objectName: "customSince"
            Layout.fillWidth: true
            placeholderText: qsTr("YYYY-MM-DD")
        }
        EnforcedPlainTextLabel {
            text: qsTr("End date (YYYY-MM-DD)")
        }
        TextField {
            id: customUntil
            objectName: "customUntil"
            Layout.fillWidth: true
            placeholderText: qsTr("YYYY-MM-DD")
        }
        EnforcedPlainTextLabel {
            objectName: "customRangeError"
            Layout.fillWidth: true
            text: qsTr("Enter valid dates with the start date before the end date.")
            // Qt 6.4 palettes have no accent role.
            color: Style.wizardErrorText
            wrapMode: Text.Wrap
            visible: root.validationError
        }
    }
}
