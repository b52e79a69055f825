import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

import Style
import "../../tray"

// The server's address, or a choice from the fixed server list.
Item {
    id: page

    required property QtObject controller

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.wizardWindowMargin
        spacing: 4

        EnforcedPlainTextLabel {
            objectName: "serverTitle"
            Layout.fillWidth: true
            text: qsTr("Log in to %1").arg(page.controller.appName)
            color: Style.wizardPrimaryText
            font.pixelSize: Style.pixelSize + 8
            font.bold: true
            wrapMode: Text.WordWrap
        }

        EnforcedPlainTextLabel {
            objectName: "serverHint"
            Layout.fillWidth: true
            text: qsTr("Enter the link to your %1 web interface from the browser or the link to a folder shared with you.")
                  .arg(page.controller.appName)
            color: Style.wizardSecondaryText
            font.pixelSize: Style.pixelSize + 2
            wrapMode: Text.WordWrap
        }

        Item {
            objectName: "serverInput"
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            Layout.topMargin: 22

            RowLayout {
                id: inputRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                spacing: Style.wizardFooterSpacing

                WizardTextField {
                    id: addressField
                    objectName: "serverAddressField"
                    Layout.fillWidth: true
                    visible: !page.controller.overrideServerSelectionRequired
                    // The address is typed at once when the window opens.
                    focus: visible
                    text: page.controller.serverUrl
                    enabled: !page.controller.busy
                    readOnly: !page.controller.serverUrlEditable
                    placeholderText: page.controller.serverUrlPlaceholder
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: page.controller.serverUrl = text
                    onAccepted: page.controller.submitServerUrl()
                }

                WizardComboBox {
                    id: serverSelector
                    objectName: "serverSelector"
                    Layout.fillWidth: true
                    visible: page.controller.overrideServerSelectionRequired
                    enabled: !page.controller.busy
                    // Plain strings: the entries show themselves.
                    textRole: ""
                    model: page.controller.overrideServerNames
                    currentIndex: page.controller.overrideServerIndex
                    onActivated: index => page.controller.overrideServerIndex = index

                    delegate: ItemDelegate {
                        id: entry

                        required property int index
                        required property string modelData
                        readonly property bool current: serverSelector.currentIndex === index

                        width: ListView.view ? ListView.view.width : implicitWidth
                        height: serverSelector.entryHeight
                        text: modelData
                        font: serverSelector.font
                        highlighted: serverSelector.highlightedIndex === index

                        contentItem: Text {
                            text: entry.text
                            textFormat: Text.PlainText
                            font: entry.font
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            color: entry.current ? Style.wizardSelectedText : Style.wizardPrimaryText
                        }

                        background: Rectangle {
                            radius: 6
                            color: entry.current ? Style.bwBlue
                                                 : entry.highlighted ? Style.wizardSecondaryButtonBackground
                                                                     : Style.wizardFieldBackground
                        }
                    }
                }

                WizardButton {
                    objectName: "serverLoginButton"
                    primary: true
                    text: qsTr("Log in")
                    enabled: !page.controller.busy
                    onClicked: page.controller.submitServerUrl()
                }
            }

            // The caption interrupts the field's border at its top left corner.
            Rectangle {
                x: 12 - 4
                y: inputRow.y - height / 2
                width: captionLabel.implicitWidth + 8
                height: captionLabel.implicitHeight
                color: Style.wizardWindowBackground

                EnforcedPlainTextLabel {
                    id: captionLabel
                    objectName: "serverCaption"
                    anchors.centerIn: parent
                    text: qsTr("Server address")
                    color: Style.wizardPlaceholderText
                    font.pixelSize: Style.pixelSize
                }
            }
        }

        PageStatus {
            Layout.fillWidth: true
            controller: page.controller
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
