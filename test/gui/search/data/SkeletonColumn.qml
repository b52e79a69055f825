import QtQuick
import brackwind.desktopclient.search
import Style

UnifiedSearchResultItemSkeletonContainer {
    property real rowHeights: 0
    width: 400
    height: rowHeights * Style.trayWindowHeaderHeight
}
