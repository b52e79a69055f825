import QtQuick
import QtQuick.Controls.Basic

// Qt 6.4 shows a module's own C++ types to its files only through its URI.
import brackwind.desktopclient.search
import Style
import "qrc:/qml/src/gui/tray"

// The search term, with the keys that walk and open the results while typing goes on.
TextField {
    id: field

    signal clearText()
    signal moveSelection(int direction)
    signal activateSelection()

    property bool isSearchInProgress: false
    readonly property color iconColor: palette.placeholderText
    readonly property int iconSize: Style.unifiedSearchInputIconSize
    readonly property int controlSize: Math.max(Style.standardPrimaryButtonHeight,
                                                height - Style.unifiedSearchInputControlInset)

    placeholderText: qsTr("Search files, messages, events …")
    leftPadding: Style.unifiedSearchInputHorizontalPadding + controlSize
    rightPadding: Style.unifiedSearchInputHorizontalPadding + (text.length > 0 ? controlSize : 0)
                  + (isSearchInProgress ? Style.unifiedSearchInputHorizontalPadding + iconSize : 0)
    verticalAlignment: Qt.AlignVCenter

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        color: Style.wizardFieldBackground
        border.width: Style.normalBorderWidth
        border.color: Style.wizardFieldBorder
    }

    Keys.onPressed: event => {
        if (field.inputMethodComposing)
            return;
        switch (event.key) {
        case Qt.Key_Down:
            field.moveSelection(UnifiedSearchResultsListModel.Next);
            event.accepted = true;
            break;
        case Qt.Key_Up:
            field.moveSelection(UnifiedSearchResultsListModel.Previous);
            event.accepted = true;
            break;
        case Qt.Key_Return:
        case Qt.Key_Enter:
            field.activateSelection();
            event.accepted = true;
            break;
        }
    }

    Image {
        objectName: "searchLeadingIcon"
        anchors.left: parent.left
        anchors.leftMargin: Style.unifiedSearchInputHorizontalPadding
        anchors.verticalCenter: parent.verticalCenter
        width: field.iconSize
        height: field.iconSize
        sourceSize.width: field.iconSize
        sourceSize.height: field.iconSize
        source: "image://svgimage-custom-color/search.svg/" + field.iconColor
        Accessible.ignored: true
    }

    BWBusyIndicator {
        objectName: "searchProgressIndicator"
        anchors.right: clearSearchButton.visible ? clearSearchButton.left : parent.right
        anchors.rightMargin: clearSearchButton.visible ? 0 : Style.unifiedSearchInputHorizontalPadding
        anchors.verticalCenter: parent.verticalCenter
        width: field.iconSize
        height: field.iconSize
        color: field.iconColor
        visible: field.isSearchInProgress
        running: visible
        Accessible.ignored: true
    }

    ToolButton {
        id: clearSearchButton
        objectName: "clearSearchButton"
        anchors.right: parent.right
        anchors.rightMargin: Style.extraSmallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: field.controlSize
        height: field.controlSize
        visible: field.text.length > 0
        icon.source: "image://svgimage-custom-color/clear.svg/" + field.iconColor
        icon.color: "transparent"
        Accessible.name: qsTr("Clear search")
        Accessible.description: qsTr("Keeps the active filters")
        onClicked: field.clearText()
    }
}
