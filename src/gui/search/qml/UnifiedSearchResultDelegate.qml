import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Qt 6.4 shows a module's own C++ types to its files only through its URI.
import brackwind.desktopclient.search
import Style
import "qrc:/qml/src/gui/tray"

// One row of the result list: a provider header, the partial-matches heading, a result or the
// paging row, by the row's type.
Item {
    id: root

    required property var searchModel
    required property string providerName
    required property string providerId
    required property string providerIcon
    required property string resultTitle
    required property string subline
    required property url resourceUrlRole
    required property string darkIcons
    required property string lightIcons
    required property bool darkIconsIsThumbnail
    required property bool lightIconsIsThumbnail
    required property string darkImagePlaceholder
    required property string lightImagePlaceholder
    required property bool isRounded
    required property int resultType
    required property bool isSelected
    required property bool isPartialMatch
    required property bool hasOverflow
    required property bool isLoading
    readonly property alias loadedItem: rowContent.item

    readonly property bool isPagingRow: resultType === UnifiedSearchResultsListModel.FetchMoreTrigger
                                        || resultType === UnifiedSearchResultsListModel.RetryFetchMoreTrigger

    implicitHeight: resultType === UnifiedSearchResultsListModel.ProviderHeader
                    ? Style.unifiedSearchProviderHeaderHeight
                    : resultType === UnifiedSearchResultsListModel.PartialMatchesHeader
                      ? Style.unifiedSearchPartialMatchesHeaderHeight
                      : isPagingRow ? Style.unifiedSearchPagingRowHeight : Style.unifiedSearchItemHeight
    height: implicitHeight

    Loader {
        id: rowContent
        anchors.fill: parent
        sourceComponent: root.resultType === UnifiedSearchResultsListModel.ProviderHeader
                         ? providerHeader
                         : root.resultType === UnifiedSearchResultsListModel.PartialMatchesHeader
                           ? partialHeader
                           : root.isPagingRow ? pagingRow : resultRow
    }

    Component {
        id: providerHeader

        Button {
            id: headerButton
            objectName: "providerHeaderRow"
            width: root.width
            height: Style.unifiedSearchProviderHeaderHeight
            leftPadding: 0
            rightPadding: 0
            flat: true
            //: %1 is the name of a search provider
            text: Style.plainActionText(root.hasOverflow ? qsTr("More from %1  →").arg(root.providerName)
                                                         : root.providerName)
            font.bold: false
            font.pixelSize: Style.unifiedSearchResultTitleFontSize
            hoverEnabled: root.hasOverflow
            activeFocusOnTab: root.hasOverflow
            // Nor by a click: the keys stay with the search field.
            focusPolicy: root.hasOverflow ? Qt.StrongFocus : Qt.NoFocus
            Accessible.role: root.hasOverflow ? Accessible.Button : Accessible.StaticText
            Accessible.name: Style.shownActionText(text)

            HoverHandler {
                enabled: root.hasOverflow
                cursorShape: Qt.PointingHandCursor
            }

            background: Rectangle {
                color: root.hasOverflow && headerButton.hovered ? Style.listItemHoverBackground : "transparent"
                radius: Style.mediumRoundedButtonRadius
            }

            contentItem: EnforcedPlainTextLabel {
                objectName: "providerHeaderText"
                text: Style.shownActionText(headerButton.text)
                font: headerButton.font
                color: Style.wizardPrimaryText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
            }

            onClicked: {
                if (root.hasOverflow)
                    root.searchModel.openProviderDetail(root.providerId);
            }
        }
    }

    Component {
        id: partialHeader

        EnforcedPlainTextLabel {
            objectName: "partialMatchesHeaderRow"
            width: root.width
            height: Style.unifiedSearchPartialMatchesHeaderHeight
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Partial matches")
            color: Style.wizardSecondaryText
            font.bold: true
        }
    }

    Component {
        id: resultRow

        ItemDelegate {
            id: resultDelegate
            objectName: "searchResultRow"
            width: root.width
            height: Style.unifiedSearchItemHeight
            padding: 0
            activeFocusOnTab: false
            hoverEnabled: true
            opacity: root.isPartialMatch ? Style.unifiedSearchPartialMatchOpacity : 1.0
            Accessible.role: Accessible.ListItem
            Accessible.name: root.resultTitle
            Accessible.description: root.subline
            Accessible.selected: root.isSelected

            background: Rectangle {
                color: root.isSelected ? Style.wizardSecondaryButtonPressed
                                       : resultDelegate.hovered ? Style.listItemHoverBackground : "transparent"
                radius: Style.mediumRoundedButtonRadius
            }

            contentItem: UnifiedSearchResultItem {
                id: resultItem
                accessibilityEnabled: false
                title: root.resultTitle
                subline: root.subline
                icons: Style.darkMode ? root.darkIcons : root.lightIcons
                iconsIsThumbnail: Style.darkMode ? root.darkIconsIsThumbnail : root.lightIconsIsThumbnail
                iconPlaceholder: Style.darkMode ? root.darkImagePlaceholder : root.lightImagePlaceholder
                isRounded: root.isRounded && resultItem.iconsIsThumbnail
            }

            onClicked: root.searchModel.resultClicked(root.providerId, root.resourceUrlRole)
        }
    }

    Component {
        id: pagingRow

        ItemDelegate {
            id: pagingDelegate
            objectName: "searchPagingRow"
            width: root.width
            enabled: !root.isLoading
            hoverEnabled: true
            leftPadding: Style.unifiedSearchResultIconLeftMargin
            rightPadding: Style.unifiedSearchResultTextRightMargin
            topPadding: 0
            bottomPadding: 0
            text: root.isLoading ? qsTr("Loading more results …")
                                 : root.resultType === UnifiedSearchResultsListModel.RetryFetchMoreTrigger
                                   ? qsTr("Retry loading more results") : qsTr("Load more results")
            icon.source: "image://svgimage-custom-color/more.svg/" + Style.wizardPrimaryText
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            Accessible.role: Accessible.Button
            Accessible.name: text

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            background: Rectangle {
                color: pagingDelegate.hovered ? Style.listItemHoverBackground : "transparent"
                radius: Style.mediumRoundedButtonRadius
            }

            contentItem: RowLayout {
                spacing: Style.smallSpacing

                BusyIndicator {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    running: root.isLoading
                    visible: running
                }
                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                    source: pagingDelegate.icon.source
                    visible: !root.isLoading
                    Accessible.ignored: true
                }
                EnforcedPlainTextLabel {
                    objectName: "searchPagingLabel"
                    Layout.fillWidth: true
                    text: pagingDelegate.text
                    color: Style.wizardPrimaryText
                    font.bold: false
                    font.pixelSize: Style.unifiedSearchResultTitleFontSize
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }

            onClicked: {
                if (root.resultType === UnifiedSearchResultsListModel.RetryFetchMoreTrigger)
                    root.searchModel.retryLoadMore(root.providerId);
                else
                    root.searchModel.loadMore(root.providerId);
            }
        }
    }
}
