/*
 * Gives the program and its QML views one shared object to ask for branded texts, switches, images
 * and colours, reached through instance(). Nearly all of it is const getters; the few settings
 * that change at run time have a setter and a changed signal, which lets QML bindings follow them.
 * A property marked CONSTANT has no such signal, so its getter has to give the same answer for as
 * long as the object lives. Const getters can still keep an icon cache and palette bookkeeping
 * here, because those fields are mutable.
 */
#pragma once

#include "parvellsynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QLoggingCategory>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

// A forward declaration is enough, since the class appears below only as a pointer.
class QPaintDevice;

namespace HKV {

// Exported so that code outside the library can log under this category; the matching definition
// must exist exactly once, in a source file.
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcTheme)

// The process-wide branding object: every name, address, switch, icon and colour a branded build
// may change is asked of it. Status arguments take the numbers of SyncResult::Status.
class PARVELLSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(
            QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY
                       forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically
                       NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor NOTIFY darkModeChanged)
    Q_PROPERTY(bool wizardHideSelfHostButton READ wizardHideSelfHostButton CONSTANT)
    Q_PROPERTY(bool wizardHideSignupButton READ wizardHideSignupButton CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    // The argument of customMedia(). The numbers are written out, so a new entry must take an
    // unused value and leave the present ones alone.
    enum CustomMediaType {
        qMSetupTop = 0,
        qMSetupSide = 1,
        qMSetupBottom = 2,
        qMSetupResultTop = 3,
    };
    // Registers the names and values with the meta-object system, which makes them usable from QML
    // and readable in debug output. UserIDType below has no such registration and is known to C++
    // alone.
    Q_ENUM(CustomMediaType)

    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail,
        UserIDCustom,
    };

    // The constructor is protected, so outside code gets its Theme here. HttpCredentials
    // dereferences the result unchecked and names its keychain service after appName(); a changed
    // name would make it look for stored passwords under another service.
    static Theme *instance();
    ~Theme() override;

    // Names, versions and texts
    QString appName() const;
    QString appNameGUI() const;
    bool isBranded() const;
    QString version() const;
    QString versionSuffix() const;
    QString configFileName() const;
    // Reverse-domain identifier naming the desktop file and the installed icon.
    QString appIdentifier() const;
    QString developerStringInfo() const;
    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;
    QString statusHeaderText(int status) const;
    // The fixed subject entries of the signing request for an end-to-end encryption key: the
    // maker's seat and organisation.
    QString e2eeCsrCountry() const;
    QString e2eeCsrState() const;
    QString e2eeCsrLocality() const;
    QString e2eeCsrOrganisation() const;

    // Addresses
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    QUrl wizardSignupUrl() const;
    // Static, so it works without the shared object; the argument stays untouched and the result
    // is returned as a new URL.
    static QUrl signupUrlForBranding(const QString &url);
    QString overrideServerUrl() const;

    // Feature switches and wizard options
    bool singleSyncFolder() const;
    bool multiAccount() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool forbidBadSSL() const;
    bool enableStaplingOCSP() const;
    bool forceSystemNetworkProxy() const;
    QString forceConfigAuthType() const;
    bool displayLegacyImportDialog() const;
    qint64 newBigFolderSizeLimit() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardHideSelfHostButton() const;
    bool wizardHideSignupButton() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    UserIDType userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    // The one getter a subclass can replace. The others are not virtual, so a redefinition in a
    // subclass would be ignored by callers that hold a Theme pointer.
    virtual QString wizardUrlHint() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    QString defaultClientFolder() const;
    bool showVirtualFilesOption() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool disableVirtualFilesSyncFolder() const;

    // Run-time settings
    bool forceOverrideServerUrl() const;
    bool multipleOverrideServers() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    // Takes no value, unlike the setters below, and no change signal is declared for
    // multipleOverrideServers(): code that keeps an earlier answer must ask again after this call.
    void updateMultipleOverrideServers();

    // Not const, so it cannot be called through a const Theme. The QVariant lets one call return
    // different kinds of media, and the caller has to check which type it holds.
    QVariant customMedia(CustomMediaType type);

    // Icons and images
    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    QIcon applicationIcon() const;
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    static bool isHidpi(QPaintDevice *device = nullptr);
    // The two overloads differ in their second argument: a paint device here, a background colour
    // below. The device may be left out in both, which passes nullptr.
    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor,
                                 QPaintDevice *device = nullptr);
    QString systrayIconFlavor(bool mono) const;
    void setSystrayUseMonoIcons(bool mono);
    bool systrayUseMonoIcons() const;
    bool monoIconsAvailable() const;

    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;
    QUrl offline() const;
    QUrl ok() const;
    QUrl error() const;
    QUrl sync() const;
    QUrl pause() const;
    QUrl warning() const;

    // A plain int keeps the SyncResult header out of this one, but the compiler then accepts any
    // number, so callers must pass a real status value.
    QIcon syncStateIcon(int status, bool sysTray = false) const;
    QIcon folderStateIcon(int status) const;
    // The property of the same name reads this without an argument, so QML gets the icon for
    // sysTray = false; the tray variant can be had from C++ alone.
    QIcon folderOfflineIcon(bool sysTray = false) const;

    // Wizard images and colours
    QColor wizardHeaderTitleColor() const;
    // Its property is notified by darkModeChanged while the title colour's is CONSTANT: this
    // answer may change with the mode, the title colour's may not.
    QColor wizardHeaderBackgroundColor() const;
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;

    // Colours
    static QColor defaultColor();
    QColor destructiveActionTextColor() const;
    // Q_INVOKABLE lets QML call this and isDarkColor() as methods of the object although both are
    // static.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor settingsPanelColor(const QPalette &palette);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    // Takes no background, so it suits callers that have none at hand; a caller that paints on a
    // colour of its own should pass that colour to the overload above.
    static QColor getBackgroundAwareLinkColor();
    // Works on the caller's string in place and returns nothing; pass a copy if the original text
    // is still needed. The two background-aware variants below do the same.
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QIcon createColorAwareIcon(const QString &svgPath, const QPalette &palette);
    // Without a palette argument the result can't follow a widget's own palette; use the overload
    // above for a widget that has one.
    static QIcon createColorAwareIcon(const QString &svgPath);
    static QPixmap createColorAwarePixmap(const QString &imagePath, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &imagePath);

    // Dark mode and palette
    bool darkMode() const;
    // Const, so that const getters can call it; _paletteWatched is mutable for the same reason.
    void connectToPaletteSignal() const;
    // A map of names to values, because QML can look up entries in a QVariantMap directly. It is
    // read again on systemPaletteChanged.
    QVariantMap systemPalette() const;

