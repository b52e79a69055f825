import QtQuick
import QtQuick.Controls

import Style

// The stack of the file-details window: the details page first, the share pages above it.
StackView {
    id: root

    signal closeButtonClicked

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    readonly property alias fileName: fileDetailsPage.fileName
    property bool backgroundsVisible: true

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        width: root.width
        height: root.height
        backgroundsVisible: root.backgroundsVisible
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
