import QtQuick
import QtQuick.Window
import QtQuick.Controls

import Style
import brackwind.desktopclient 1.0

// The details, activity and shares of one local file, opened by the tray.
ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2",
                "Window title: %1 is the file name, %2 the application window title")
           .arg(fileDetailsView.fileName).arg(Systray.windowTitle)

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.close()
    }

    FileDetailsView {
        id: fileDetailsView
        objectName: "fileDetailsView"
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
