pragma Singleton

import QtQuick

import brackwind.desktopclient 1.0

// The colours, sizes and fonts of every view. Colours follow the desktop's dark or light palette
// and the current account; writable sizes are shared by all views of the engine.
QtObject {
    id: style

    readonly property var fontMetrics: FontMetrics {}
    // A default font given in points has no pixel size of its own; it is taken at 96 dpi then.
    readonly property int pixelSize: fontMetrics.font.pixelSize > 0 ? fontMetrics.font.pixelSize
                                                                    : Math.round(fontMetrics.font.pointSize * 4 / 3)
    readonly property bool darkMode: Theme.darkMode
    // Asked for first where emoji are shown alone: else a text font that has the classic
    // smileys (DejaVu Sans) draws them as black outlines. Where it is missing, the usual fallback.
    readonly property string emojiFontFamily: "Noto Color Emoji"

    // A server's or user's text as the text of a button or menu entry: each "&" stays the
    // character rather than marking a keyboard shortcut, which Alt and the next key would press.
    function plainActionText(text) {
        return String(text).replace(/&/g, "&&");
    }

    // What a button or menu entry draws of its text: "&&" as one "&", a shortcut's mark not.
    function shownActionText(text) {
        return String(text).replace(/&(.)/g, "$1").replace(/&$/, "");
    }

    // Sizes grow with the font, at most doubled.
    function variableSize(size) {
        return size * (1 + Math.min(pixelSize / 100, 1));
    }

    // For palettes whose colours carry transparency.
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1);
    }

    // Theme and current account
    readonly property color bwBlue: Theme.wizardHeaderBackgroundColor
    readonly property color bwHeaderTextColor: Theme.wizardHeaderTitleColor
    readonly property color accentColor: UserModel.currentUser ? UserModel.currentUser.accentColor : bwBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : bwBlue
    readonly property color currentUserHeaderTextColor: UserModel.currentUser ? UserModel.currentUser.headerTextColor
                                                                              : bwHeaderTextColor
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)

    // Wizard and lists
    readonly property color wizardWindowBackground: darkMode ? "#202124" : "#ffffff"
    readonly property color wizardPrimaryText: darkMode ? "#f1f3f4" : "#111111"
    readonly property color wizardSecondaryText: darkMode ? Qt.rgba(1, 1, 1, 0.68) : Qt.rgba(0, 0, 0, 0.62)
    readonly property color wizardPlaceholderText: darkMode ? Qt.rgba(1, 1, 1, 0.50) : Qt.rgba(0, 0, 0, 0.50)
    readonly property color wizardDisabledText: "#8a949c"
    readonly property color wizardFieldBackground: darkMode ? "#292a2d" : "#ffffff"
    readonly property color wizardFieldBorder: darkMode ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(0, 0, 0, 0.24)
    readonly property color wizardRowBackground: darkMode ? "#292d30" : "#f5f8fa"
    readonly property color wizardRowBorder: darkMode ? "#3c454c" : "#e1e8ee"
    readonly property color wizardRowDisabledBackground: darkMode ? "#252729" : "#fafafa"
    readonly property color wizardRowDisabledBorder: darkMode ? "#343a3f" : "#edf1f4"
    readonly property color wizardSelectedBackground: darkMode ? "#263b4a" : "#eef5fb"
    readonly property color wizardSelectedBorder: darkMode ? "#365b73" : "#d8e7f1"
    readonly property color wizardRadioAccent: darkMode ? "#4da3d4" : "#0076b5"
    readonly property color wizardRadioDisabled: darkMode ? "#65727a" : "#b7c0c7"
    readonly property color wizardSecondaryButtonBackground: darkMode ? "#303b43" : "#e7eef4"
    readonly property color wizardSecondaryButtonPressed: darkMode ? "#394852" : "#dce8f0"
    readonly property color wizardSecondaryButtonBorder: darkMode ? "#4a5963" : "#d5e0e7"
    readonly property color wizardDisabledButtonBackground: darkMode ? "#292f33" : "#eef3f7"
    readonly property color wizardDisabledButtonBorder: darkMode ? "#39434a" : "#dde7ee"
    readonly property color wizardPrimaryButtonBackground: bwBlue
    readonly property color wizardPrimaryButtonPressed: Qt.darker(bwBlue, 1.15)
    readonly property color wizardWarningBorder: darkMode ? "#d99832" : "#b36b00"
    readonly property color wizardWarningText: darkMode ? "#f2b84b" : "#8a5200"
    readonly property color wizardErrorBorder: darkMode ? "#e06c75" : "#d84b4b"
    readonly property color wizardErrorText: darkMode ? "#ff7b86" : "#b00020"
    readonly property color wizardAvatarPlaceholder: darkMode ? "#3b464d" : "#dfe8ee"
    readonly property color wizardSelectedText: darkMode ? "#002B72" : "#ffffff"
    readonly property color listItemHoverBackground: darkMode ? "#3a3a3a" : "#f2f2f2"

    // Boxes and the assistant
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)
    readonly property int errorBoxStripeWidth: 4
    readonly property color infoBoxBackgroundColor: Qt.rgba(0, 0.51, 0.79, 0.1)
    readonly property int infoBoxBorderWidth: 1
    readonly property color infoBoxBorderColor: Qt.rgba(0, 0.51, 0.79, 1)
    readonly property color assistantSelectionGradientStart: "#40519a"
    readonly property color assistantSelectionGradientEnd: "#a84fc4"

    // Fonts: text sizes in pixels, which compare across platforms where point sizes do not.
    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property int defaultFontPtSize: fontMetrics.font.pointSize > 0 ? fontMetrics.font.pointSize
                                                                            : Math.round(pixelSize * 3 / 4)
    readonly property int subheaderFontPtSize: defaultFontPtSize + 2
    readonly property int headerFontPtSize: defaultFontPtSize + 4
    readonly property int titleFontPtSize: defaultFontPtSize + 8

    // Tray window and account popup
    property int trayWindowWidth: variableSize(400)
    property int trayWindowRadius: 10
    property int halfTrayWindowRadius: 5
    property int trayWindowBorderWidth: variableSize(1)
    property int trayWindowHeaderHeight: variableSize(50)
    property int trayHorizontalMargin: 10
    property int trayModalWidth: 380
    property int trayModalHeight: 490
    property int trayAccountPopupWidth: variableSize(300)
    property int trayAccountActionsMenuWidth: variableSize(340)
    property int trayAccountAppsMenuWidth: variableSize(220)
    property int trayNotificationActionsMenuWidth: variableSize(160)
    property int trayAccountPopupRowHeight: variableSize(44)
    property int trayAccountPopupTopPadding: 4
    property int trayAccountPopupActionHeight: variableSize(26)
    property int trayAccountPopupPreviewActionHeight: variableSize(52)
    property int trayAccountPopupDetailedPreviewActionHeight: variableSize(58)
    property int trayAccountPopupCompactSeparatorHeight: variableSize(5)
    property int trayAccountPopupActionVerticalPadding: 8
    property int trayAccountPopupAvatarSize: variableSize(30)
    property int trayAccountPopupHoverMargin: 5
    property int trayAccountPopupAccountHoverVerticalMargin: 4
    property int trayAccountPopupHoverRadius: 5
    property int trayAccountPopupRowPadding: 12
    property int trayAccountPopupRowSpacing: 10
    property real trayAccountPopupRowHoverOpacity: 0.07
    property int trayAccountPopupHoverAnimationDuration: 80
    property int trayAccountPopupPrimaryFontSize: topLinePixelSize
    property int trayAccountPopupSecondaryFontSize: subLinePixelSize
    property int trayAccountPopupChevronFontSize: 18
    property int trayAccountPopupSyncIconSize: 16
    property int filesActionsWidth: 380
    property int filesActionsHeight: 350
    property int trayListItemIconSize: accountAvatarSize
    // The share of a thumbnail kept free for its badge; also centres the sync status icon.
    property real thumbnailImageSizeReduction: 0.2

    // Spacing and buttons
    property int standardSpacing: trayHorizontalMargin
    property int smallSpacing: 5
    property int extraSmallSpacing: 2
    property int extraExtraSmallSpacing: 1
    property int iconButtonWidth: 36
    property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8

    // Wizard
    readonly property int wizardWindowMargin: 24
    readonly property int wizardWindowTopMargin: standardSpacing
    readonly property int wizardFooterButtonHeight: iconButtonWidth
    readonly property int wizardButtonHorizontalPadding: 18
    readonly property int wizardButtonContentSpacing: 6
    readonly property int wizardButtonFontPixelSize: pixelSize + 3
    readonly property int wizardInlineButtonMinimumWidth: 96
    readonly property int wizardChipButtonHeight: variableSize(26)
    readonly property int wizardMenuItemHorizontalPadding: wizardSectionSpacing
    readonly property int wizardFooterSpacing: trayAccountPopupActionVerticalPadding
    readonly property int wizardSectionSpacing: trayAccountPopupRowPadding
    readonly property int wizardDialogMaximumWidth: 420
    readonly property int wizardDialogSpacing: wizardSectionSpacing + extraSmallSpacing
    readonly property int wizardDialogRadius: wizardSectionSpacing
    readonly property int wizardBodyFontPixelSize: pixelSize + extraSmallSpacing
    readonly property int wizardTextInputHorizontalPadding: trayAccountPopupRowPadding
    readonly property int wizardTextInputVerticalPadding: trayAccountPopupActionVerticalPadding
    readonly property int wizardTextInputRadius: mediumRoundedButtonRadius
    readonly property int wizardTextAreaHeight: standardPrimaryButtonHeight + 2 * wizardSectionSpacing
    readonly property int wizardHeaderSpacing: trayAccountPopupActionVerticalPadding
    readonly property int wizardHeaderRowSpacing: trayAccountPopupRowSpacing
    readonly property int wizardHeaderLabelSpacing: extraExtraSmallSpacing
    readonly property int wizardHeaderAvatarSize: trayAccountPopupAvatarSize
    readonly property int wizardHeaderTitleFontPixelSize: pixelSize + trayAccountPopupActionVerticalPadding
    readonly property int wizardHeaderAccountNameFontPixelSize: topLinePixelSize
    readonly property int wizardHeaderAccountServerFontPixelSize: subLinePixelSize
    readonly property int wizardStandaloneWindowMinimumWidth: 520
    readonly property int wizardStandaloneWindowMinimumHeight: 420

    // Dialogs and windows
    readonly property int dialogWidth: 600
    readonly property int accountWizardWidth: 720
    readonly property int compactDialogHeight: 420
    readonly property int accountWizardSyncOptionsHeight: 520
    readonly property int sharingDialogWidth: 720
    readonly property int sharingDialogHeight: 500
    readonly property int sharingDialogWindowMargin: 2 * standardSpacing
    readonly property int sharingDialogPaneHeaderHeight: iconButtonWidth
    readonly property int sharingDialogShareListMaximumHeight: 3 * sharingDialogPaneHeaderHeight
    readonly property int sharingDialogSidebarMinimumWidth: sharingDialogWidth / 4
    readonly property int sharingDialogSidebarPreferredWidth: sharingDialogWidth / 3
    readonly property int sharingDialogSidebarMaximumWidth: sharingDialogWidth / 2
    readonly property int activitiesWindowWidth: 680
    readonly property int activitiesWindowHeight: 700
    readonly property int searchWindowWidth: 640
    readonly property int searchWindowHeight: 670
    readonly property int userStatusWindowWidth: 560
    readonly property int userStatusWindowHeight: 700
    readonly property int userStatusWindowMinimumHeight: 560
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 300
    readonly property int defaultWidthGovernanceLabelsDialog: 400
    readonly property int defaultHeightGovernanceLabelsDialog: 300
    readonly property int minimumWidthGovernanceLabelsDialog: 320

    // Assistant
    readonly property int assistantWindowWidth: searchWindowWidth
    readonly property int assistantWindowHeight: searchWindowHeight
    readonly property int assistantTaskTypeSelectorHeight: 42
    readonly property int assistantConversationPickerLeftPadding: wizardSectionSpacing
    readonly property int assistantConversationPickerRightPadding: standardPrimaryButtonHeight
    readonly property int assistantControlFontPixelSize: pixelSize + 3
    readonly property int assistantPopupPadding: 4
    readonly property int assistantConversationMaximumVisibleItems: 6
    readonly property int assistantExpandedIndicatorRotation: 180
    readonly property real assistantDisabledOpacity: 0.45
    readonly property real assistantMessageMaximumWidthRatio: 0.78
    readonly property int assistantMessageMinimumWidth: 120
    readonly property int assistantMessageTextWidthPadding: wizardWindowMargin
    readonly property int assistantMessageHeightPadding: 26
    readonly property int assistantEmptyStateMaximumWidth: 360

    // Activities, accounts and buttons
    property int minActivityHeight: variableSize(32)
    property int minimumScrollBarWidth: 12
    property int minimumScrollBarThumbSize: 0
    property int currentAccountButtonRadius: 2
    property int normalBorderWidth: 1
    property int thickBorderWidth: 2
    property int veryRoundedButtonRadius: 100
    property int mediumRoundedButtonRadius: 8
    property int slightlyRoundedButtonRadius: 5
    property real hoverOpacity: 0.7
    property url stateOnlineImageSource: Theme.stateOnlineImageSource
    property url stateOfflineImageSource: Theme.stateOfflineImageSource
    property int accountAvatarSize: trayWindowHeaderHeight - 16
    property int accountAvatarStateIndicatorSize: 16
    property int folderStateIndicatorSize: 16
    property int accountLabelWidth: 128
    property int trayFoldersMenuButtonStateIndicatorBottomOffset: 5
    property int activityListButtonWidth: 42
    // What a notification's action button keeps of a long label before the others give way.
    readonly property int activityActionButtonMinimumWidth: 2 * activityListButtonWidth
    property int activityListButtonHeight: 32
    property int activityListButtonIconSize: 18
    property int minimumActivityItemHeight: 24
    property int varloReplyTextFieldPreferredHeight: 34
    property int varloReplyTextFieldPreferredWidth: 250
    property int activityItemActionPrimaryButtonMinWidth: 100
    property int activityItemActionSecondaryButtonMinWidth: 80
    property int callNotificationPrimaryButtonMinWidth: 100
    property int callNotificationPrimaryButtonMinHeight: 40
    property int roundButtonBackgroundVerticalMargins: 10
    property int roundedButtonBackgroundVerticalMargins: 5
    property int userStatusEmojiSize: 8
    property int userStatusAnchorsMargin: 2
    property int accountServerAnchorsMargin: 10
    property int accountLabelsSpacing: 4
    property int accountsServerMargin: 6
    property int accountLabelsAnchorsMargin: 5
    property int accountLabelsLayoutMargin: 12
    property int accountLabelsLayoutTopMargin: 10

    // Unified search
    readonly property int unifiedSearchDetailHeaderHeight: standardPrimaryButtonHeight
    readonly property int unifiedSearchFilterButtonMinimumWidth: 140
    readonly property real unifiedSearchFilterMenuWidthFactor: 1.5
    readonly property int unifiedSearchProviderMenuMaximumVisibleRows: 8
    readonly property int unifiedSearchPeoplePopupHorizontalMargin: standardPrimaryButtonHeight
    readonly property int unifiedSearchPeoplePopupHeight: 340
    readonly property int unifiedSearchPeoplePopupTopMargin: 150
    readonly property int unifiedSearchProviderHeaderHeight: 44
    readonly property int unifiedSearchPartialMatchesHeaderHeight: standardPrimaryButtonHeight
    readonly property int unifiedSearchPagingRowHeight: unifiedSearchProviderHeaderHeight
    readonly property int unifiedSearchLoadingPlaceholderCount: 3
    readonly property real unifiedSearchLoadingPlaceholderInitialWidthRatio: 0.72
    readonly property real unifiedSearchLoadingPlaceholderWidthStep: 0.07
    readonly property real unifiedSearchLoadingPlaceholderOpacity: 0.55
    readonly property real unifiedSearchPartialMatchOpacity: 0.72
    readonly property int unifiedSearchItemHeight: Math.max(44, 2 * unifiedSearchResultTitleFontSize
                                                                + unifiedSearchResultTextSpacing + 8)
    readonly property int unifiedSearchResultTextLeftMargin: 18
    readonly property int unifiedSearchResultTextRightMargin: 16
    readonly property real unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    readonly property real unifiedSearchResultSmallIconWidth: trayListItemIconSize
                                                              * (1 - 2 * thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultIconLeftMargin: 12
    readonly property int unifiedSearchResultTitleFontSize: pixelSize + extraSmallSpacing
    readonly property int unifiedSearchResultSublineFontSize: unifiedSearchResultTitleFontSize
    readonly property int unifiedSearchResultTextSpacing: extraSmallSpacing
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property int unifiedSearchInputContainerHeight: 40
    readonly property int unifiedSearchInputIconSize: 24
    readonly property int unifiedSearchInputHorizontalPadding: 8
    readonly property int unifiedSearchInputControlInset: 4
    readonly property real unifiedSearchPlaceholderViewTitleFontPixelSize: pixelSize * 1.25
    readonly property real unifiedSearchPlaceholderViewSublineFontPixelSize: subLinePixelSize * 1.25

    // Radio buttons
    readonly property int radioButtonCustomMarginLeftInner: 4
    readonly property int radioButtonCustomMarginLeftOuter: 5
    readonly property int radioButtonCustomRadius: 9
    readonly property int radioButtonIndicatorSize: 16

    // Tray folder list and animations
    readonly property real trayFolderListButtonWidthScaleFactor: 1.75
    readonly property real trayFolderStatusIndicatorMouseHoverOpacityFactor: 0.2
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // Sync progress and the new-activities button
    property int progressBarPreferredHeight: 9
    property int progressBarWidth: 100
    property int progressBarBackgroundHeight: 8
    property int progressBarContentHeight: 8
    property int progressBarRadius: 4
    property int progressBarContentBorderWidth: 1
    property int progressBarBackgroundBorderWidth: 1
    property int newActivitiesButtonWidth: 150
    property int newActivitiesButtonHeight: 40
    property real newActivitiesBgNormalOpacity: 0.8
    property real newActivitiesBgHoverOpacity: 1.0
    property int newActivityButtonDisappearTimeout: 5000
    property int newActivityButtonDisappearFadeTimeout: 250
    property int activityListScrollToTopTimerInterval: 50
    property int activityListScrollToTopVelocity: 10000
}
