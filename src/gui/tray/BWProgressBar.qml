import QtQuick
import QtQuick.Controls.Basic

import Style

// The Basic style's bar, so that it looks the same under every platform style.
ProgressBar {
    id: bar

    property color fillColor: Style.bwBlue

    background: Rectangle {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: bar.palette.base
        border.color: bar.palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            objectName: "progressFill"
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: bar.fillColor
            border.color: bar.palette.dark
            border.width: Style.progressBarContentBorderWidth
        }
    }
}
