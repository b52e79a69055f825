import QtQuick

import Style
import "qrc:/qml/src/gui/tray"

// A heading of a result list's section.
EnforcedPlainTextLabel {
    required property string section

    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    text: section
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    Accessible.role: Accessible.Separator
    //: %1 is the heading of a search results section, for example "Partial matches"
    Accessible.name: qsTr("Search results section %1").arg(section)
}
