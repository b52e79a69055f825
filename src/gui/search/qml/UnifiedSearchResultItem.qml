import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style
import "qrc:/qml/src/gui/tray"

// A result's icon or thumbnail, its title and its subline.
RowLayout {
    id: unifiedSearchResultItemDetails

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false
    property bool accessibilityEnabled: true
    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                             : Style.unifiedSearchResultSmallIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color titleColor: palette.buttonText
    property color sublineColor: palette.dark

    // Server texts may break lines; a row shows one line each.
    function folded(text) {
        return text.replace(/[\r\n]+/g, " ");
    }

    objectName: "searchResultContent"
    spacing: Style.trayHorizontalMargin
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: subline
    Accessible.ignored: !accessibilityEnabled

    Item {
        id: unifiedSearchResultImageContainer

        property int whiteSpace: Style.trayListItemIconSize - unifiedSearchResultItemDetails.iconWidth

        Layout.preferredWidth: unifiedSearchResultItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        Image {
            id: unifiedSearchResultThumbnail
            anchors.fill: parent
            visible: false
            asynchronous: true
            cache: true
            source: unifiedSearchResultItemDetails.icons !== ""
                    ? "image://tray-image-provider/" + unifiedSearchResultItemDetails.icons : ""
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            sourceSize.width: width
            sourceSize.height: height
        }
        Rectangle {
            id: mask
            anchors.fill: unifiedSearchResultThumbnail
            visible: false
            radius: unifiedSearchResultItemDetails.isRounded ? width / 2 : 3
        }
        OpacityMask {
            id: imageData
            anchors.fill: unifiedSearchResultThumbnail
            source: unifiedSearchResultThumbnail
            maskSource: mask
            visible: unifiedSearchResultItemDetails.icons !== ""
        }
        Image {
            id: unifiedSearchResultThumbnailPlaceholder
            anchors.fill: parent
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            cache: true
            visible: unifiedSearchResultItemDetails.iconPlaceholder !== "" && unifiedSearchResultItemDetails.icons === ""
            source: visible ? "image://tray-image-provider/" + unifiedSearchResultItemDetails.iconPlaceholder : ""
            sourceSize.width: unifiedSearchResultItemDetails.iconWidth
            sourceSize.height: unifiedSearchResultItemDetails.iconWidth
        }
    }

    ColumnLayout {
        id: unifiedSearchResultTextContainer
        objectName: "searchResultTextContainer"
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.unifiedSearchResultTextSpacing

        EnforcedPlainTextLabel {
            objectName: "searchResultTitle"
            Layout.fillWidth: true
            text: unifiedSearchResultItemDetails.folded(unifiedSearchResultItemDetails.title)
            color: unifiedSearchResultItemDetails.titleColor
            elide: Text.ElideRight
            font.pixelSize: unifiedSearchResultItemDetails.titleFontSize
        }
        EnforcedPlainTextLabel {
            objectName: "searchResultSubline"
            Layout.fillWidth: true
            text: unifiedSearchResultItemDetails.folded(unifiedSearchResultItemDetails.subline)
            color: unifiedSearchResultItemDetails.sublineColor
            elide: Text.ElideRight
            font.pixelSize: unifiedSearchResultItemDetails.sublineFontSize
            visible: text !== ""
        }
    }
}
