import QtQuick
import QtQuick.Controls

BusyIndicator {
    id: indicator

    property color color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    readonly property string colorProvider: "image://svgimage-custom-color/"

    onRunningChanged: spinner.rotation = 0

    contentItem: Image {
        id: spinner

        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        fillMode: Image.PreserveAspectFit
        mipmap: true
        // Only the recolouring provider takes a colour in its path.
        source: indicator.color.valid && indicator.imageSource.startsWith(indicator.colorProvider)
                ? indicator.imageSource + indicator.color : indicator.imageSource
        sourceSize.width: indicator.imageSourceSizeWidth
        sourceSize.height: indicator.imageSourceSizeHeight

        RotationAnimator {
            target: spinner
            running: indicator.running
            from: 0
            to: 360
            duration: 3000
            loops: Animation.Infinite
        }
    }
}
