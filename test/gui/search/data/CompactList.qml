import QtQuick
import brackwind.desktopclient.search

// One row of the compact list item, of the kind the test gives, recording what its clicks call.
ListView {
    id: list

    property string rowType: "Default"
    property string rowProviderId: "files"
    property string rowTitle: "report 1"
    property string rowSubline: "in report"
    property string fetching: ""
    property var clicks: []

    width: 400
    height: 300
    model: ListModel {
        id: rows
    }
    Component.onCompleted: rows.append({
        typeAsString: rowType, providerId: rowProviderId, resultTitle: rowTitle, subline: rowSubline,
        darkIcons: "", lightIcons: "", darkIconsIsThumbnail: false, lightIconsIsThumbnail: false,
        darkImagePlaceholder: "", lightImagePlaceholder: "", isRounded: false,
        resourceUrlRole: "https://parvell.test/index.php/report/1"
    })

    delegate: UnifiedSearchResultListItem {
        objectName: "listItem"
        width: list.width
        currentFetchMoreInProgressProviderId: list.fetching
        fetchMoreTriggerClicked: function(id) { list.clicks = list.clicks.concat(["more:" + id]); }
        resultClicked: function(id, url) { list.clicks = list.clicks.concat(["open:" + id + " " + url]); }
    }
}
