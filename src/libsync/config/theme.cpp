/*
 * Supplies the client's names, links, option defaults, status texts, icons and colours through one
 * shared Theme object. Image lookups build resource paths from a flavour folder (colored, white or
 * black), and the icon set chosen at build time decides between SVG and PNG files. Light or dark
 * choices go through isDarkColor(), applied to the application palette or to a colour the caller
 * passes. An event filter on the application object turns palette changes into darkModeChanged().
 * The setters store the new value before they emit, so slots read the current state.
 */
#include "theme.h"

#include "brackwindtheme.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "parvellversion.h"
#include "plugin.h"
#include "utility.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QTextStream>

#ifndef PARVELL_GIT_SHA1
// Used when the build passes no revision, so that the about texts and the version output still
// compile.
#define PARVELL_GIT_SHA1 "0000000000000000000000000000000000000000"
#endif
#ifndef PARVELL_ICON_SET
// Only "SVG", in any letter case, selects vector files; any other value switches the lookups to
// PNG files.
#define PARVELL_ICON_SET "SVG"
#endif

namespace HKV {

// The third argument makes info the lowest level logged by default, so the qCDebug output in
// updateMultipleOverrideServers() stays silent until a logging rule enables it.
Q_LOGGING_CATEGORY(lcTheme, "brackwind.gui.theme", QtInfoMsg)

namespace {

// Branding values of this build; the host names are our own neutral ones.
const auto appNameC = QStringLiteral("Parvell");
// Compared with appNameGUI() in isBranded(), which in turn changes the tray flavour in
// themeImagePath() and the wizard logo.
const auto unbrandedAppNameC = QStringLiteral("Brackwind");
const auto appIdentifierC = QStringLiteral("example.parvell.Parvell");
const auto helpUrlC = QStringLiteral("https://docs.parvell.example/desktop/");
const auto updateCheckUrlC = QStringLiteral("https://updates.parvell.example/client/");
const auto signupUrlC = QStringLiteral("https://www.parvell.example/sign-up/?flow=V3");
const auto commitUrlPrefixC = QStringLiteral("https://code.parvell.example/parvell/desktop/commit/");
const auto supplierC = QStringLiteral("the Parvell project");
// "ZZ" is a country code left for private use.
const auto csrCountryC = QStringLiteral("ZZ");
const auto csrStateC = QStringLiteral("Example State");
const auto csrLocalityC = QStringLiteral("Example City");
const auto csrOrganisationC = QStringLiteral("Parvell");

// The leading ":" marks a Qt resource path; imagePathToUrl() depends on it to choose the qrc
// scheme.
const auto themePrefixC = QStringLiteral(":/client/theme/");
// Serves both as a flavour value and as the folder name under the theme prefix.
const auto coloredC = QStringLiteral("colored");

bool svgIconSet()
{
    return QStringLiteral(PARVELL_ICON_SET).toUpper() == QLatin1String("SVG");
}

// SVG images are rendered for each size listed, so a few are enough. In PNG mode the sizes are
// parts of file names, and themeIcon() skips those that have no file.
QList<int> iconSizes()
{
    if (svgIconSet())
        return {16, 32, 64, 128, 256};
    return {16, 22, 32, 48, 64, 128, 256, 512, 1024};
}

QImage renderSvg(QSvgRenderer &renderer, int size)
{
    // A new QImage holds undefined pixels, so it must be cleared to transparent before drawing or
    // the icon would show garbage around its shape.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Ubuntu's panel shows its icons light grey: the white parts of ours take that grey.
void recolorForUbuntu(QPixmap &pixmap)
{
    // MaskOutColor makes the pixels that match white the opaque ones, so the clip region covers
    // exactly those. Only pure white matches; blended edge pixels keep their colour.
    const QRegion white(pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor));
    QPainter painter(&pixmap);
    painter.setClipRegion(white);
    painter.fillRect(pixmap.rect(), QColor(223, 219, 210));
}

// Console programs and tests have no GUI application, whose palette would not exist.
QPalette applicationPalette()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QPalette();
    return QGuiApplication::palette();
}

} // namespace