public Q_SLOTS:
    // This and the next three slots are also the WRITE functions of their properties, so an
    // assignment in QML ends up here. Bindings refresh only when the matching changed signal is
    // emitted.
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

Q_SIGNALS:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    // Two properties depend on this signal, darkMode and wizardHeaderBackgroundColor; leaving it
    // out after a mode change would leave both stale in QML.
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    // Protected rather than private, so a branded subclass can still be built on this class.
    Theme();
    // Sees the events of objects on which this one was installed as event filter. By Qt's rule,
    // returning true stops an event from reaching its target.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // There is to be one Theme in the process, so a copy with its own cache and settings is ruled
    // out at compile time.
    Q_DISABLE_COPY_MOVE(Theme)

    QUrl imagePathToUrl(const QString &imagePath) const;

    // Shared by the whole process and not tied to any one object; being static, it needs a
    // definition in a source file.
    static Theme *_instance;
    bool _mono = false;
    QString _overrideServerUrl;
    // The switches start as false through these initialisers, so they have a defined value before
    // the constructor's body runs.
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Mutable because the icon getters are const. The key is a single string, so everything that
    // makes two icons differ has to be part of it, or one would be returned for the other.
    mutable QHash<QString, QIcon> _iconCache;
    // Last dark-mode answer, so palette changes that keep the mode stay quiet.
    mutable bool _lastDarkMode = false;
    // Starts as false, so a new object counts as not yet watching the palette.
    mutable bool _paletteWatched = false;
};

} // namespace HKV
