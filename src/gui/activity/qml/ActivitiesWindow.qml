import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import Style
import "../.."

// The activities of one account in a window of their own.
WizardStyledWindow {
    id: root

    property var account: null
    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null
    readonly property string headline: qsTr("Activities")
    readonly property color accentColor: account && account.accentColor ? account.accentColor : Style.accentColor

    function resetActivityList() {
        activityList.positionAtTop();
        newActivitiesButtonLoader.active = false;
    }

    title: ""
    width: Style.activitiesWindowWidth
    height: Style.activitiesWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight

    Component.onCompleted: resetActivityList()
    onVisibleChanged: if (visible) resetActivityList()
    onActiveChanged: if (active) resetActivityList()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Connections {
        target: root.activityModel
        ignoreUnknownSignals: true

        function onInteractiveActivityReceived() {
            if (!activityList.atYBeginning)
                newActivitiesButtonLoader.active = true;
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.wizardWindowMargin
        anchors.rightMargin: Style.wizardWindowMargin
        anchors.bottomMargin: Style.wizardWindowMargin
        anchors.topMargin: Style.wizardWindowTopMargin
        spacing: Style.wizardSectionSpacing

        WindowAccountHeader {
            Layout.fillWidth: true
            title: root.headline
            user: root.account
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        SyncStatus {
            objectName: "syncStatus"

            Layout.fillWidth: true
            accentColor: root.accentColor
            syncStatusModel: root.syncStatusModel
            user: root.activityUser
            activityListModel: root.activityModel
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ActivityList {
                id: activityList
                objectName: "activityList"

                anchors.fill: parent
                activeFocusOnTab: true
                model: root.activityModel
                accentColor: root.accentColor

                onOpenFile: filePath => Qt.openUrlExternally(filePath)
                onActivityItemClicked: index => {
                    if (root.activityModel)
                        root.activityModel.slotTriggerDefaultAction(index);
                }
            }

            Loader {
                id: newActivitiesButtonLoader
                objectName: "newActivitiesButtonLoader"

                z: 1
                width: Style.newActivitiesButtonWidth
                height: Style.newActivitiesButtonHeight
                anchors.top: parent.top
                anchors.topMargin: Style.smallSpacing
                anchors.horizontalCenter: parent.horizontalCenter
                active: false
                sourceComponent: Button {
                    id: newActivitiesButton
                    objectName: "newActivitiesButton"

                    text: qsTr("New activities")
                    icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
                    icon.width: Style.activityListButtonIconSize
                    icon.height: Style.activityListButtonIconSize
                    hoverEnabled: true

                    onClicked: {
                        activityList.scrollToTop();
                        newActivitiesButtonLoader.active = false;
                    }

                    Timer {
                        id: disappearTimer
                        interval: Style.newActivityButtonDisappearTimeout
                        running: !newActivitiesButton.hovered
                        onTriggered: fadeOut.start()
                    }

                    NumberAnimation {
                        id: fadeOut
                        target: newActivitiesButton
                        property: "opacity"
                        from: 1
                        to: 0
                        duration: Style.newActivityButtonDisappearFadeTimeout
                        onFinished: newActivitiesButtonLoader.active = false
                    }
                }
            }
        }
    }
}
