import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"

// A search that found nothing, with its term.
Item {
    id: root

    required property string text

    objectName: "nothingFoundView"

    ColumnLayout {
        objectName: "nothingFoundContent"
        anchors.centerIn: parent
        width: parent.width - 2 * Style.unifiedSearchResultNothingFoundHorizontalMargin
        spacing: Style.standardSpacing

        Image {
            objectName: "nothingFoundIcon"
            Layout.alignment: Qt.AlignHCenter
            source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
            sourceSize.width: Style.trayWindowHeaderHeight / 2
            sourceSize.height: Style.trayWindowHeaderHeight / 2
        }
        EnforcedPlainTextLabel {
            objectName: "nothingFoundMessage"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
            text: qsTr("No results for")
            font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        EnforcedPlainTextLabel {
            objectName: "nothingFoundQuery"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
            text: root.text
            font.pixelSize: Style.unifiedSearchPlaceholderViewTitleFontPixelSize
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
