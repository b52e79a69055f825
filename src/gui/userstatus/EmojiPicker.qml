import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import brackwind.desktopclient 1.0 as BW
import "./tray"
import "./common"

// Picks one emoji from the categories, the history or a search by short name.
ColumnLayout {
    id: picker

    property bool showSearch: false
    property int visibleRows: 8
    property string searchText: ""
    // The search runs in the model: it walks the whole table on every keystroke.
    readonly property var filteredModel: searchText === "" ? emojiModel.model : emojiModel.search(searchText)

    signal chosen(string emoji)

    spacing: 0

    // The grid's cells follow the list in place, the shown ones a few a frame, so that a
    // keystroke never builds every cell the view shows in one frame.
    onFilteredModelChanged: gridModel.show(filteredModel, grid.atYBeginning)
    Component.onCompleted: gridModel.show(filteredModel)

    BW.EmojiModel {
        id: emojiModel
    }

    BW.EmojiGridModel {
        id: gridModel
        shownCells: Math.max(1, Math.floor(grid.width / grid.cellWidth)) * (Math.ceil(grid.height / grid.cellHeight) + 1)
    }

    // The next rows once a frame has taken the last ones in.
    Connections {
        target: picker.Window.window
        enabled: gridModel.filling
        function onAfterAnimating() {
            Qt.callLater(gridModel.continueFilling);
        }
    }

    FontMetrics {
        id: metrics
    }

    BWContextMenuTextField {
        id: searchField
        objectName: "emojiSearchField"
        visible: picker.showSearch
        Layout.fillWidth: true
        Layout.preferredHeight: picker.showSearch ? 32 : 0
        Layout.margins: picker.showSearch ? Style.smallSpacing : 0
        placeholderText: qsTr("Search emoji")
        topPadding: 0
        bottomPadding: 0
        leftPadding: Style.standardSpacing
        rightPadding: Style.standardSpacing
        font.pixelSize: Style.pixelSize + 2
        verticalAlignment: Text.AlignVCenter
        text: picker.searchText
        onTextChanged: picker.searchText = text
        background: Rectangle {
            radius: Style.mediumRoundedButtonRadius
            color: palette.base
            border.width: Style.normalBorderWidth
            border.color: searchField.activeFocus ? Style.bwBlue : palette.dark
        }
    }

    ListView {
        id: categoryBar
        objectName: "emojiCategoryBar"
        visible: picker.searchText === ""
        Layout.fillWidth: true
        Layout.margins: 1
        Layout.preferredHeight: visible ? metrics.height * 2 : 0
        orientation: ListView.Horizontal
        clip: true
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: categoryDelegate

            required property int index
            required property string emoji
            required property string label

            objectName: "emojiCategory_" + label
            width: metrics.height * 2
            height: categoryBar.height

            contentItem: EnforcedPlainTextLabel {
                text: categoryDelegate.emoji
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pointSize: Style.defaultFontPtSize + 2
                font.family: Style.emojiFontFamily
            }

            background: Rectangle {
                color: palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: categoryBar.currentIndex === categoryDelegate.index || categoryDelegate.highlighted
                         || categoryDelegate.checked || categoryDelegate.down || categoryDelegate.hovered
            }

            Rectangle {
                objectName: "emojiCategoryCurrentBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Style.thickBorderWidth
                color: palette.dark
                visible: categoryBar.currentIndex === categoryDelegate.index
            }

            // The bar's current row last: what it sets off may release this row.
            onClicked: {
                emojiModel.setCategory(label);
                categoryBar.currentIndex = index;
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: picker.searchText === "" ? Style.normalBorderWidth : 0
        color: palette.dark
    }

    ScrollView {
        id: gridArea
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * picker.visibleRows
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: grid
            objectName: "emojiGrid"
            width: gridArea.width
            height: gridArea.height
            // Whole pixels: a glyph is drawn from the cache only at the sub-pixel offset it was
            // first drawn at, so cells at fractional offsets redraw every emoji that moves.
            cellWidth: Math.round(metrics.height * 2)
            cellHeight: Math.round(metrics.height * 2)
            boundsBehavior: Flickable.DragOverBounds
            reuseItems: true
            cacheBuffer: 0
            model: gridModel

            delegate: ItemDelegate {
                id: cell

                required property var emoji

                width: grid.cellWidth
                height: grid.cellHeight

                contentItem: EnforcedPlainTextLabel {
                    text: cell.emoji === undefined ? "" : cell.emoji.unicode
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pointSize: Style.defaultFontPtSize + 4
                    font.family: Style.emojiFontFamily
                }

                background: Rectangle {
                    color: palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: cell.highlighted || cell.checked || cell.down || cell.hovered
                }

                ToolTip.text: cell.emoji === undefined ? "" : cell.emoji.shortname
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval

                onClicked: {
                    picker.chosen(emoji.unicode);
                    emojiModel.emojiUsed(emoji);
                }
            }

            EnforcedPlainTextLabel {
                objectName: "emojiPlaceholder"
                anchors.centerIn: parent
                width: parent.width * 0.8
                visible: gridModel.count === 0
                text: picker.searchText === "" ? qsTr("No recent emojis") : qsTr("No emojis found")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
