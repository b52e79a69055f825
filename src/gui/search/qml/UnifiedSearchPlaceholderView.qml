import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "qrc:/qml/src/gui/tray"

// Before anything is searched.
ColumnLayout {
    spacing: Style.standardSpacing

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
    Image {
        Layout.alignment: Qt.AlignHCenter
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
    }
    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        text: qsTr("Start typing to search")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