Theme *Theme::_instance = nullptr;

// Creates the object on the first call and returns that same one afterwards. The mono flag is set
// directly rather than through setSystrayUseMonoIcons(), so creation emits no signal.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new BrackwindTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
{
    // Records the starting state that eventFilter() compares with. Without a GUI application this
    // is judged from a default palette.
    _lastDarkMode = isDarkColor(applicationPalette().color(QPalette::Window));
    // Does nothing if the GUI application does not exist yet; darkMode() tries again on each call.
    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
}

Theme::~Theme() = default;

QString Theme::appName() const
{
    return appNameC;
}

QString Theme::appNameGUI() const
{
    return appNameC;
}

// True for any display name other than the unbranded one. With the name returned by appNameGUI()
// here, "Parvell" against "Brackwind", the result is true.
bool Theme::isBranded() const
{
    return appNameGUI() != unbrandedAppNameC;
}

QString Theme::version() const
{
    return QStringLiteral(PARVELL_VERSION_STRING);
}

QString Theme::versionSuffix() const
{
    return {};
}

// Derived from appName(), giving "Parvell.cfg". Changing the application name therefore also
// changes which settings file is named here, and the folder name from defaultClientFolder().
QString Theme::configFileName() const
{
    return appName() + QStringLiteral(".cfg");
}

QString Theme::appIdentifier() const
{
    return appIdentifierC;
}

QString Theme::developerStringInfo() const
{
    return tr("%1 Desktop Client Version %2", "%1 is application name. %2 is the human version string.")
            .arg(appNameGUI(), version());
}

QString Theme::e2eeCsrCountry() const
{
    return csrCountryC;
}

QString Theme::e2eeCsrState() const
{
    return csrStateC;
}

QString Theme::e2eeCsrLocality() const
{
    return csrLocalityC;
}

QString Theme::e2eeCsrOrganisation() const
{
    return csrOrganisationC;
}

QString Theme::about() const
{
    return developerStringInfo();
}

// Each arg() call is applied to its own fragment before the pieces are joined, so a percent sign
// in one part cannot be taken for a placeholder of another.
QString Theme::aboutInfo() const
{
    return developerStringInfo()
            + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()))
            + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(supplierC) + gitSHA1();
}

