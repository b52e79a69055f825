import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// One share of the item in the share list; only its buttons act.
WizardItemDelegate {
    id: root

    property var share: null
    property string recipientNames: ""
    property bool publicLink: false
    property string publicLinkUrl: ""
    // A deletion already running takes the delete buttons away until it ends.
    property bool deletionAllowed: true
    readonly property bool pending: share !== null && share !== undefined && share.state === Share.Draft

    signal copyRequested
    signal configureRequested
    signal deleteRequested(Share share)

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
                objectName: "shareRowTitle"
                Layout.fillWidth: true
                //: A noun phrase referring to a public link that grants access to the shared item
                text: root.publicLink ? qsTr("Share link")
                                      : root.recipientNames.length > 0 ? root.recipientNames
                                                                       //: A noun phrase referring to a share entry that has not been sent yet
                                                                       : root.pending ? qsTr("Unfinished share")
                                                                                      //: A noun referring to a share entry without a recipient name
                                                                                      : qsTr("Share")
                color: Style.wizardPrimaryText
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                objectName: "shareRowSubtitle"
                Layout.fillWidth: true
                text: {
                    if (root.pending)
                        return qsTr("Not active — select to finish");
                    if (root.publicLink && root.share)
                        return root.share.permissionPresetLabel ? root.share.permissionPresetLabel : "";
                    if (root.share && root.share.recipients)
                        return qsTr("%n recipient(s)", "", root.share.recipients.length);
                    return "";
                }
                color: Style.wizardSecondaryText
                elide: Text.ElideRight
                visible: text.length > 0
            }
        }

        ShareIconButton {
            objectName: "copyShareLinkButton"
            iconFile: "copy.svg"
            visible: root.publicLink && root.publicLinkUrl.length > 0
            enabled: visible
            Accessible.name: qsTr("Copy public link")
            onClicked: root.copyRequested()
        }

        ShareIconButton {
            objectName: "configureShareButton"
            iconFile: "more.svg"
            Accessible.name: qsTr("Configure share")
            onClicked: root.configureRequested()
        }

        ShareIconButton {
            objectName: "deleteShareRowButton"
            iconFile: "delete.svg"
            visible: !!root.share
            enabled: visible && root.deletionAllowed
            Accessible.name: qsTr("Delete share")
            onClicked: root.deleteRequested(root.share)
        }
    }
}
