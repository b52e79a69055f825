import QtQuick
import QtQuick.Controls.Basic

import Style
import "qrc:/qml/src/gui/tray"

// Above one provider's results: back to all of them, and the provider's name.
Item {
    id: root

    required property var searchModel

    signal navigateBack()

    objectName: "searchDetailHeader"
    implicitHeight: Style.unifiedSearchDetailHeaderHeight

    ToolButton {
        id: backButton
        objectName: "searchDetailBackButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Back")
        display: AbstractButton.TextBesideIcon
        icon.source: "image://svgimage-custom-color/" + (root.LayoutMirroring.enabled ? "arrow-right.svg/" : "arrow-left.svg/")
                     + Style.wizardPrimaryText
        icon.color: "transparent"
        icon.width: Style.smallIconSize
        icon.height: Style.smallIconSize
        Accessible.name: qsTr("Back to all search results")
        onClicked: {
            root.searchModel.closeProviderDetail();
            root.navigateBack();
        }
    }

    EnforcedPlainTextLabel {
        objectName: "searchDetailProviderTitle"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: backButton.width + Style.smallSpacing
        anchors.rightMargin: backButton.width + Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        text: root.searchModel ? root.searchModel.detailProviderName : ""
        font.bold: true
        font.pixelSize: Style.wizardHeaderTitleFontPixelSize
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }
}
