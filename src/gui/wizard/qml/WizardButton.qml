import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import Style

Button {
    id: control

    property bool primary: false
    property string iconSource: ""
    property bool iconBeforeText: false
    property bool tintIcon: false
    property color iconTintColor: Style.wizardPrimaryText
    property int cornerRadius: Style.mediumRoundedButtonRadius
    property string textSuffix: ""
    property string trailingIconSource: ""

    readonly property color primaryColor: Style.wizardPrimaryButtonBackground
    readonly property color primaryPressedColor: Style.wizardPrimaryButtonPressed
    readonly property color secondaryColor: Style.wizardSecondaryButtonBackground
    readonly property color secondaryPressedColor: Style.wizardSecondaryButtonPressed
    readonly property color secondaryBorderColor: Style.wizardSecondaryButtonBorder
    readonly property color disabledColor: Style.wizardDisabledButtonBackground
    readonly property color disabledBorderColor: Style.wizardDisabledButtonBorder

    // What the label shows and a screen reader reads: the text, then the suffix after a blank.
    readonly property string shownText: textSuffix.length === 0 ? text
                                        : text.length === 0 ? textSuffix : text + " " + textSuffix
    readonly property bool iconOnly: shownText.length === 0
    readonly property bool highlightedState: down || hoverArea.containsMouse

    implicitHeight: Style.wizardFooterButtonHeight
    leftPadding: Style.wizardButtonHorizontalPadding
    rightPadding: Style.wizardButtonHorizontalPadding
    font.pixelSize: Style.wizardButtonFontPixelSize
    font.weight: Font.Medium

    Accessible.role: Accessible.Button
    Accessible.name: Style.shownActionText(shownText)

    contentItem: RowLayout {
        spacing: Style.wizardButtonContentSpacing

        Item {
            Layout.preferredWidth: Style.smallIconSize
            Layout.preferredHeight: Style.smallIconSize
            Layout.fillWidth: control.iconOnly
            visible: control.iconSource.length > 0 && control.iconBeforeText

            Image {
                id: leadingIcon
                objectName: "wizardButtonLeadingIcon"
                anchors.fill: parent
                source: parent.visible ? control.iconSource : ""
                sourceSize.width: Style.smallIconSize
                sourceSize.height: Style.smallIconSize
                fillMode: Image.PreserveAspectFit
                visible: !control.tintIcon
            }

            ColorOverlay {
                objectName: "wizardButtonLeadingIconTint"
                anchors.fill: leadingIcon
                source: leadingIcon
                color: control.iconTintColor
                visible: control.tintIcon
            }
        }

        Label {
            objectName: "wizardButtonText"
            Layout.fillWidth: true
            visible: !control.iconOnly
            text: Style.shownActionText(control.shownText)
            textFormat: Text.PlainText
            font: control.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: !control.enabled ? Style.wizardDisabledText
                                    : control.primary ? Style.wizardSelectedText : control.palette.buttonText
        }

        Image {
            objectName: "wizardButtonFollowingIcon"
            Layout.preferredWidth: Style.smallIconSize
            Layout.preferredHeight: Style.smallIconSize
            Layout.fillWidth: control.iconOnly
            visible: control.iconSource.length > 0 && !control.iconBeforeText
            source: visible ? control.iconSource : ""
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
            fillMode: Image.PreserveAspectFit
        }

        Image {
            objectName: "wizardButtonTrailingIcon"
            Layout.preferredWidth: Style.smallIconSize
            Layout.preferredHeight: Style.smallIconSize
            visible: control.trailingIconSource.length > 0
            source: visible ? control.trailingIconSource : ""
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
            fillMode: Image.PreserveAspectFit
        }
    }

    background: Rectangle {
        radius: control.cornerRadius
        border.width: control.primary ? 0 : Style.normalBorderWidth
        border.color: control.enabled ? control.secondaryBorderColor : control.disabledBorderColor
        color: !control.enabled ? control.disabledColor
               : control.primary ? (control.highlightedState ? control.primaryPressedColor : control.primaryColor)
               : (control.highlightedState ? control.secondaryPressedColor : control.secondaryColor)
    }

    MouseArea {
        id: hoverArea
        objectName: "wizardButtonHoverArea"
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        enabled: control.enabled
        hoverEnabled: control.enabled
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
