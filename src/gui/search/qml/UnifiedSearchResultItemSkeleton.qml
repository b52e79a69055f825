import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style

// Stands in for one result while results load: a circle and two pills under one sweeping band.
RowLayout {
    id: unifiedSearchResultSkeletonItemDetails

    property int iconWidth: Style.unifiedSearchResultIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color baseGradientColor: palette.light
    property int animationRectangleWidth: Style.trayWindowWidth

    height: Style.trayWindowHeaderHeight
    spacing: Style.trayHorizontalMargin
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    component BandHost: Loader {
        // The band's origin on the row's left edge, so that all three shapes show one band.
        // Bound to where the layout puts the shape, not measured once: the layout moves the
        // shapes after they are created.
        required property real shapeOffset
        x: -shapeOffset
        height: parent.height
        sourceComponent: Component {
            UnifiedSearchResultItemSkeletonGradientRectangle {
                width: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
                height: parent ? parent.height : 0
            }
        }
    }

    Item {
        id: thumbnailHolder

        property int whiteSpace: Style.trayListItemIconSize - unifiedSearchResultSkeletonItemDetails.iconWidth

        Layout.preferredWidth: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        Rectangle {
            id: unifiedSearchResultSkeletonThumbnail
            anchors.fill: parent
            color: unifiedSearchResultSkeletonItemDetails.baseGradientColor
            clip: true
            visible: false

            BandHost {
                objectName: "skeletonThumbnailBand"
                shapeOffset: thumbnailHolder.x
            }
        }
        Rectangle {
            id: unifiedSearchResultSkeletonThumbnailMask
            anchors.fill: unifiedSearchResultSkeletonThumbnail
            color: "white"
            radius: 100
            visible: false
        }
        OpacityMask {
            anchors.fill: unifiedSearchResultSkeletonThumbnail
            source: unifiedSearchResultSkeletonThumbnail
            maskSource: unifiedSearchResultSkeletonThumbnailMask
        }
    }

    Column {
        id: unifiedSearchResultSkeletonTextContainer

        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing

        Item {
            height: unifiedSearchResultSkeletonItemDetails.titleFontSize
            width: parent.width

            Rectangle {
                id: unifiedSearchResultSkeletonTitleText
                anchors.fill: parent
                color: unifiedSearchResultSkeletonItemDetails.baseGradientColor
                clip: true
                visible: false

                BandHost {
                    objectName: "skeletonTitleBand"
                    shapeOffset: unifiedSearchResultSkeletonTextContainer.x
                }
            }
            Rectangle {
                id: unifiedSearchResultSkeletonTitleTextMask
                anchors.fill: unifiedSearchResultSkeletonTitleText
                color: "white"
                radius: Style.veryRoundedButtonRadius
                visible: false
            }
            OpacityMask {
                anchors.fill: unifiedSearchResultSkeletonTitleText
                source: unifiedSearchResultSkeletonTitleText
                maskSource: unifiedSearchResultSkeletonTitleTextMask
            }
        }

        Item {
            height: unifiedSearchResultSkeletonItemDetails.sublineFontSize
            width: parent.width

            Rectangle {
                id: unifiedSearchResultSkeletonTextSubline
                anchors.fill: parent
                color: unifiedSearchResultSkeletonItemDetails.baseGradientColor
                clip: true
                visible: false

                BandHost {
                    objectName: "skeletonSublineBand"
                    // The subline holder stands below the title holder, at the column's left.
                    shapeOffset: unifiedSearchResultSkeletonTextContainer.x
                }
            }
            Rectangle {
                id: unifiedSearchResultSkeletonTextSublineMask
                anchors.fill: unifiedSearchResultSkeletonTextSubline
                color: "white"
                radius: Style.veryRoundedButtonRadius
                visible: false
            }
            OpacityMask {
                anchors.fill: unifiedSearchResultSkeletonTextSubline
                source: unifiedSearchResultSkeletonTextSubline
                maskSource: unifiedSearchResultSkeletonTextSublineMask
            }
        }
    }
}
