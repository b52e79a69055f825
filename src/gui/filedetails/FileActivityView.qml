import QtQuick

import brackwind.desktopclient 1.0
import "../activity/qml"

// The server's activities of one file.
ActivityList {
    property alias localPath: fileActivityListModel.localPath
    property alias accountState: fileActivityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: fileActivityListModel
    }
}
