import QtQuick
import Qt5Compat.GraphicalEffects

// A recipient's picture in a circle.
Item {
    id: root

    property url source: ""

    Rectangle {
        id: maskShape
        objectName: "recipientAvatarMaskShape"
        anchors.fill: parent
        radius: width / 2
        color: "white"
        visible: false
        layer.enabled: true
    }

    Image {
        id: avatarImage
        objectName: "recipientAvatarImage"
        anchors.fill: parent
        source: root.source
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
        visible: false
        layer.enabled: true
    }

    OpacityMask {
        objectName: "recipientAvatarEffect"
        anchors.fill: parent
        source: avatarImage
        maskSource: maskShape
    }
}
