import QtQuick
import brackwind.desktopclient.search

// The detail header without a model, in either reading direction.
UnifiedSearchDetailHeader {
    property bool mirrored: false
    LayoutMirroring.enabled: mirrored
    LayoutMirroring.childrenInherit: true
    width: 400
    searchModel: null
}
