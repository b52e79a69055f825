pragma ComponentBehavior: Bound

import QtQuick
// Overlay, for the place of the popup, comes with the controls of the application style.
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// Looks up a person on the server and makes them the search's person filter.
Popup {
    id: root

    required property var searchModel
    required property var peopleModel
    required property real windowWidth

    signal personSelected()

    parent: Overlay.overlay
    width: Math.min(windowWidth - Style.unifiedSearchPeoplePopupHorizontalMargin, Style.wizardDialogMaximumWidth)
    height: Style.unifiedSearchPeoplePopupHeight
    x: (windowWidth - width) / 2
    y: Style.unifiedSearchPeoplePopupTopMargin
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: peopleSearchField.forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.smallSpacing

        TextField {
            id: peopleSearchField
            objectName: "peopleSearchField"
            Layout.fillWidth: true
            text: root.peopleModel.searchTerm
            placeholderText: qsTr("Search people")
            onTextEdited: root.peopleModel.searchTerm = text
        }

        EnforcedPlainTextLabel {
            objectName: "peopleErrorLabel"
            Layout.fillWidth: true
            text: root.peopleModel.errorString
            wrapMode: Text.Wrap
            visible: text !== ""
        }

        WizardButton {
            objectName: "peopleRetryButton"
            text: qsTr("Retry")
            visible: root.peopleModel.errorString !== ""
            onClicked: root.peopleModel.retry()
        }

        ListView {
            id: peopleList
            objectName: "peopleList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: root.peopleModel

            delegate: UnifiedSearchPeopleDelegate {
                width: peopleList.width
                onPersonChosen: (userId, displayName, avatarUrl) => {
                    root.searchModel.setPersonFilter(userId, displayName, avatarUrl);
                    root.close();
                    root.personSelected();
                }
            }
        }
    }
}
