import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style
import brackwind.desktopclient 1.0

// An incoming call: who calls, a ring, answer in the browser or decline. It closes by itself
// once the call no longer needs the user.
ApplicationWindow {
    id: root

    readonly property int windowSpacing: 10
    readonly property int windowWidth: 240
    readonly property string svgImage: "image://svgimage-custom-color/%1.svg" + "/"
    readonly property string varloIcon: svgImage.arg("wizard-varlo")
    readonly property string deleteIcon: svgImage.arg("delete")

    property var accountState: ({})
    property var varloNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"

    readonly property string userAvatar: varloNotificationData.userAvatar ?? ""
    readonly property bool usingUserAvatar: userAvatar !== ""
    readonly property real backgroundRadius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

    // The tray hands verbs over as bytes.
    function verbText(verb) {
        return verb === undefined || verb === null ? "" : verb.toString();
    }

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: windowWidth
    height: rootBackground.height

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        token: root.varloNotificationData.conversationToken ?? ""
        // Only an account state of the program, not the empty default.
        accountState: root.accountState && root.accountState.objectName !== undefined ? root.accountState : null

        onStopNotifying: root.closeNotification()
    }

    NotificationSoundPlayer {
        id: ringSound
        source: root.ringtonePath
        loops: 9 // about 45 seconds of ringing
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.closeNotification()
    }

    Rectangle {
        id: rootBackground
        width: parent.width
        height: contentLayout.height + (root.windowSpacing * 2)
        radius: root.backgroundRadius
        color: Style.colorWithoutTransparency(palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        clip: true

        Loader {
            anchors.fill: parent
            active: root.usingUserAvatar
            sourceComponent: Item {
                Image {
                    id: backgroundAvatar
                    anchors.fill: parent
                    source: root.userAvatar
                    fillMode: Image.PreserveAspectCrop
                    cache: true
                    smooth: true
                    visible: false
                }
                FastBlur {
                    id: blurredAvatar
                    anchors.fill: parent
                    source: backgroundAvatar
                    radius: 50
                    visible: false
                }
                Rectangle {
                    id: backgroundMask
                    anchors.fill: parent
                    radius: root.backgroundRadius
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: blurredAvatar
                    maskSource: backgroundMask
                }
                Rectangle {
                    anchors.fill: parent
                    radius: root.backgroundRadius
                    color: "black"
                    opacity: 0.4
                }
            }
        }

        ColumnLayout {
            id: contentLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                id: callerAvatar
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize

                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Varlo notification caller avatar")

                Loader {
                    anchors.fill: parent
                    active: root.usingUserAvatar
                    sourceComponent: Item {
                        Image {
                            id: avatarImage
                            anchors.fill: parent
                            source: root.userAvatar
                            fillMode: Image.PreserveAspectCrop
                            cache: true
                            smooth: true
                            visible: false
                        }
                        Rectangle {
                            id: avatarMask
                            anchors.fill: parent
                            radius: width / 2
                            visible: false
                        }
                        OpacityMask {
                            anchors.fill: parent
                            source: avatarImage
                            maskSource: avatarMask
                        }
                    }
                }

                Image {
                    anchors.fill: parent
                    visible: !root.usingUserAvatar
                    source: root.usingUserAvatar ? "" : root.varloIcon + (Style.darkMode ? palette.windowText : Style.bwBlue)
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                    fillMode: Image.PreserveAspectFit
                }
            }

            EnforcedPlainTextLabel {
                id: message
                Layout.fillWidth: true
                text: root.subject
                font.pixelSize: Style.topLinePixelSize
                // A caller's name may be one word longer than the line.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                horizontalAlignment: Text.AlignHCenter
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                spacing: 5

                Repeater {
                    id: linksRepeater
                    model: root.links

                    delegate: PlainTextButton {
                        required property var modelData

                        visible: root.verbText(modelData.verb) === "WEB"
                        // A server's long label gives way to "Decline".
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        text: Style.plainActionText(modelData.label)
                        // Drawn in the button's text colour: the buttons are light in a light scheme.
                        icon.source: root.varloIcon + palette.buttonText
                        Accessible.name: qsTr("Answer Varlo call notification")

                        onClicked: {
                            Systray.openUrlInBrowser(modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                Button {
                    id: declineCall
                    objectName: "declineCall"
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: qsTr("Decline")
                    icon.source: root.deleteIcon + palette.buttonText
                    Accessible.name: qsTr("Decline Varlo call notification")

                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
