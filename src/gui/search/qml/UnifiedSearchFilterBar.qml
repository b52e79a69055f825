pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic

import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The Type, Date and People filters of a search.
Flow {
    id: root

    required property var searchModel

    readonly property bool hasModel: searchModel !== null && searchModel !== undefined
    readonly property bool opened: typeMenu.opened || dateMenu.opened
    readonly property int filterButtonCount: 3
    readonly property int filterButtonGapCount: filterButtonCount - 1
    readonly property real filterButtonWidth: Math.max(Style.unifiedSearchFilterButtonMinimumWidth,
                                                       (width - filterButtonGapCount * spacing) / filterButtonCount)

    signal customDateRangeRequested()
    signal peopleRequested()

    function hasActiveFilter(type) {
        if (!hasModel)
            return false;
        const filters = searchModel.activeFilters;
        for (let i = 0; i < filters.length; ++i) {
            if (filters[i].type === type)
                return true;
        }
        return false;
    }

    function iconColor(primary) {
        return primary ? Style.wizardSelectedText : Style.wizardPrimaryText;
    }

    objectName: "categoryFilterFlow"
    spacing: Style.smallSpacing

    WizardButton {
        id: typeFilterButton
        objectName: "typeFilterButton"
        width: root.filterButtonWidth
        //: A search filter for selecting a result provider type
        text: qsTr("Type")
        primary: root.hasActiveFilter("provider")
        iconBeforeText: true
        iconSource: "image://svgimage-custom-color/folder.svg/" + root.iconColor(primary)
        trailingIconSource: "image://svgimage-custom-color/caret-down.svg/" + root.iconColor(primary)
        Accessible.name: qsTr("Filter by type")
        Accessible.description: ""
        onClicked: typeMenu.toggle()

        WizardMenu {
            id: typeMenu
            objectName: "typeFilterMenu"
            anchorItem: typeFilterButton
            width: typeFilterButton.width * Style.unifiedSearchFilterMenuWidthFactor
            height: root.hasModel && root.searchModel.providers.length > Style.unifiedSearchProviderMenuMaximumVisibleRows
                    ? Style.unifiedSearchProviderMenuMaximumVisibleRows * Style.standardPrimaryButtonHeight
                      + topPadding + bottomPadding
                    : implicitHeight

            Instantiator {
                model: root.hasModel ? root.searchModel.providers : []
                delegate: WizardMenuItem {
                    required property var modelData
                    // A name the server gave.
                    text: Style.plainActionText(modelData.selected ? "✓ " + modelData.name : modelData.name)
                    icon.source: modelData.icon ? "image://tray-image-provider/" + modelData.icon : ""
                    tintIcon: true
                    iconTintColor: Style.wizardPrimaryText
                    onTriggered: root.searchModel.toggleProviderFilter(modelData.id)
                }
                onObjectAdded: (index, object) => typeMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => typeMenu.removeItem(object)
            }
        }
    }

    WizardButton {
        id: dateFilterButton
        objectName: "dateFilterButton"
        width: root.filterButtonWidth
        //: A search filter for restricting results by date
        text: qsTr("Date")
        primary: root.hasActiveFilter("date")
        enabled: root.hasModel && root.searchModel.dateFilterAvailable
        iconBeforeText: true
        iconSource: "image://svgimage-custom-color/calendar.svg/" + root.iconColor(primary)
        trailingIconSource: "image://svgimage-custom-color/caret-down.svg/" + root.iconColor(primary)
        Accessible.name: qsTr("Filter by date")
        Accessible.description: enabled ? "" : qsTr("No search source supports date filtering")
        onClicked: dateMenu.toggle()

        WizardMenu {
            id: dateMenu
            objectName: "dateFilterMenu"
            anchorItem: dateFilterButton

            WizardMenuItem {
                objectName: "dateTodayMenuItem"
                text: qsTr("Today")
                onTriggered: root.searchModel.setDatePreset("today")
            }
            WizardMenuItem {
                text: qsTr("Last 7 days")
                onTriggered: root.searchModel.setDatePreset("last7days")
            }
            WizardMenuItem {
                text: qsTr("Last 30 days")
                onTriggered: root.searchModel.setDatePreset("last30days")
            }
            WizardMenuItem {
                text: qsTr("This year")
                onTriggered: root.searchModel.setDatePreset("thisyear")
            }
            WizardMenuItem {
                text: qsTr("Last year")
                onTriggered: root.searchModel.setDatePreset("lastyear")
            }
            MenuSeparator {}
            WizardMenuItem {
                text: qsTr("Custom range …")
                onTriggered: root.customDateRangeRequested()
            }
            WizardMenuItem {
                text: qsTr("Clear date")
                onTriggered: root.searchModel.clearDateFilter()
            }
        }
    }

    WizardButton {
        id: peopleButton
        objectName: "peopleFilterButton"
        width: root.filterButtonWidth
        //: A search filter for restricting results to a person
        text: qsTr("People")
        primary: root.hasActiveFilter("person")
        enabled: root.hasModel && root.searchModel.peopleFilterAvailable
        iconBeforeText: true
        iconSource: "image://svgimage-custom-color/account-group.svg/" + root.iconColor(primary)
        trailingIconSource: "image://svgimage-custom-color/caret-down.svg/" + root.iconColor(primary)
        Accessible.name: qsTr("Filter by person")
        Accessible.description: enabled ? "" : qsTr("No search source supports people filtering")
        onClicked: root.peopleRequested()
    }
}