QString Theme::gitSHA1() const
{
    const auto sha1 = QStringLiteral(PARVELL_GIT_SHA1);
    // The context string is the key under which translations are looked up, so changing it or the
    // text loses the existing translations. Passing all six values in a single arg() call replaces
    // them in one pass, so inserted text is not searched for placeholders again.
    return QCoreApplication::translate("brackwindTheme::aboutInfo()",
                                       "<p><small>Built from Git revision <a href=\"%1\">%2</a>"
                                       " on %3, %4 using Qt %5, %6</small></p>")
            .arg(commitUrlPrefixC + sha1, sha1.left(6), QStringLiteral(__DATE__), QStringLiteral(__TIME__),
                 QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

// Builds plain, untranslated lines, in contrast to the HTML fragments of the about texts. It
// reports both the Qt version in use at run time and the one compiled against, since the two can
// differ.
QString Theme::versionSwitchOutput() const
{
    QString help;
    QTextStream stream(&help);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << PARVELL_GIT_SHA1 << '\n';
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    if (!QGuiApplication::platformName().isEmpty())
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    stream.flush();
    return help;
}

// The numbers are the same status codes that syncStateIcon() and folderStateIcon() map to images,
// so a new code has to be added in all three. A code outside 0 to 9 gives an empty string here.
QString Theme::statusHeaderText(int status) const
{
    switch (status) {
    case 0:
        return QCoreApplication::translate("theme", "Sync status is unknown");
    case 1:
        return QCoreApplication::translate("theme", "Waiting to start syncing");
    case 2:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case 3:
        return QCoreApplication::translate("theme", "Sync is running");
    case 4:
        return QCoreApplication::translate("theme", "Stopping sync");
    case 5:
        return QCoreApplication::translate("theme", "Sync was successful");
    case 6:
        return QCoreApplication::translate("theme", "Sync was successful but some files were ignored");
    case 7:
        return QCoreApplication::translate("theme", "Error occurred during sync");
    case 8:
        return QCoreApplication::translate("theme", "Error occurred during setup");
    case 9:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    return {};
}

QString Theme::helpUrl() const
{
    return helpUrlC;
}

QString Theme::conflictHelpUrl() const
{
    const auto base = helpUrl();
    // Without a help address there is no page to link to, so the result stays empty instead of
    // becoming a bare "conflicts.html" path.
    if (base.isEmpty())
        return {};
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return updateCheckUrlC;
}

// The empty string is not a valid URL, so signupUrlForBranding() returns its built-in fallback.
QUrl Theme::wizardSignupUrl() const
{
    return signupUrlForBranding(QString());
}

// Accepts a branding address only if it is an absolute web URL with a host, and otherwise returns
// the built-in sign-up page. Callers thus get a usable URL for any input, including an empty one.
QUrl Theme::signupUrlForBranding(const QString &url)
{
    const QUrl fallback(signupUrlC);
    // Surrounding white space rejects the value outright; it is not trimmed and then used.
    if (url != url.trimmed())
        return fallback;
    const QUrl candidate(url, QUrl::StrictMode);
    // Text without a scheme can still parse as a valid relative URL, which is why the host is
    // tested separately. The "@" test looks at the authority only: "user@host" is refused, while
    // an "@" in the path is allowed.
    if (!candidate.isValid() || candidate.host(QUrl::FullyDecoded).isEmpty()
        || candidate.authority().contains(QLatin1Char('@')))
        return fallback;
    // QUrl lower-cases the scheme when parsing, so "HTTPS" passes this comparison too.
    if (candidate.scheme() != QLatin1String("http") && candidate.scheme() != QLatin1String("https"))
        return fallback;
    return candidate;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

QString Theme::forceConfigAuthType() const
{
    return {};
}

bool Theme::displayLegacyImportDialog() const
{
    return true;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardHideSelfHostButton() const
{
    return true;
}

bool Theme::wizardHideSignupButton() const
{
    return true;
}

// Reads the setting through a new ConfigFile on each call instead of keeping a copy in this class.
bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return ConfigFile().wizardSelectiveSyncDefaultNothing();
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::customUserID() const
{
    return {};
}

QString Theme::userIDHint() const
{
    return {};
}

QString Theme::wizardUrlHint() const
{
    return {};
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

// The option appears for the two modes named here, or for any mode once experimental options are
// switched on in the settings.
bool Theme::showVirtualFilesOption() const
{
    const auto mode = bestAvailableVfsMode();
    return ConfigFile().showExperimentalOptions() || mode == Vfs::WindowsCfApi || mode == Vfs::Drasnel;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

// Takes either a single address or a JSON array of addresses. One leading and one trailing double
// quote are removed, each independently, so a value that arrives wrapped in quotes compares equal
// to the bare one.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    auto url = overrideServerUrl;
    if (url.startsWith(QLatin1Char('"')))
        url.remove(0, 1);
    if (url.endsWith(QLatin1Char('"')))
        url.chop(1);
    // Compared after the quotes are gone; otherwise setting the same quoted value again would emit
    // a needless change signal.
    if (url == _overrideServerUrl)
        return;
    _overrideServerUrl = url;
    // Must run after the new value is stored, because it parses the member, and before the signal,
    // so that slots see a matching multipleOverrideServers().
    updateMultipleOverrideServers();
    Q_EMIT overrideServerUrlChanged();
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (forceOverride == _forceOverrideServerUrl)
        return;
    _forceOverrideServerUrl = forceOverride;
    Q_EMIT forceOverrideServerUrlChanged();
}

void Theme::setVfsEnabled(bool enabled)
{
    if (enabled == _isVfsEnabled)
        return;
    _isVfsEnabled = enabled;
    Q_EMIT vfsEnabledChanged();
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (startLoginFlowAuto == _startLoginFlowAutomatically)
        return;
    _startLoginFlowAutomatically = startLoginFlowAuto;
    Q_EMIT startLoginFlowAutomaticallyChanged();
}

// Derives the flag from the stored text: a JSON array with at least one entry gives true. A plain
// address is not JSON, so the parse fails, the document is null and the flag becomes false; that
// failure is the normal case for a single server. An empty array also gives false.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        qCDebug(lcTheme) << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << parseError.error
                         << parseError.errorString();
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

// Has three outcomes: an invalid QVariant if the file does not exist, the media name as a string
// if it exists but cannot be loaded as an image, and the pixmap otherwise. Callers have to check
// the type they receive.
QVariant Theme::customMedia(CustomMediaType type)
{
    QString name;
    switch (type) {
    case qMSetupTop:
        name = QStringLiteral("qMSetupTop");
        break;
    case qMSetupSide:
        name = QStringLiteral("qMSetupSide");
        break;
    case qMSetupBottom:
        name = QStringLiteral("qMSetupBottom");
        break;
    case qMSetupResultTop:
        name = QStringLiteral("qMSetupResultTop");
        break;
    }
    const QString path = themePrefixC + QStringLiteral("colored/%1.png").arg(name);
    if (!QFile::exists(path))
        return {};
    const QPixmap pixmap(path);
    if (pixmap.isNull())
        return name;
    return pixmap;
}

// Icons and images

QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const auto flavor = sysTray ? systrayIconFlavor(_mono) : coloredC;
    // The flavour is part of the key, so switching between mono and coloured tray icons needs no
    // cache flush. The reference points at the cache entry itself, so filling it below is what
    // stores the icon. If nothing loads, the entry stays null and the next call searches again.
    auto &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull())
        return cached;

    // An icon of this name in the desktop's own theme wins over the built-in one, whatever the
    // flavour.
    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }

    const bool ubuntu = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    const bool svg = svgIconSet();
    // Loaded once outside the loop and then rendered at every size, so the SVG is parsed a single
    // time.
    QSvgRenderer renderer;
    if (svg)
        renderer.load(themePrefixC + QStringLiteral("%1/%2.svg").arg(flavor, name));
    for (const int size : iconSizes()) {
        QPixmap pixmap = svg ? QPixmap::fromImage(renderSvg(renderer, size))
                             : QPixmap(themePrefixC + QStringLiteral("%1/%2-%3.png").arg(flavor, name).arg(size));
        // In PNG mode a size without a file gives a null pixmap; it is skipped and QIcon picks
        // from the sizes that remain.
        if (pixmap.isNull())
            continue;
        if (ubuntu)
            recolorForUbuntu(pixmap);
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

// Returns a path without loading anything. In PNG mode, "state-offline" with size 16 gives
// "colored/state-offline-16.png" under the theme prefix; a size below 1 leaves out the suffix.
// With the SVG set the size is ignored.
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    // Unlike in themeIcon(), a branded client gets the coloured image here even for the tray.
    const auto flavor = (!isBranded() && sysTray) ? systrayIconFlavor(_mono) : coloredC;
    const bool svg = svgIconSet();
    const QString base = (svg || size < 1) ? themePrefixC + QStringLiteral("%1/%2").arg(flavor, name)
                                           : themePrefixC + QStringLiteral("%1/%2-%3").arg(flavor, name).arg(size);
    const QString svgPath = base + QStringLiteral(".svg");
    if (svg)
        return svgPath;
    const QString pngPath = base + QStringLiteral(".png");
    // If the PNG is missing, the SVG path with the same base name is returned, and its existence
    // is not checked.
    return QFile::exists(pngPath) ? pngPath : svgPath;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(appIdentifier() + QStringLiteral("-icon"));
}

QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString path = themePrefixC + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(QPixmap(path));
}

// With a device, its own pixel ratio decides. With null, the primary screen does, and having no
// screen counts as normal density.
bool Theme::isHidpi(QPaintDevice *device)
{
    if (device)
        return device->devicePixelRatioF() > 1;
    const auto screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    if (!isHidpi(device))
        return fileName;
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fileName;
    const QString candidate = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
    return QFile::exists(candidate) ? candidate : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device)
{
    // The folder names the colour of the artwork, not of the background, so a dark background
    // takes "white/".
    const auto flavor = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefixC + flavor + iconName, device);
}

// The folder again names the artwork: a dark tray gets the white icons, a light one the black.
QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono)
        return coloredC;
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

// Emits on every call, even if the value is unchanged, unlike the setters above that return early.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

bool Theme::monoIconsAvailable() const
{
    return QDir(themePrefixC + QStringLiteral("%1/").arg(instance()->systrayIconFlavor(true))).exists();
}

// QML-style URLs need the qrc scheme for resources: ":/client/theme/x.svg" loses its colon and
// becomes "qrc:/client/theme/x.svg". Any other path is treated as a local file.
QUrl Theme::imagePathToUrl(const QString &imagePath) const
{
    if (!imagePath.startsWith(QLatin1Char(':')))
        return QUrl::fromLocalFile(imagePath);
    QUrl url;
    url.setScheme(QStringLiteral("qrc"));
    url.setPath(imagePath.mid(1));
    return url;
}

QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

QUrl Theme::statusBusyImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), 16));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::offline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("offline")));
}

