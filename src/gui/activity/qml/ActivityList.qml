import QtQuick
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0 as BW
import "../../tray/hoveredrow.js" as HoveredRow

// The sorted, scrollable activities of one activity list model.
ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property color accentColor: Style.accentColor
    property int delegateHorizontalPadding: 0
    property bool scrollingToTop: false

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    function scrollToTop() {
        scrollingToTop = true;
    }

    // A local file's URL, each segment encoded so that "#", "?" and "%" stay part of the name.
    function fileUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/");
    }

    function positionAtTop() {
        scrollingToTop = false;
        activityList.currentIndex = -1;
        // A hovered row keeps the focus it took; without the highlight behind it, its text in
        // the highlight's colour would not be readable.
        const focusedRow = activityList.activeFocus ? controlRoot.Window.activeFocusItem : null;
        if (focusedRow && focusedRow !== activityList)
            focusedRow.focus = false;
        activityList.positionViewAtBeginning();
    }

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical: ScrollBar {
        id: verticalScrollBar
        objectName: "activityListScrollBar"
        parent: controlRoot
        anchors.top: controlRoot.top
        anchors.right: controlRoot.right
        anchors.bottom: controlRoot.bottom
        width: Math.max(implicitWidth, Style.minimumScrollBarWidth)
        minimumSize: Style.minimumScrollBarThumbSize / Math.max(1, controlRoot.height)
        // Shown only with something to scroll; its room stays kept, so rows keep their width.
        policy: activityList.contentHeight > activityList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    padding: 0
    // The bar's strip, on the side its anchors take: padding is not mirrored with the layout.
    leftPadding: mirrored ? verticalScrollBar.width : 0
    rightPadding: mirrored ? 0 : verticalScrollBar.width
    contentWidth: availableWidth

    ListView {
        id: activityList
        objectName: "activityListView"

        property bool markingHoveredRow: false

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: 0
        // Room below the last row for the scroll-to-top button, which would cover its buttons.
        bottomMargin: contentHeight > height ? scrollToTopButton.height + 2 * Style.smallSpacing : 0
        currentIndex: -1
        interactive: true

        highlight: Rectangle {
            color: palette.highlight
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: markingHoveredRow ? -(contentHeight + height) : 0
        preferredHighlightEnd: markingHoveredRow ? contentHeight + height : controlRoot.height

        model: BW.SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            width: activityList.width
            leftPadding: controlRoot.delegateHorizontalPadding
            rightPadding: controlRoot.delegateHorizontalPadding
            isFileActivityList: controlRoot.isFileActivityList
            iconSize: controlRoot.iconSize
            flickable: activityList
            activityModel: controlRoot.model
            accentColor: controlRoot.accentColor

            // Hovering marks the row without scrolling the list, and the focus goes to it.
            onHoveredChanged: {
                if (hovered)
                    HoveredRow.mark(activityList, this, true);
            }

            onClicked: {
                if (model.isCurrentUserFileActivity && model.openablePath)
                    controlRoot.openFile(controlRoot.fileUrl(model.openablePath));
                else
                    controlRoot.activityItemClicked(model.activityIndex);
            }
        }

        Timer {
            id: scrollToTopTimer
            interval: Style.activityListScrollToTopTimerInterval
            repeat: true
            running: controlRoot.scrollingToTop
            onTriggered: {
                if (activityList.atYBeginning) {
                    controlRoot.scrollingToTop = false;
                    return;
                }
                activityList.flick(0, Style.activityListScrollToTopVelocity);
            }
        }

        Column {
            id: placeholderColumn
            objectName: "noActivitiesPlaceholder"

            // Drawn over the view, not scrolled with its content.
            Component.onCompleted: parent = controlRoot
            width: controlRoot.width * 0.8
            x: (controlRoot.width - width) / 2
            y: (controlRoot.height - height) / 2
            visible: activityList.count === 0
            spacing: Style.standardSpacing

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width / 2
                height: width
                fillMode: Image.PreserveAspectFit
                source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
            }

            Label {
                width: parent.width
                text: qsTr("No activities yet")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    // A wheel turned by the user ends a scroll to the top; the list still scrolls by it.
    MouseArea {
        objectName: "wheelWatcher"

        Component.onCompleted: parent = controlRoot
        width: controlRoot.width
        height: controlRoot.height
        z: 1
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            controlRoot.scrollingToTop = false;
            wheel.accepted = false;
        }
    }

    Button {
        id: scrollToTopButton
        objectName: "scrollToTopButton"

        Component.onCompleted: parent = controlRoot
        z: 2
        x: controlRoot.width - width - verticalScrollBar.width - Style.smallSpacing
        y: controlRoot.height - height - Style.smallSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        display: AbstractButton.IconOnly
        Accessible.name: qsTr("Scroll to top")
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
        icon.width: 18
        icon.height: 18
        onClicked: controlRoot.scrollToTop()
    }
}
