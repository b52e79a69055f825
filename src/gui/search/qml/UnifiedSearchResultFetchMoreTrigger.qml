import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"

// What a paging row shows: its text, or a busy indicator while the next page comes.
ColumnLayout {
    id: unifiedSearchResultItemFetchMore

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.unifiedSearchResultTitleFontSize

    Accessible.role: Accessible.ListItem
    Accessible.name: unifiedSearchResultItemFetchMoreText.text
    Accessible.onPressAction: {
        // The enclosing list item, when there is one, handles the press as a click.
        if (typeof unifiedSearchResultMouseArea !== "undefined")
            unifiedSearchResultMouseArea.clicked(null);
    }

    EnforcedPlainTextLabel {
        id: unifiedSearchResultItemFetchMoreText
        objectName: "fetchMoreText"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Load more results")
        wrapMode: Text.Wrap
        font.pixelSize: unifiedSearchResultItemFetchMore.fontSize
        visible: !unifiedSearchResultItemFetchMore.isFetchMoreInProgress
    }

    BusyIndicator {
        id: unifiedSearchResultItemFetchMoreIconInProgress
        objectName: "fetchMoreBusyIndicator"
        Layout.preferredWidth: unifiedSearchResultItemFetchMore.height * 0.70
        Layout.preferredHeight: unifiedSearchResultItemFetchMore.height * 0.70
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        visible: unifiedSearchResultItemFetchMore.isFetchMoreInProgress
                 && unifiedSearchResultItemFetchMore.isWithinViewPort
        running: visible
    }
}