QUrl Theme::ok() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("ok")));
}

QUrl Theme::error() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("error")));
}

QUrl Theme::sync() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("sync")));
}

QUrl Theme::pause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("pause")));
}

QUrl Theme::warning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("warning")));
}

// Maps the codes of statusHeaderText() to "state-" images. Codes 7 and 8, like any unknown number,
// fall to the error icon.
QIcon Theme::syncStateIcon(int status, bool sysTray) const
{
    QString name;
    switch (status) {
    case 0:
    case 6:
        name = QStringLiteral("state-warning");
        break;
    case 1:
    case 3:
        name = QStringLiteral("state-sync");
        break;
    case 2:
    case 5:
        name = QStringLiteral("state-ok");
        break;
    case 4:
    case 9:
        name = QStringLiteral("state-pause");
        break;
    default:
        name = QStringLiteral("state-error");
        break;
    }
    return themeIcon(name, sysTray);
}

// Groups the codes as syncStateIcon() does but uses the image names without the "state-" prefix,
// and shows code 8, an error during setup, as offline.
QIcon Theme::folderStateIcon(int status) const
{
    QString name;
    switch (status) {
    case 0:
    case 6:
        name = QStringLiteral("warning");
        break;
    case 1:
    case 3:
        name = QStringLiteral("sync");
        break;
    case 2:
    case 5:
        name = QStringLiteral("ok");
        break;
    case 4:
    case 9:
        name = QStringLiteral("pause");
        break;
    case 8:
        name = QStringLiteral("offline");
        break;
    default:
        name = QStringLiteral("error");
        break;
    }
    return themeIcon(name);
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// Wizard images and colours

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return darkMode() ? QColor(QStringLiteral("#B2C5FF")) : QColor(QStringLiteral("#0b57d0"));
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded())
        return QPixmap(hidpiFileName(themePrefixC + QStringLiteral("colored/wizard-brackwind.png")));
    const QString base = themePrefixC + QStringLiteral("colored/wizard_logo");
    if (!svgIconSet())
        return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
    // The logo may fill a box twice as wide as high, 200 by 100, or 400 by 200 on a dense display.
    // actualSize() then reduces that to what the icon can provide.
    const int s = isHidpi() ? 200 : 100;
    const QIcon icon(base + QStringLiteral(".svg"));
    return icon.pixmap(icon.actualSize(QSize(2 * s, s)));
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QString base = themePrefixC + QStringLiteral("colored/wizard_logo");
    if (!svgIconSet())
        return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
    const QIcon icon(base + QStringLiteral(".svg"));
    return icon.pixmap(icon.actualSize(QSize(128, 64)));
}

