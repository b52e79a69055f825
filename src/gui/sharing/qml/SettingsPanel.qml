import QtQuick

import Style

// A rounded panel that holds the controls declared inside it.
Rectangle {
    id: root

    default property alias contents: content.data

    color: Style.wizardRowBackground
    radius: Style.mediumRoundedButtonRadius
    clip: true

    Item {
        id: content
        anchors.fill: parent
    }
}
