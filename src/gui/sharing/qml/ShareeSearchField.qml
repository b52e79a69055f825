import QtQuick
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0
import brackwind.desktopclient 1.0 as BW
import "../common"
import "../tray"

// The recipient search: what is typed goes to the server after a pause; the suggestions open
// below the field.
BWContextMenuTextField {
    id: root

    signal shareeSelected(var sharee)

    property var accountState: ({})
    property bool shareItemIsFolder: false
    property var shareeBlocklist: ({})
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property ShareeModel shareeModel: ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        shareeBlocklist: root.shareeBlocklist
        searchString: root.text
    }

    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property color placeholderColor: palette.placeholderText
    readonly property double iconsScaleFactor: 0.6

    function showSuggestionsPopup() {
        // Opened only while the field has the focus: leaving it must not bring the list back.
        if (shareeListView.count > 0 && root.activeFocus)
            suggestionsPopup.open();
        else if (shareeListView.count === 0)
            suggestionsPopup.close();
    }

    function activate(index) {
        const row = shareeListView.itemAtIndex(index);
        if (!row)
            return;
        if (row.rowType === BW.Sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            shareeModel.searchGlobally();
        } else if (row.rowType !== BW.Sharee.LookupServerSearchResults) {
            root.shareeSelected(row.rowSharee);
            suggestionsPopup.close();
            root.clear();
        }
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    placeholderTextColor: placeholderColor
    implicitHeight: Math.max(34, contentHeight)
    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalPaddingOffset

    onActiveFocusChanged: showSuggestionsPopup()
    onTextChanged: showSuggestionsPopup()

    Keys.onPressed: function(event) {
        if (suggestionsPopup.visible) {
            if (event.key === Qt.Key_Escape) {
                suggestionsPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if ((event.key === Qt.Key_Enter || event.key === Qt.Key_Return) && shareeListView.currentIndex >= 0) {
                root.activate(shareeListView.currentIndex);
                event.accepted = true;
            }
        } else if (event.key === Qt.Key_Down && shareeListView.count > 0) {
            suggestionsPopup.open();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon

        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: height
        height: parent.height * root.iconsScaleFactor
        visible: !root.isShareeFetchOngoing
        smooth: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/search.svg/" + root.placeholderColor
        sourceSize.width: width
        sourceSize.height: height
    }

    BWBusyIndicator {
        anchors.fill: searchIcon
        visible: root.isShareeFetchOngoing
        running: visible
        color: root.placeholderColor
    }

    Image {
        id: clearTextButton

        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: height
        height: parent.height * root.iconsScaleFactor
        visible: root.text
        smooth: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/clear.svg/" + root.placeholderColor
        sourceSize.width: width
        sourceSize.height: height

        MouseArea {
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup

        y: root.height
        width: root.width
        height: Math.min(shareeListView.contentHeight + topPadding + 2 * bottomPadding,
                         Math.max(0, (root.Window.height || 0) - root.mapToItem(null, 0, root.height).y - topPadding - 2 * bottomPadding))

        contentItem: ScrollView {
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView

                model: root.shareeModel
                currentIndex: -1
                highlightFollowsCurrentItem: true
                onCountChanged: root.showSuggestionsPopup()

                delegate: ShareeDelegate {
                    id: shareeDelegate

                    readonly property int rowType: model.type
                    readonly property var rowSharee: model.sharee

                    width: shareeListView.width
                    enabled: model.type !== BW.Sharee.LookupServerSearchResults
                    hoverEnabled: model.type !== BW.Sharee.LookupServerSearchResults
                    highlighted: ListView.isCurrentItem
                    onHoveredChanged: {
                        if (hovered)
                            shareeListView.currentIndex = index;
                    }
                    onClicked: root.activate(index)
                }
            }
        }
    }
}
