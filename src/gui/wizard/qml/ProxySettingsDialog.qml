import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The proxy of the new account, edited as a draft that reaches the controller only on "Done".
Dialog {
    id: dialog

    required property QtObject controller

    property int draftProxyMode: 0
    property int draftManualProxyType: 0
    property string draftProxyHost: ""
    property int draftProxyPort: 8080
    property bool draftProxyAuthenticationRequired: false
    property string draftProxyUser: ""
    property string draftProxyPassword: ""
    readonly property bool draftProxySettingsValid: draftProxyMode !== 2
                                                    || (draftProxyHost.length > 0
                                                        && (!draftProxyAuthenticationRequired
                                                            || (draftProxyUser.length > 0
                                                                && draftProxyPassword.length > 0)))

    function loadFromController() {
        draftProxyMode = controller.proxyMode;
        draftManualProxyType = controller.manualProxyType;
        draftProxyHost = controller.proxyHost;
        draftProxyPort = controller.proxyPort;
        draftProxyAuthenticationRequired = controller.proxyAuthenticationRequired;
        draftProxyUser = controller.proxyUser;
        draftProxyPassword = controller.proxyPassword;
    }

    // The manual proxy type is kept while another mode is chosen.
    function applyToController() {
        controller.proxyMode = draftProxyMode;
        if (draftProxyMode === 2)
            controller.manualProxyType = draftManualProxyType;
        controller.proxyHost = draftProxyHost;
        controller.proxyPort = draftProxyPort;
        controller.proxyAuthenticationRequired = draftProxyAuthenticationRequired;
        controller.proxyUser = draftProxyUser;
        controller.proxyPassword = draftProxyPassword;
    }

    modal: true
    header: null
    footer: null
    width: 420
    padding: 24
    // A small wizard window scrolls the fields, never the buttons.
    height: Math.min(implicitHeight, parent ? parent.height - 2 * Style.wizardSectionSpacing : implicitHeight)

    Behavior on height {
        NumberAnimation {
            duration: 160
            easing.type: Easing.OutCubic
        }
    }

    onAboutToShow: loadFromController()

    background: Rectangle {
        radius: 12
        color: Style.wizardWindowBackground
    }

    contentItem: ColumnLayout {
        spacing: 14
        Accessible.role: Accessible.Dialog
        Accessible.name: titleLabel.text

        Flickable {
            id: fieldsView
            objectName: "proxyFields"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: fields.implicitHeight
            Layout.minimumHeight: 0
            contentWidth: width
            contentHeight: fields.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            ScrollBar.vertical: ScrollBar {
                policy: fieldsView.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            // Fields that just appeared are scrolled into sight: below the window's edge they
            // would show as a sliver only.
            function reveal(item) {
                const bottom = item.mapToItem(fields, 0, item.height).y;
                if (bottom > contentY + height)
                    contentY = Math.min(bottom - height, Math.max(0, contentHeight - height));
            }

            ColumnLayout {
                id: fields
                width: parent.width
                spacing: 10

                Label {
                    id: titleLabel
                    Layout.fillWidth: true
                    text: qsTr("Proxy settings")
                    textFormat: Text.PlainText
                    font.pixelSize: Style.pixelSize + 8
                    font.bold: true
                    color: Style.wizardPrimaryText
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    Repeater {
                        model: [qsTr("No proxy"), qsTr("Use system proxy"), qsTr("Manually specify proxy")]

                        RadioButton {
                            id: modeButton

                            required property int index
                            required property string modelData

                            objectName: "proxyMode" + index
                            Layout.fillWidth: true
                            text: modelData
                            font.pixelSize: Style.pixelSize + 2
                            onClicked: dialog.draftProxyMode = index

                            // Kept in step with the draft also after the user clicked a button.
                            Binding {
                                target: modeButton
                                property: "checked"
                                value: dialog.draftProxyMode === modeButton.index
                            }
                        }
                    }
                }

                ColumnLayout {
                    objectName: "manualProxySection"
                    Layout.fillWidth: true
                    visible: dialog.draftProxyMode === 2
                    spacing: 10

                    ComboBox {
                        objectName: "proxyTypeComboBox"
                        Layout.fillWidth: true
                        model: [qsTr("HTTP(S) proxy"), qsTr("SOCKS5 proxy")]
                        currentIndex: dialog.draftManualProxyType
                        font.pixelSize: Style.pixelSize + 2
                        Accessible.name: qsTr("Proxy type")
                        onActivated: index => dialog.draftManualProxyType = index
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10

                        WizardTextField {
                            objectName: "proxyHostField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Hostname of proxy server")
                            text: dialog.draftProxyHost
                            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                            onTextEdited: dialog.draftProxyHost = text
                        }

                        SpinBox {
                            objectName: "proxyPortSpinBox"
                            Layout.preferredWidth: 110
                            from: 1
                            to: 65535
                            editable: true
                            value: dialog.draftProxyPort
                            font.pixelSize: Style.pixelSize + 2
                            Accessible.name: qsTr("Proxy port")
                            textFromValue: (value, locale) => String(value)
                            valueFromText: (text, locale) => {
                                const number = parseInt(text, 10);
                                return isNaN(number) ? value : Math.max(from, Math.min(to, number));
                            }
                            onValueModified: dialog.draftProxyPort = value
                        }
                    }

                    CheckBox {
                        id: authenticationCheckBox
                        objectName: "proxyAuthenticationCheckBox"
                        Layout.fillWidth: true
                        text: qsTr("Proxy server requires authentication")
                        font.pixelSize: Style.pixelSize + 2
                        onToggled: dialog.draftProxyAuthenticationRequired = checked

                        Binding {
                            target: authenticationCheckBox
                            property: "checked"
                            value: dialog.draftProxyAuthenticationRequired
                        }
                    }

                    RowLayout {
                        id: credentialsRow
                        objectName: "proxyCredentialsRow"
                        Layout.fillWidth: true
                        visible: dialog.draftProxyAuthenticationRequired
                        spacing: 10
                        onVisibleChanged: {
                            if (visible)
                                Qt.callLater(fieldsView.reveal, credentialsRow);
                        }

                        // Equal halves: the fields' own widths come from their long placeholders.
                        WizardTextField {
                            objectName: "proxyUserField"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            placeholderText: qsTr("Username for proxy server")
                            text: dialog.draftProxyUser
                            inputMethodHints: Qt.ImhNoAutoUppercase
                            onTextEdited: dialog.draftProxyUser = text
                        }

                        WizardTextField {
                            objectName: "proxyPasswordField"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            placeholderText: qsTr("Password for proxy server")
                            echoMode: TextInput.Password
                            text: dialog.draftProxyPassword
                            onTextEdited: dialog.draftProxyPassword = text
                        }
                    }

                    Label {
                        objectName: "proxyLocalhostNote"
                        Layout.fillWidth: true
                        visible: dialog.draftProxyMode === 2 && dialog.controller.showProxyLocalhostWarning
                        text: qsTr("Note: proxy settings have no effects for accounts on localhost")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Style.wizardSecondaryText
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Style.wizardFooterSpacing

            WizardButton {
                objectName: "proxyCancelButton"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }

            WizardButton {
                objectName: "proxyDoneButton"
                primary: true
                text: qsTr("Done")
                enabled: dialog.draftProxySettingsValid
                onClicked: {
                    dialog.applyToController();
                    dialog.close();
                }
            }
        }
    }
}