// Paints a plain strip in the header background colour; an invalid colour gives a null pixmap.
QPixmap Theme::wizardHeaderBanner() const
{
    const auto color = wizardHeaderBackgroundColor();
    if (!color.isValid())
        return {};
    QSize size(750, 78);
    if (const auto screen = QGuiApplication::primaryScreen()) {
        // 96 dots per inch is the base. At 144 the ratio is 1.5 and the strip grows from 750 by 78
        // to 1125 by 117; lower densities do not shrink it.
        const auto ratio = screen->logicalDotsPerInch() / 96.0;
        if (ratio > 1)
            size *= ratio;
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0b57d0"));
}

QColor Theme::destructiveActionTextColor() const
{
    return darkMode() ? QColor(255, 218, 214) : QColor(186, 26, 26);
}

// Returns 0 for white and 1 for black, weighting green most because the eye is most sensitive to
// it. For #0b57d0 the weighted sum is about 78.1, so the darkness is 1 - 78.1 / 255, about 0.69.
double Theme::getColorDarkness(const QColor &color)
{
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

// The comparison is strict, so a colour at exactly 0.5 counts as light.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

// Finds a panel colour that stands out from the window. The palette's Light role is used if its
// grey value differs from the window's by more than 7; otherwise the window colour is moved
// slightly towards the text colour.
QColor Theme::settingsPanelColor(const QPalette &palette)
{
    const auto light = palette.color(QPalette::Light);
    const auto window = palette.color(QPalette::Window);
    if (qAbs(qGray(light.rgb()) - qGray(window.rgb())) > 7)
        return light;
    const auto text = palette.color(QPalette::WindowText);
    // With a white window, white Light role and black text, each channel becomes 0.97, or about
    // 247 of 255. Dark windows take twice the share of text colour.
    const double factor = isDarkColor(window) ? 0.06 : 0.03;
    const auto blend = [factor](float from, float to) { return from * (1 - factor) + to * factor; };
    return QColor::fromRgbF(blend(window.redF(), text.redF()), blend(window.greenF(), text.greenF()),
                            blend(window.blueF(), text.blueF()), 1);
}

// Dark backgrounds get a fixed light blue; on others the palette's own link colour is used.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? QColor(97, 147, 220) : applicationPalette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(applicationPalette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches the style that this function writes itself, so a string can
    // be recoloured again after a theme change without piling up attributes. Links with other
    // attributes ahead of href are left as they are.
    static const QRegularExpression linkRe(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkRe, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, applicationPalette().color(QPalette::Base));
}

// Renders the SVG once at 64 pixels and derives a colour-inverted copy, which keeps the
// transparency. The choice below assumes dark artwork: the plain image for light backgrounds, the
// inverted one for dark.
QIcon Theme::createColorAwareIcon(const QString &svgPath, const QPalette &palette)
{
    QSvgRenderer renderer(svgPath);
    const auto plain = renderSvg(renderer, 64);
    auto inverted = plain;
    inverted.invertPixels(QImage::InvertRgb);

    const auto normal = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    // The highlight is judged by its text colour: dark highlighted text implies a light highlight,
    // so the plain image fits there.
    const auto selected = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);
    QIcon icon;
    // Every mode gets an explicit pixmap, so Qt does not generate its own greyed version for
    // disabled items. The On state carries the image meant for highlighted items.
    for (const auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled}) {
        icon.addPixmap(normal, mode, QIcon::Off);
        icon.addPixmap(selected, mode, QIcon::On);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &svgPath)
{
    return createColorAwareIcon(svgPath, applicationPalette());
}

