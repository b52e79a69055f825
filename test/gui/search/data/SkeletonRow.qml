import QtQuick
import brackwind.desktopclient.search

UnifiedSearchResultItemSkeleton {
    width: 400
    iconWidth: 32
}
