import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import brackwind.desktopclient 1.0
import Style
import "../.."
import "../../tray"

// The account wizard: one page per step of the controller, which does all the work.
WizardStyledWindow {
    id: root

    required property QtObject controller
    property bool controllerFinished: false
    readonly property int compactHeight: Style.compactDialogHeight
    readonly property int syncOptionsHeight: Style.accountWizardSyncOptionsHeight

    readonly property int step: controller ? controller.currentStep : AccountWizardController.ServerStep
    readonly property bool onServerStep: step === AccountWizardController.ServerStep
    readonly property bool onBrowserAuthStep: step === AccountWizardController.BrowserAuthStep
    readonly property bool onBasicAuthStep: step === AccountWizardController.BasicAuthStep
    readonly property bool onSyncOptionsStep: step === AccountWizardController.SyncOptionsStep
    readonly property bool busy: controller ? controller.busy : false

    function applyStepHeight() {
        height = onSyncOptionsStep ? syncOptionsHeight : compactHeight;
    }

    // The sync options grow the window when they need more room (an error below the folder, one
    // more option), so that their last line keeps clear of the buttons.
    function fitSyncOptions() {
        const page = pageLoader.item;
        if (!onSyncOptionsStep || !page || page.objectName !== "syncOptionsPage")
            return;
        // By the difference, so that a page height not yet laid out anew is set right by the
        // next call, which its change brings.
        if (page.height > 0)
            height = Math.max(syncOptionsHeight, Math.ceil(height + page.neededHeight - page.height));
    }

    function startLoginFlow() {
        if (controller)
            controller.submitServerUrl();
    }

    function cancelUnlessFinished() {
        if (controller && !controllerFinished)
            controller.cancel();
    }

    minimizable: true
    title: ""
    width: Style.accountWizardWidth
    minimumWidth: Style.accountWizardWidth
    height: compactHeight
    minimumHeight: compactHeight

    Component.onCompleted: {
        applyStepHeight();
        if (controller && controller.startLoginFlowAutomatically)
            Qt.callLater(startLoginFlow);
    }

    onClosing: cancelUnlessFinished()

    Shortcut {
        objectName: "cancelShortcut"
        sequences: [StandardKey.Cancel]
        onActivated: root.cancelUnlessFinished()
    }

    Connections {
        target: root.controller

        function onFinished() {
            root.controllerFinished = true;
            root.close();
        }
        function onCurrentStepChanged() {
            root.applyStepHeight();
        }
        function onAdvancedOptionsRequested() {
            advancedOptionsDialog.open();
        }
        function onProxySettingsRequested() {
            proxySettingsDialog.open();
        }
        function onClientCertificateDialogRequested() {
            clientCertificateDialog.open();
        }
        function onSecureConnectionFailed(host, retryHttpOnly) {
            secureConnectionFailureDialog.host = host;
            secureConnectionFailureDialog.retryHttpOnly = retryHttpOnly;
            secureConnectionFailureDialog.open();
        }
    }

    WizardDialogFrame {
        anchors.fill: parent
        focus: true

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            anchors.fill: parent
            focus: true
            active: root.controller !== null
            sourceComponent: root.onBrowserAuthStep ? browserAuthPage
                             : root.onBasicAuthStep ? basicAuthPage
                             : root.onSyncOptionsStep ? syncOptionsPage : serverPage
        }

        footer: [
            BrowserAuthFooter {
                objectName: "browserAuthFooter"
                Layout.fillWidth: true
                visible: root.onBrowserAuthStep
                controller: root.controller
            },
            WizardButton {
                objectName: "backButton"
                Layout.fillWidth: root.onBasicAuthStep || root.onSyncOptionsStep
                Layout.preferredWidth: Layout.fillWidth ? 1 : -1
                visible: !root.onServerStep && !root.onBrowserAuthStep
                enabled: !root.busy
                text: root.onSyncOptionsStep ? qsTr("Cancel") : qsTr("Back")
                onClicked: root.onSyncOptionsStep ? root.controller.cancel() : root.controller.goBack()
            },
            WizardButton {
                objectName: "laterButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                visible: root.onSyncOptionsStep
                enabled: !root.busy
                text: qsTr("Set up later")
                onClicked: root.controller.skipFolderConfiguration()
            },
            WizardButton {
                objectName: "advancedButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                visible: root.onSyncOptionsStep && root.controller.hasAdvancedOptions
                enabled: !root.busy
                text: qsTranslate("HKV::AdvancedSettings", "Advanced")
                onClicked: root.controller.openAdvancedOptions()
            },
            WizardButton {
                objectName: "signupButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                visible: root.onServerStep && !Theme.wizardHideSignupButton
                enabled: !root.busy
                text: qsTr("Sign up")
                textSuffix: "\u2197"
                onClicked: root.controller.openSignup()
            },
            WizardButton {
                objectName: "selfHostButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                visible: root.onServerStep && !Theme.wizardHideSelfHostButton
                enabled: !root.busy
                text: qsTr("Self-host")
                textSuffix: "\u2197"
                onClicked: root.controller.openSelfHostedServerGuide()
            },
            Button {
                objectName: "proxyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: Style.wizardFooterButtonHeight
                visible: root.onServerStep && root.controller.proxySettingsAvailable
                enabled: !root.busy
                flat: true
                text: qsTr("Proxy settings")
                font.pixelSize: Style.pixelSize + 3
                font.weight: Font.Medium
                onClicked: root.controller.openProxySettings()

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            },
            Item {
                objectName: "footerFiller"
                Layout.fillWidth: true
                visible: root.step === AccountWizardController.CompletedStep
            },
            WizardButton {
                objectName: "mainButton"
                Layout.fillWidth: root.onBasicAuthStep || root.onSyncOptionsStep
                Layout.preferredWidth: Layout.fillWidth ? 1 : -1
                visible: !root.onServerStep && !root.onBrowserAuthStep
                primary: true
                enabled: !root.busy && (!root.onSyncOptionsStep || root.controller.canFinish)
                         && (!root.onBasicAuthStep || root.controller.basicAuthValid)
                text: root.onBasicAuthStep ? qsTr("Connect") : root.onSyncOptionsStep ? qsTr("Done") : qsTr("Log in")
                onClicked: {
                    if (root.onBasicAuthStep)
                        root.controller.submitBasicAuth();
                    else if (root.onSyncOptionsStep)
                        root.controller.finish();
                    else
                        root.controller.submitServerUrl();
                }
            }
        ]
    }

    Component {
        id: serverPage
        ServerPage {
            controller: root.controller
        }
    }
    Component {
        id: browserAuthPage
        BrowserAuthPage {
            controller: root.controller
        }
    }
    Component {
        id: basicAuthPage
        BasicAuthPage {
            controller: root.controller
        }
    }
    Component {
        id: syncOptionsPage
        SyncOptionsPage {
            objectName: "syncOptionsPage"
            controller: root.controller
            onNeededHeightChanged: Qt.callLater(root.fitSyncOptions)
            onHeightChanged: Qt.callLater(root.fitSyncOptions)
        }
    }

    AdvancedOptionsDialog {
        id: advancedOptionsDialog
        objectName: "advancedOptionsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        controller: root.controller
    }

    ProxySettingsDialog {
        id: proxySettingsDialog
        objectName: "proxySettingsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        controller: root.controller
    }

    ClientCertificateDialog {
        id: clientCertificateDialog
        objectName: "clientCertificateDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        controller: root.controller
    }

    Dialog {
        id: secureConnectionFailureDialog
        objectName: "secureConnectionFailureDialog"

        property string host: ""
        property bool retryHttpOnly: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        header: null
        footer: null
        width: Style.wizardDialogMaximumWidth
        padding: Style.wizardWindowMargin

        background: Rectangle {
            radius: Style.wizardDialogRadius
            color: root.color
        }

        contentItem: ColumnLayout {
            id: secureContent
            spacing: 14
            Accessible.role: Accessible.Dialog
            Accessible.name: qsTr("Secure connection failed")

            EnforcedPlainTextLabel {
                objectName: "secureConnectionTitle"
                Layout.fillWidth: true
                text: qsTr("Connect to %1?").arg(secureConnectionFailureDialog.host)
                font.pixelSize: Style.pixelSize + 8
                font.bold: true
                wrapMode: Text.Wrap
                color: Style.wizardPrimaryText
            }

            EnforcedPlainTextLabel {
                objectName: "secureConnectionText"
                Layout.fillWidth: true
                text: secureConnectionFailureDialog.retryHttpOnly
                      ? qsTr("The secure connection failed. You can retry without encryption, or add a client certificate and try again.")
                      : qsTr("The secure connection failed. You can add a client certificate and try again.")
                font.pixelSize: Style.pixelSize + 2
                wrapMode: Text.WordWrap
                color: Style.wizardSecondaryText
            }

            ColumnLayout {
                id: secureButtons

                readonly property real buttonWidth: Math.min(secureContent.width,
                                                             Math.max(secureCancelButton.implicitWidth,
                                                                      withoutTlsButton.visible ? withoutTlsButton.implicitWidth : 0,
                                                                      certificateButton.implicitWidth))

                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 8

                WizardButton {
                    id: secureCancelButton
                    objectName: "secureCancelButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    primary: true
                    text: qsTr("Cancel")
                    onClicked: secureConnectionFailureDialog.close()
                }
                WizardButton {
                    id: withoutTlsButton
                    objectName: "withoutTlsButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    visible: secureConnectionFailureDialog.retryHttpOnly
                    text: qsTr("Connect without TLS")
                    onClicked: {
                        secureConnectionFailureDialog.close();
                        root.controller.retrySecureConnectionWithoutTls();
                    }
                }
                WizardButton {
                    id: certificateButton
                    objectName: "certificateButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    text: qsTr("Use client certificate")
                    onClicked: {
                        secureConnectionFailureDialog.close();
                        root.controller.useClientCertificateForSecureConnection();
                    }
                }
            }
        }
    }
}