// Inverts the image for a dark Base colour, but keeps the size of the file instead of rendering at
// a fixed one.
QPixmap Theme::createColorAwarePixmap(const QString &imagePath, const QPalette &palette)
{
    QImage image(imagePath);
    if (isDarkColor(palette.color(QPalette::Base)))
        image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &imagePath)
{
    return createColorAwarePixmap(imagePath, applicationPalette());
}

// Dark mode and palette

bool Theme::darkMode() const
{
    // The theme may have been created before the GUI application, in which case the constructor
    // could not install the filter; this call catches up.
    connectToPaletteSignal();
    // Qt 6.4 reports no colour scheme, so the palette's window colour decides.
    return isDarkColor(applicationPalette().color(QPalette::Window));
}

// Installs the event filter at most once, and only when a GUI application exists. It is const
// because darkMode() calls it, hence the const_cast for the filter object.
void Theme::connectToPaletteSignal() const
{
    if (_paletteWatched || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    _paletteWatched = true;
    QCoreApplication::instance()->installEventFilter(const_cast<Theme *>(this));
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object also sees events sent to other objects, so the receiver
    // is checked as well as the type.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        const bool dark = isDarkColor(applicationPalette().color(QPalette::Window));
        // A change from one dark palette to another does not emit; only crossing between light and
        // dark does.
        if (dark != _lastDarkMode) {
            _lastDarkMode = dark;
            Q_EMIT darkModeChanged();
        }
    }
    // The base class result is passed on, so the palette event still reaches the application.
    return QObject::eventFilter(watched, event);
}

