import QtQuick
import QtQuick.Controls

import Style
import "qrc:/qml/src/gui/tray"

// A compact row of a result list: a result, or the trigger that loads more of its provider.
MouseArea {
    id: unifiedSearchResultMouseArea

    property string currentFetchMoreInProgressProviderId: ""
    // The retry form is a paging row too: drawn as a result it would open an empty link.
    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
                                               || model.typeAsString === "RetryFetchMoreTrigger"
    // No fetch running is an empty id, which must not match a row without a provider.
    property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId !== ""
                                         && currentFetchMoreInProgressProviderId === model.providerId
    property bool isSearchInProgress: false
    property bool isPooled: false
    property var fetchMoreTriggerClicked: function(providerId) {}
    property var resultClicked: function(providerId, resourceUrl) {}

    enabled: !isSearchInProgress
    hoverEnabled: enabled
    height: Style.unifiedSearchItemHeight

    ToolTip {
        id: toolTip
        objectName: "searchResultToolTip"
        visible: unifiedSearchResultMouseArea.containsMouse
        text: unifiedSearchResultMouseArea.isFetchMoreTrigger ? qsTr("Load more results")
                                                              : model.resultTitle + "\n\n" + model.subline
        // Server titles are shown as they are: markup in them is neither drawn nor fetched.
        contentItem: EnforcedPlainTextLabel {
            objectName: "searchResultToolTipText"
            text: toolTip.text
            font: toolTip.font
            wrapMode: Text.Wrap
            color: toolTip.palette.toolTipText
        }
    }

    Rectangle {
        id: unifiedSearchResultHoverBackground
        anchors.fill: parent
        color: unifiedSearchResultMouseArea.containsMouse ? palette.highlight : "transparent"
    }

    Loader {
        objectName: "searchResultItemLoader"
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            id: resultItem
            anchors.fill: parent
            title: model.resultTitle
            subline: model.subline
            icons: Style.darkMode ? model.darkIcons : model.lightIcons
            iconsIsThumbnail: Style.darkMode ? model.darkIconsIsThumbnail : model.lightIconsIsThumbnail
            iconPlaceholder: Style.darkMode ? model.darkImagePlaceholder : model.lightImagePlaceholder
            isRounded: model.isRounded && resultItem.iconsIsThumbnail
        }
    }

    Loader {
        objectName: "searchFetchMoreLoader"
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            anchors.fill: parent
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
        }
    }

    onClicked: {
        if (isFetchMoreTrigger)
            fetchMoreTriggerClicked(model.providerId);
        else
            resultClicked(model.providerId, model.resourceUrlRole);
    }
}
