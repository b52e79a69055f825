import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import QtQml.Models

import Style
import brackwind.desktopclient 1.0
import "./tray"

// All conflicts of an account at once: the versions to keep ticked per row or for every row.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    visible: true
    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    width: Style.minimumWidthResolveConflictsDialog
    height: Style.minimumHeightResolveConflictsDialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    title: qsTr("Solve sync conflicts")

    onClosing: function(close) {
        Systray.destroyDialog(conflictsDialog);
        close.accepted = true;
    }

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: conflictsDialog.close()
    }

    Rectangle {
        anchors.fill: parent
        color: palette.base
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15
        z: 2

        EnforcedPlainTextLabel {
            objectName: "headline"
            //: indicate the number of conflicts to resolve
            text: qsTr("%1 files in conflict", "", conflictListView.count).arg(conflictListView.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
            Layout.fillWidth: true
        }

        EnforcedPlainTextLabel {
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            Layout.fillWidth: true
            Layout.topMargin: -15
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectExisting
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                leftPadding: 0
                implicitWidth: 100
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                text: qsTr("All local versions")
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectConflict
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                leftPadding: 0
                implicitWidth: 100
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                text: qsTr("All server versions")
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            Layout.preferredHeight: 1
            color: palette.dark
        }

        SyncConflictsModel {
            id: realModel
            objectName: "conflictsModel"
            conflictActivities: conflictsDialog.allConflicts
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            // Rows below the window's edge are told by a bar that stays, not one shown on hover.
            ScrollBar.vertical: ScrollBar {
                objectName: "conflictScrollBar"
                policy: conflictListView.contentHeight > conflictListView.height ? ScrollBar.AlwaysOn
                                                                                 : ScrollBar.AsNeeded
            }

            ListView {
                id: conflictListView
                objectName: "conflictList"

                model: DelegateModel {
                    model: realModel

                    delegate: ConflictDelegate {
                        width: conflictListView.contentItem.width
                        height: 100
                    }
                }
            }
        }

        DialogButtonBox {
            Layout.fillWidth: true

            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution();
                Systray.destroyDialog(conflictsDialog);
            }
            onRejected: Systray.destroyDialog(conflictsDialog)
        }
    }
}
