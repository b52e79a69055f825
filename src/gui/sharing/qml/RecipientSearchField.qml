import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/tray/hoveredrow.js" as HoveredRow
import "qrc:/qml/src/gui/wizard/qml"

// Types a search for recipients on the account's server and reports the one picked from the
// suggestions under the field.
WizardTextField {
    id: root

    property var account: null
    property string shareId: ""
    // Whether sharing works here at all; a field can be disabled for a while without that.
    property bool sharingAvailable: enabled
    property RecipientSearchModel recipientModel: RecipientSearchModel {
        query: root.text
        shareId: root.shareId
    }
    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property double iconsScaleFactor: 0.6

    signal recipientSelected(string recipientType, string recipientValue, string recipientInstance)

    function syncRecipientModelAccount() {
        // A missing account is never handed on: the model keeps the one it has.
        if (recipientModel && account !== undefined && account !== null)
            recipientModel.account = account;
    }

    // The field's own: what the choice sets off may change the suggestions, and with them
    // release the row that was chosen.
    function selectRecipient(type, value, instance) {
        recipientSelected(type, value, instance);
        suggestionsPopup.close();
        clear();
    }

    function triggerSuggestionsVisibility() {
        // Suggestions belong to the field being typed in: results that arrive after the user
        // moved on must not pop up over whatever has the focus now.
        if (recipientListView.count > 0 && root.activeFocus)
            suggestionsPopup.open();
        else
            suggestionsPopup.close();
    }

    placeholderText: sharingAvailable ? qsTr("Search for recipients") : qsTr("Sharing is not available for this folder")
    verticalAlignment: Qt.AlignVCenter
    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalPaddingOffset

    onAccountChanged: syncRecipientModelAccount()
    onActiveFocusChanged: triggerSuggestionsVisibility()
    onTextChanged: triggerSuggestionsVisibility()
    Component.onCompleted: syncRecipientModelAccount()

    Keys.onPressed: event => {
        if (suggestionsPopup.opened) {
            switch (event.key) {
            case Qt.Key_Escape:
                suggestionsPopup.close();
                recipientListView.currentIndex = -1;
                event.accepted = true;
                return;
            case Qt.Key_Up:
                recipientListView.decrementCurrentIndex();
                event.accepted = true;
                return;
            case Qt.Key_Down:
                recipientListView.incrementCurrentIndex();
                event.accepted = true;
                return;
            case Qt.Key_Enter:
            case Qt.Key_Return:
                if (recipientListView.currentItem) {
                    recipientListView.currentItem.selectItem();
                    event.accepted = true;
                }
                return;
            }
        } else if (event.key === Qt.Key_Down) {
            triggerSuggestionsVisibility();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon
        objectName: "recipientSearchIcon"
        anchors {
            top: parent.top
            left: parent.left
            bottom: parent.bottom
            margins: 4
        }
        width: height
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        source: "image://svgimage-custom-color/search.svg" + "/" + root.palette.placeholderText
        sourceSize: Qt.size(root.height * root.iconsScaleFactor, root.height * root.iconsScaleFactor)
        visible: !root.recipientModel.fetchOngoing
    }

    Image {
        id: busyIndicator
        objectName: "recipientSearchBusyIndicator"
        anchors {
            top: parent.top
            left: parent.left
            bottom: parent.bottom
        }
        width: height
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/change.svg/" + root.palette.placeholderText
        sourceSize: Qt.size(root.height * root.iconsScaleFactor, root.height * root.iconsScaleFactor)
        visible: root.recipientModel.fetchOngoing

        RotationAnimator {
            target: busyIndicator
            running: busyIndicator.visible
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: Style.shortAnimationDuration * 15
        }
    }

    Image {
        id: clearTextButton
        objectName: "recipientSearchClearButton"
        anchors {
            top: parent.top
            right: parent.right
            bottom: parent.bottom
            margins: 4
        }
        width: height
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/clear.svg" + "/" + root.palette.placeholderText
        sourceSize: Qt.size(root.height * root.iconsScaleFactor, root.height * root.iconsScaleFactor)
        visible: root.text.length > 0

        MouseArea {
            id: clearTextButtonMouseArea
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup
        objectName: "recipientSuggestionsPopup"

        width: root.width
        y: root.height

        contentItem: ScrollView {
            id: suggestionsScrollView

            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: recipientListView.contentHeight > recipientListView.height
                                       ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            implicitHeight: Math.min(root.Window.height - suggestionsPopup.y - suggestionsPopup.topPadding
                                     - 2 * suggestionsPopup.bottomPadding,
                                     recipientListView.contentHeight)

            ListView {
                id: recipientListView
                objectName: "recipientListView"

                property bool markingHoveredRow: false

                model: root.recipientModel
                spacing: Style.extraSmallSpacing
                currentIndex: -1
                interactive: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: markingHoveredRow ? -(contentHeight + height) : 0
                preferredHighlightEnd: markingHoveredRow ? contentHeight + height : suggestionsScrollView.height

                onCountChanged: root.triggerSuggestionsVisibility()

                delegate: WizardItemDelegate {
                    id: recipientDelegate

                    required property int index
                    required property string type
                    required property string value
                    required property string displayName
                    required property var instance
                    required property string iconSvgUrl
                    required property string iconLight
                    required property string iconDark

                    function selectItem() {
                        root.selectRecipient(type, value, instance === undefined || instance === null ? ""
                                                                                                        : String(instance));
                    }

                    width: recipientListView.width
                    highlighted: ListView.isCurrentItem

                    onHoveredChanged: {
                        if (hovered)
                            HoveredRow.mark(recipientListView, this, false);
                    }
                    onClicked: selectItem()

                    contentItem: RowLayout {
                        spacing: Style.standardSpacing

                        RecipientAvatar {
                            Layout.preferredWidth: Style.activityListButtonIconSize
                            Layout.preferredHeight: Style.activityListButtonIconSize
                            source: RecipientIcon.source(recipientDelegate.iconSvgUrl, recipientDelegate.iconLight,
                                                         recipientDelegate.iconDark)
                        }

                        EnforcedPlainTextLabel {
                            objectName: "recipientSuggestionName"
                            text: recipientDelegate.displayName
                            color: Style.wizardPrimaryText
                        }

                        EnforcedPlainTextLabel {
                            objectName: "recipientSuggestionInstance"
                            Layout.fillWidth: true
                            text: recipientDelegate.instance === undefined || recipientDelegate.instance === null
                                  ? "" : String(recipientDelegate.instance)
                            color: Style.wizardSecondaryText
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
