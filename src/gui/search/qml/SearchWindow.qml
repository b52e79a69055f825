import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Qt 6.4 shows a module's own C++ types to its files only through its URI.
import brackwind.desktopclient.search
import Style
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The unified search of one account: a term, filters, the results of every provider.
WizardStyledWindow {
    id: root

    property var account: null
    property int accountId: -1
    property var searchModel: UnifiedSearchResultsListModel {
        accountId: root.accountId
    }

    //: The name of the Search feature
    readonly property string headline: qsTr("Search")
    readonly property bool hasModel: searchModel !== null && searchModel !== undefined
    readonly property bool aggregateView: hasModel && searchModel.viewMode === UnifiedSearchResultsListModel.Aggregate
    readonly property bool filtersVisible: aggregateView && searchModel.providersReady
    readonly property int searchState: hasModel ? searchModel.searchState : UnifiedSearchResultsListModel.Placeholder
    readonly property bool isSearchInProgress: hasModel && searchModel.isSearchInProgress
    readonly property bool canEditSearch: hasModel && searchModel.canEditSearch
    readonly property bool isAccountConnected: hasModel && searchModel.isAccountConnected
    readonly property bool peoplePopupOpened: peoplePopupLoader.status === Loader.Ready && peoplePopupLoader.item
                                              && peoplePopupLoader.item.opened
    readonly property bool customRangeDialogOpened: customRangeDialogLoader.status === Loader.Ready
                                                    && customRangeDialogLoader.item
                                                    && customRangeDialogLoader.item.opened

    // The account state appears only once the model has applied accountId; the model tells it.
    readonly property UnifiedSearchPeopleModel peopleSuggestionsModel: UnifiedSearchPeopleModel {
        accountState: root.hasModel ? root.searchModel.accountState : null
    }

    title: ""
    width: Style.searchWindowWidth
    height: Style.searchWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight

    function focusSearchInput() {
        if (visible && searchInput.enabled)
            searchInput.forceActiveFocus();
    }

    function openPeoplePopup() {
        if (peoplePopupLoader.status === Loader.Ready && peoplePopupLoader.item) {
            peoplePopupLoader.item.open();
            return;
        }
        peoplePopupLoader.active = true;
    }

    function openCustomRangeDialog() {
        if (customRangeDialogLoader.status === Loader.Ready && customRangeDialogLoader.item) {
            customRangeDialogLoader.item.open();
            return;
        }
        customRangeDialogLoader.active = true;
    }

    function rowInList(row) {
        return hasModel && row >= 0 && row < resultsList.count;
    }

    // Several requests before the next turn of the event loop give one call.
    Timer {
        id: focusTimer
        interval: 0
        onTriggered: root.focusSearchInput()
    }
    Timer {
        id: viewModeTimer
        interval: 0
        onTriggered: {
            if (root.rowInList(root.searchModel.selectedRow))
                resultsList.positionViewAtIndex(root.searchModel.selectedRow, ListView.Beginning);
        }
    }

    Component.onCompleted: focusTimer.restart()
    onVisibleChanged: {
        if (visible)
            focusTimer.restart();
    }

    Connections {
        target: root.hasModel ? root.searchModel : null
        function onSelectedRowChanged() {
            if (root.rowInList(root.searchModel.selectedRow))
                resultsList.positionViewAtIndex(root.searchModel.selectedRow, ListView.Contain);
        }
        function onViewModeChanged() {
            viewModeTimer.restart();
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        context: Qt.WindowShortcut
        enabled: !filterBar.opened && !root.peoplePopupOpened && !root.customRangeDialogOpened
        onActivated: root.close()
    }

    // Qt 6.4 cannot announce; the status is exposed on an item of its own for screen readers.
    Item {
        objectName: "searchAccessibilityStatus"
        width: 0
        height: 0
        Accessible.role: Accessible.StatusBar
        Accessible.name: root.hasModel ? root.searchModel.accessibilityStatus : ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.wizardWindowMargin
        anchors.rightMargin: Style.wizardWindowMargin
        anchors.bottomMargin: Style.wizardWindowMargin
        anchors.topMargin: Style.wizardWindowTopMargin
        spacing: Style.smallSpacing

        WindowAccountHeader {
            Layout.fillWidth: true
            //: The name of the Search feature
            title: qsTr("Search")
            user: root.account
        }

        UnifiedSearchInputContainer {
            id: searchInput
            objectName: "searchInput"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.unifiedSearchInputContainerHeight
            enabled: root.hasModel
            readOnly: !root.canEditSearch
            text: root.hasModel ? root.searchModel.searchTerm : ""
            isSearchInProgress: root.hasModel && (root.searchModel.isSearchInProgress
                                                  || root.searchModel.waitingForSearchTermEditEnd
                                                  || root.searchModel.isFetchMoreInProgress)
            placeholderText: root.hasModel && !root.searchModel.isAccountConnected
                             ? qsTr("Search is available when this account is connected")
                             : qsTr("Search files, messages, events …")
            onTextEdited: {
                if (root.hasModel)
                    root.searchModel.searchTerm = text;
            }
            onClearText: {
                if (root.hasModel)
                    root.searchModel.searchTerm = "";
            }
            onMoveSelection: direction => {
                if (root.hasModel)
                    root.searchModel.moveSelection(direction);
            }
            onActivateSelection: {
                if (root.hasModel)
                    root.searchModel.activateSelected();
            }
        }

        UnifiedSearchDetailHeader {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            visible: root.hasModel && !root.aggregateView
            searchModel: root.searchModel
            onNavigateBack: root.focusSearchInput()
        }

        UnifiedSearchFilterBar {
            id: filterBar
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            visible: root.filtersVisible
            searchModel: root.searchModel
            onCustomDateRangeRequested: root.openCustomRangeDialog()
            onPeopleRequested: root.openPeoplePopup()
        }

        Flow {
            objectName: "activeFilterFlow"
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            spacing: Style.smallSpacing
            visible: root.filtersVisible && root.searchModel.activeFilters.length > 0

            Repeater {
                model: root.hasModel ? root.searchModel.activeFilters : []

                delegate: WizardChipButton {
                    required property var modelData
                    readonly property bool hasIcon: modelData.icon !== undefined && modelData.icon !== ""

                    objectName: "activeFilterChip"
                    text: Style.plainActionText(modelData.label)
                    textSuffix: "×"
                    iconBeforeText: true
                    iconSource: hasIcon ? "image://tray-image-provider/" + modelData.icon : ""
                    // A person's avatar keeps its colours; only the providers' symbols are tinted.
                    tintIcon: modelData.type === "provider"
                    iconTintColor: Style.wizardPrimaryText
                    //: %1 is an active search filter label, such as a provider name, date range, or person name
                    Accessible.name: qsTr("Remove %1 filter").arg(modelData.label)
                    onClicked: root.searchModel.removeFilter(modelData.type, modelData.id)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "searchErrorView"
                anchors.centerIn: parent
                width: Math.min(parent.width, Style.wizardDialogMaximumWidth)
                visible: root.searchState === UnifiedSearchResultsListModel.SearchError

                ErrorBox {
                    objectName: "searchErrorBox"
                    Layout.fillWidth: true
                    text: root.hasModel ? root.searchModel.errorString : ""
                }
                WizardButton {
                    objectName: "searchRetryButton"
                    Layout.alignment: Qt.AlignHCenter
                    primary: true
                    text: qsTr("Retry")
                    onClicked: root.searchModel.retry()
                }
            }

            UnifiedSearchPlaceholderView {
                objectName: "searchPlaceholderView"
                anchors.fill: parent
                visible: root.searchState === UnifiedSearchResultsListModel.Placeholder
            }

            UnifiedSearchResultNothingFound {
                anchors.fill: parent
                visible: root.searchState === UnifiedSearchResultsListModel.NothingFound
                text: root.hasModel ? root.searchModel.searchTerm : ""
            }

            ScrollView {
                anchors.fill: parent
                visible: root.searchState === UnifiedSearchResultsListModel.Results
                         || root.searchState === UnifiedSearchResultsListModel.Skeleton
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: resultsList
                    objectName: "searchResultsList"
                    clip: true
                    reuseItems: true
                    spacing: Style.extraSmallSpacing
                    model: root.hasModel ? root.searchModel : null
                    currentIndex: root.hasModel ? root.searchModel.selectedRow : -1
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Search results")

                    delegate: UnifiedSearchResultDelegate {
                        width: resultsList.width
                        searchModel: root.searchModel
                    }

                    footer: Column {
                        objectName: "searchResultsLoadingFooter"
                        width: resultsList.width
                        height: visible ? implicitHeight : 0
                        spacing: Style.smallSpacing
                        visible: root.isSearchInProgress
                        Accessible.ignored: true

                        Repeater {
                            model: Style.unifiedSearchLoadingPlaceholderCount
                            delegate: Rectangle {
                                required property int index
                                width: resultsList.width * (Style.unifiedSearchLoadingPlaceholderInitialWidthRatio
                                                            + index * Style.unifiedSearchLoadingPlaceholderWidthStep)
                                height: Style.unifiedSearchProviderHeaderHeight
                                radius: Style.mediumRoundedButtonRadius
                                color: palette.alternateBase
                                opacity: Style.unifiedSearchLoadingPlaceholderOpacity
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "partialFailureFooter"
            Layout.fillWidth: true
            visible: root.aggregateView && root.searchModel.hasPartialFailure

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Some sources unavailable")
                color: palette.placeholderText
            }
            WizardButton {
                text: qsTr("Retry")
                onClicked: root.searchModel.retryFailedProviders()
            }
        }

        WizardButton {
            objectName: "connectedServicesButton"
            Layout.fillWidth: true
            visible: root.hasModel && root.searchModel.showConnectedServicesAction
            text: root.hasModel && root.searchModel.externalProvidersEnabled ? qsTr("Less from connected services")
                                                                              : qsTr("More from connected services")
            onClicked: root.searchModel.setExternalProvidersEnabled(!root.searchModel.externalProvidersEnabled)
        }
    }

    Loader {
        id: peoplePopupLoader
        objectName: "peoplePopupLoader"
        active: false
        sourceComponent: UnifiedSearchPeoplePopup {
            searchModel: root.searchModel
            peopleModel: root.peopleSuggestionsModel
            windowWidth: root.width
            // Later: the popup still emits personSelected after it has closed.
            onClosed: Qt.callLater(() => peoplePopupLoader.active = false)
            // After the popup has handed the focus back on closing.
            onPersonSelected: focusTimer.restart()
        }
        onLoaded: item.open()
    }

    Loader {
        id: customRangeDialogLoader
        objectName: "customRangeDialogLoader"
        active: false
        sourceComponent: UnifiedSearchCustomDateRangeDialog {
            searchModel: root.searchModel
            onClosed: customRangeDialogLoader.active = false
        }
        onLoaded: item.open()
    }
}