// Gives the palette as a map of names to colours, for callers that look colours up by key;
// renaming a key breaks those lookups. The values come from the Active group and are a snapshot,
// so they have to be fetched again after a palette change.
QVariantMap Theme::systemPalette() const
{
    const auto palette = applicationPalette();
    const auto color = [&palette](QPalette::ColorRole role) { return palette.color(QPalette::Active, role); };
    return {
            {QStringLiteral("base"), color(QPalette::Base)},
            {QStringLiteral("alternateBase"), color(QPalette::AlternateBase)},
            {QStringLiteral("text"), color(QPalette::Text)},
            {QStringLiteral("toolTipBase"), color(QPalette::ToolTipBase)},
            {QStringLiteral("toolTipText"), color(QPalette::ToolTipText)},
            {QStringLiteral("brightText"), color(QPalette::BrightText)},
            {QStringLiteral("buttonText"), color(QPalette::ButtonText)},
            {QStringLiteral("button"), color(QPalette::Button)},
            {QStringLiteral("highlightedText"), color(QPalette::HighlightedText)},
            {QStringLiteral("placeholderText"), color(QPalette::PlaceholderText)},
            {QStringLiteral("windowText"), color(QPalette::WindowText)},
            {QStringLiteral("window"), color(QPalette::Window)},
            {QStringLiteral("dark"), color(QPalette::Dark)},
            {QStringLiteral("highlight"), color(QPalette::Highlight)},
            {QStringLiteral("light"), color(QPalette::Light)},
            {QStringLiteral("link"), color(QPalette::Link)},
            {QStringLiteral("midlight"), color(QPalette::Midlight)},
            {QStringLiteral("mid"), color(QPalette::Mid)},
            {QStringLiteral("linkVisited"), color(QPalette::LinkVisited)},
            {QStringLiteral("shadow"), color(QPalette::Shadow)},
    };
}

// Only writes a log line; darkModeChanged() is emitted by eventFilter(), not from here.
void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
}

} // namespace HKV
