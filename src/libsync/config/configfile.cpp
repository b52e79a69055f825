/*
 * Reads and writes the client's settings file and works out the value that applies. Plain settings
 * go through userValue() and setUserValue(); getValue() lets the system-wide file fill in where
 * the user's has no entry; settings that an administrator or the server can manage go through
 * getConfig(), setConfig() and resolveSetting(). Each access opens the file through a short-lived
 * QSettings, so ConfigFile objects hold no values and share only the static configuration folder.
 * Passwords are kept in the keychain, and plain-text copies still found in the file are moved
 * there when read.
 */
#include "configfile.h"

#include "asserts.h"
#include "desktopintegration.h"
#include "excludedfiles.h"
#include "keychainchunk.h"
#include "migration.h"
#include "systemconfig_p.h"
#include "theme.h"
#include "updatechannel.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMutex>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

using namespace std::chrono_literals;

namespace HKV {

Q_LOGGING_CATEGORY(lcConfigFile, "brackwind.sync.configfile", QtInfoMsg)

namespace {

// Also what a stored interval below the minimum turns into; see remotePollInterval().
constexpr auto defaultRemotePollInterval = 30s;
constexpr auto minimumRemotePollInterval = 5s;
constexpr auto defaultForceSyncInterval = 2h;
constexpr auto defaultFullLocalDiscoveryInterval = 1h;
constexpr auto defaultNotificationRefreshInterval = 1min;
constexpr auto defaultTargetChunkUploadDuration = 1min;
constexpr auto defaultUpdateCheckInterval = 10h;
constexpr auto minimumUpdateCheckInterval = 5min;

const QString proxyPasswordKeychainKey = QStringLiteral("proxy-password");
const QString certificatePasswordKeychainKey = QStringLiteral("client-certificate-password");
const QString certificatePasswordKey = QStringLiteral("http_certificatePasswd");

// Intervals are stored as a plain count of milliseconds, so 30 s is 30000. Text that is not a
// number reads as 0, which the callers with a lower bound then replace.
std::chrono::milliseconds readMillisecondsSetting(const QSettings &settings, const QString &key,
                                                  std::chrono::milliseconds defaultValue)
{
    return std::chrono::milliseconds(settings.value(key, qint64(defaultValue.count())).toLongLong());
}

// Runs the job to its end and tells whether the keychain took the value. The password getters
// remove a plain-text copy only after a true result.
bool writeKeychain(const QString &key, const QString &value)
{
    return (new KeychainChunk::WriteJob(key, value.toUtf8()))->exec();
}

// A failed read and an empty entry both give an empty string, so callers cannot tell them apart.
QString readKeychain(const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

void deleteKeychain(const QString &key)
{
    (new KeychainChunk::DeleteJob(key))->exec();
}

// The factory is shared by the whole process and may be replaced while another thread resolves a
// setting, hence the mutex beside it.
struct FactoryHolder
{
    QMutex mutex;
    DeviceSourcesFactory factory;
};

// A static inside the function is built at first use, so code that runs during static
// initialisation can already call this.
FactoryHolder &deviceSourcesFactory()
{
    static FactoryHolder holder;
    return holder;
}

struct SystemRootHolder
{
    QMutex mutex;
    QString root = QStringLiteral("/etc");
};

SystemRootHolder &systemRoot()
{
    static SystemRootHolder holder;
    return holder;
}

// The settings file path that settingsWithGroup hands out; fixed at its first call.
QString &cachedSettingsPath()
{
    static QString path;
    return path;
}

} // namespace

namespace SystemConfig {

// Returns a copy made under the lock; a reference could change under the caller when a test moves
// the root.
QString root()
{
    auto &holder = systemRoot();
    QMutexLocker locker(&holder.mutex);
    return holder.root;
}

void setRootForTesting(const QString &directory)
{
    auto &holder = systemRoot();
    QMutexLocker locker(&holder.mutex);
    holder.root = directory;
}

// While an unbranded client is being migrated to a branded one, the system-wide files are looked
// up under the unbranded name. getValue() uses the result twice, for the folder and for the file
// in it.
QString directoryName()
{
    return Migration::isUnbrandedToBrandedMigration() ? QString::fromLatin1(ConfigFile::unbrandedAppName)
                                                      : Theme::instance()->appNameGUI();
}

// With the root /etc and the directory name Foo, the file name Foo.conf gives /etc/Foo/Foo.conf.
QString filePath(const QString &fileName)
{
    return root() + QLatin1Char('/') + directoryName() + QLatin1Char('/') + fileName;
}

} // namespace SystemConfig

QString ConfigFile::_confDir;

// Creating an object changes process-wide state: the application name and the default QSettings
// format.
ConfigFile::ConfigFile()
{
    // Has to come before configFile(): the standard configuration location found by configPath()
    // contains the application name and is then remembered.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
}

// Creates the folder when it is missing. On false the previous folder stays in use. Call it before
// the first settingsWithGroup(), which keeps the path it finds then.
bool ConfigFile::setConfDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    if (!info.exists())
        QDir().mkpath(path);
    // QFileInfo caches what it has read, so without the refresh a folder created just above would
    // still count as missing.
    info.refresh();
    if (!info.exists() || !info.isDir())
        return false;
    _confDir = info.absoluteFilePath();
    qCInfo(lcConfigFile).noquote() << "Using custom config dir " + _confDir;
    return true;
}

// Falls back to the platform's location at the first call and stores that in the static member, so
// all objects agree on one folder from then on.
QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty())
        _confDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists() const
{
    return QFile::exists(configFile());
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

// The caller owns the result, which already stands in the given group. If a parent is passed as
// well, the object must be destroyed before that parent, or both would delete it.
std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    auto &path = cachedSettingsPath();
    if (path.isEmpty())
        path = ConfigFile().configFile();
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

// An empty group name means the connection group, not the top level of the file. Top-level entries
// are reached through userValue() and setUserValue().
QString ConfigFile::groupOrDefault(const QString &group) const
{
    return group.isEmpty() ? defaultConnectionGroupName() : group;
}

std::unique_ptr<QSettings> ConfigFile::openUserFile() const
{
    return std::make_unique<QSettings>(configFile(), QSettings::IniFormat);
}

// Reads from the top level, without a group; a key such as Proxy/type still reaches into a group
// through its slash.
QVariant ConfigFile::userValue(const QString &key, const QVariant &defaultValue) const
{
    return openUserFile()->value(key, defaultValue);
}

void ConfigFile::setUserValue(const QString &key, const QVariant &value)
{
    auto settings = openUserFile();
    settings->setValue(key, value);
    // Writes the change out now instead of leaving it to a later moment, so another process
    // reading the file can see it.
    settings->sync();
}

void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    setUserValue(key, value);
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    settings->setValue(key, value);
    settings->sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    return settings->value(key);
}

// An empty key removes everything in the group, as QSettings::remove() does, so a key should be
// checked before it is passed on.
void ConfigFile::removeData(const QString &group, const QString &key)
{
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    settings->remove(key);
    settings->sync();
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    return settings->contains(key);
}

// The system value becomes the default of the user lookup, which gives the order user, system,
// then defaultValue. With 80 in the system file and 20 in the user's the result is 20; without the
// user entry it is 80. An empty group reads the top level here, unlike in retrieveData().
QVariant ConfigFile::getValue(const QString &key, const QString &group, const QVariant &defaultValue) const
{
    const QString name = SystemConfig::directoryName();
    QSettings system(SystemConfig::filePath(name + QLatin1String(".conf")), QSettings::NativeFormat);
    if (!group.isEmpty())
        system.beginGroup(group);
    const QVariant systemValue = system.value(key, defaultValue);

    auto user = openUserFile();
    if (!group.isEmpty())
        user->beginGroup(group);
    return user->value(key, systemValue);
}

QString ConfigFile::clientVersionString() const
{
    return userValue(QLatin1String(clientVersionC)).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setUserValue(QLatin1String(clientVersionC), version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return userValue(QStringLiteral("clientPreviousVersion")).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setUserValue(QStringLiteral("clientPreviousVersion"), version);
}

// Exclude lists

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope)
        return excludeFileFromSystem();
    const QString baseDir = scope == LegacyScope ? Migration::discoveredLegacyConfigPath() : configPath();
    // Without a legacy configuration an empty path would name the working directory.
    if (baseDir.isEmpty())
        return {};
    const QDir base(baseDir);
    // The current name is tried before the older one, and an unreadable file is passed over.
    for (const auto name : {QLatin1String("sync-exclude.lst"), QLatin1String("exclude.lst")}) {
        const QFileInfo candidate(base, name);
        if (candidate.isReadable())
            return candidate.absoluteFilePath();
    }
    // With no readable list this still names the place where one belongs;
    // setupDefaultExcludeFilePaths() uses it as the target of its copies.
    return QFileInfo(base, QStringLiteral("sync-exclude.lst")).absoluteFilePath();
}

// Tries the system folder, the program's own folder and an etc folder beside the installation, in
// that order. If none has the list, the first path is returned although nothing exists there.
QString ConfigFile::excludeFileFromSystem()
{
    const QString appName = Theme::instance()->appName();
    const QString listName = QStringLiteral("sync-exclude.lst");
    const QFileInfo first(QDir(SystemConfig::root() + QLatin1Char('/') + appName), listName);
    if (first.exists())
        return first.absoluteFilePath();

    const QDir programDir(QCoreApplication::applicationDirPath());
    const QFileInfo beside(programDir, listName);
    if (beside.exists())
        return beside.absoluteFilePath();

    // Goes two levels up from the program: /opt/foo/usr/bin leads to /opt/foo/etc and the
    // application's folder in it. For /usr/bin those two steps end at the root, which is left out.
    QDir installed = programDir;
    if (installed.cdUp() && installed.cdUp() && !installed.isRoot() && installed.cd(QStringLiteral("etc"))
        && installed.cd(appName)) {
        const QFileInfo inEtc(installed, listName);
        if (inEtc.exists())
            return inEtc.absoluteFilePath();
    }
    return first.absoluteFilePath();
}

// Whatever the list is called (an older client's "exclude.lst" too), it applies to the whole
// sync folder, not from the configuration folder it lies in.
void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile config;
    const QString systemList = config.excludeFile(SystemScope);
    const QString userList = config.excludeFile(UserScope);
    const QString legacyList = config.excludeFile(LegacyScope);

    // A copy never replaces an existing file, so the system list wins only on the first start.
    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList, ExcludedFiles::SyncRoot);
        return;
    }

    // An existing user list is never touched. A missing one is filled from the legacy list, or
    // from the system list when there is no legacy list or its copy fails.
    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Checked again because both copies above may have failed; then the system list is used where
    // it lies.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to vazer:" << userList;
        excludedFiles.addExcludeFilePath(userList, ExcludedFiles::SyncRoot);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to vazer:" << systemList;
        excludedFiles.addExcludeFilePath(systemList, ExcludedFiles::SyncRoot);
    }
}

// Geometry

void ConfigFile::saveGeometry(QWidget *widget)
{
    if (!widget)
        return;
    // The object name becomes the settings group, so two widgets sharing a name would overwrite
    // each other's geometry.
    HKV_ASSERT(!widget->objectName().isNull());
    auto settings = openUserFile();
    settings->beginGroup(widget->objectName());
    settings->setValue(QStringLiteral("geometry"), widget->saveGeometry());
    settings->sync();
}

void ConfigFile::restoreGeometry(QWidget *widget)
{
    if (!widget)
        return;
    HKV_ASSERT(!widget->objectName().isNull());
    // Without a stored geometry this passes an empty array, which Qt rejects, leaving the widget
    // as it is.
    widget->restoreGeometry(getValue(QStringLiteral("geometry"), widget->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    HKV_ASSERT(!header->objectName().isEmpty());
    auto settings = openUserFile();
    settings->beginGroup(header->objectName());
    // A header saves its state, such as section sizes and order, under the same key name that
    // widgets use, so its object name must differ from theirs.
    settings->setValue(QStringLiteral("geometry"), header->saveState());
    settings->sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    HKV_ASSERT(!header->objectName().isNull());
    auto settings = openUserFile();
    settings->beginGroup(header->objectName());
    header->restoreState(settings->value(QStringLiteral("geometry")).toByteArray());
}

// Plain user settings

bool ConfigFile::optionalServerNotifications() const
{
    return userValue(QLatin1String(optionalServerNotificationsC), true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setUserValue(QLatin1String(optionalServerNotificationsC), show);
}

bool ConfigFile::showChatNotifications() const
{
    return userValue(QLatin1String(showChatNotificationsC), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    setUserValue(QLatin1String(showChatNotificationsC), show);
}

bool ConfigFile::showCallNotifications() const
{
    return userValue(QLatin1String(showCallNotificationsC), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setUserValue(QLatin1String(showCallNotificationsC), show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return userValue(QLatin1String(showQuotaWarningNotificationsC), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    setUserValue(QLatin1String(showQuotaWarningNotificationsC), show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    return userValue(QLatin1String(showInExplorerNavigationPaneC), false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setUserValue(QLatin1String(showInExplorerNavigationPaneC), show);
}

bool ConfigFile::launchOnSystemStartup() const
{
    return userValue(QLatin1String(launchOnSystemStartupC), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool enabled)
{
    setUserValue(QLatin1String(launchOnSystemStartupC), enabled);
}

bool ConfigFile::monoIcons() const
{
    return userValue(QLatin1String(monoIconsC), false).toBool();
}

void ConfigFile::setMonoIcons(bool mono)
{
    setUserValue(QLatin1String(monoIconsC), mono);
}

QString ConfigFile::language() const
{
    return userValue(QStringLiteral("language"), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setUserValue(QStringLiteral("language"), language);
}

uint ConfigFile::lastSelectedAccount() const
{
    // The empty default converts to 0, so without a stored choice the answer is index 0.
    return userValue(QStringLiteral("lastSelectedAccount"), QString()).toUInt();
}

void ConfigFile::setLastSelectedAccount(uint index)
{
    setUserValue(QStringLiteral("lastSelectedAccount"), index);
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), {}, false).toBool();
}

bool ConfigFile::showExperimentalOptions() const
{
    return userValue(QStringLiteral("showExperimentalOptions"), false).toBool();
}

bool ConfigFile::moveToTrash() const
{
    // Read through getValue(), so a system-wide file can switch this on; the setter writes the
    // user's file, which wins over it.
    return getValue(QLatin1String(moveToTrashC), {}, false).toBool();
}

void ConfigFile::setMoveToTrash(bool enabled)
{
    setUserValue(QLatin1String(moveToTrashC), enabled);
}

bool ConfigFile::promptDeleteFiles() const
{
    return userValue(QLatin1String(promptDeleteC), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool prompt)
{
    setUserValue(QLatin1String(promptDeleteC), prompt);
}

int ConfigFile::deleteFilesThreshold() const
{
    return userValue(QStringLiteral("deleteFilesThreshold"), 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int threshold)
{
    setUserValue(QStringLiteral("deleteFilesThreshold"), threshold);
}

int ConfigFile::timeout() const
{
    return userValue(QStringLiteral("timeout"), 300).toInt();
}

qint64 ConfigFile::chunkSize() const
{
    // In bytes: the default is 100 MiB, that is 104857600. The cast to qint64 keeps the default
    // variant 64 bits wide like the value read back.
    return userValue(QStringLiteral("chunkSize"), qint64(100 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    return userValue(QStringLiteral("minChunkSize"), qint64(5 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return userValue(QStringLiteral("maxChunkSize"), qint64(100 * 1024 * 1024)).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    // No lower bound is applied here; a stored value is returned as it stands.
    return readMillisecondsSetting(*openUserFile(), QStringLiteral("targetChunkUploadDuration"),
                                   defaultTargetChunkUploadDuration);
}

bool ConfigFile::isVfsEnabled() const
{
    return userValue(QLatin1String(isVfsEnabledC), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setUserValue(QLatin1String(isVfsEnabledC), enabled);
}

// Intervals

std::chrono::milliseconds ConfigFile::groupInterval(const QString &group, const QString &key,
                                                    std::chrono::milliseconds defaultValue) const
{
    // Intervals belong to a connection group; an empty group name selects the default one.
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    return readMillisecondsSetting(*settings, key, defaultValue);
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &group) const
{
    const auto interval = groupInterval(group, QStringLiteral("remotePollInterval"), defaultRemotePollInterval);
    // A value that is too small counts as a mistake and gives the default: 4000 ms is answered
    // with 30000 ms, not 5000 ms, while exactly 5000 ms is kept.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to"
                                << std::chrono::milliseconds(defaultRemotePollInterval).count();
        return defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &group)
{
    // Refuses what remotePollInterval() would not accept when reading. The interval stored before
    // stays in force.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace()
                << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    auto settings = openUserFile();
    settings->beginGroup(groupOrDefault(group));
    settings->setValue(QStringLiteral("remotePollInterval"), qint64(interval.count()));
    settings->sync();
}

// Never shorter than the poll interval of the same group. With polling every 30000 ms, a stored
// 10000 ms is raised to 30000 ms; the poll interval used is the one already corrected by
// remotePollInterval().
std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &group) const
{
    const auto pollInterval = remotePollInterval(group);
    const auto interval = groupInterval(group, QStringLiteral("forceSyncInterval"), defaultForceSyncInterval);
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to"
                                << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    // The empty group name stands for the default connection group, so this setting is not kept
    // per account.
    return groupInterval(QString(), QStringLiteral("fullLocalDiscoveryInterval"), defaultFullLocalDiscoveryInterval);
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &group) const
{
    const auto interval
            = groupInterval(group, QStringLiteral("notificationRefreshInterval"), defaultNotificationRefreshInterval);
    // Raised to the minimum, which is also the default: 20000 ms gives 60000 ms.
    if (interval < 1min) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return 1min;
    }
    return interval;
}

// Managed folder-size and storage settings

QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    // The theme's limit is the default when no source sets one.
    const qint64 limit = getConfig(QLatin1String(newBigFolderSizeLimitC), Theme::instance()->newBigFolderSizeLimit())
                                 .value.toLongLong();
    // A negative limit switches the check off whatever the separate switch says. A limit of -1
    // gives false and 0, while 500 with the switch on gives true and 500.
    const bool enabled = limit >= 0 && useNewBigFolderSizeLimit();
    return {enabled, std::max<qint64>(0, limit)};
}

void ConfigFile::setNewBigFolderSizeLimit(bool enabled, qint64 megabytes)
{
    // Number and switch are separate settings, each of which may be enforced on its own; then that
    // one keeps its value and the other is still written.
    setConfig(QLatin1String(newBigFolderSizeLimitC), megabytes);
    setConfig(QLatin1String(useNewBigFolderSizeLimitC), enabled);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getConfig<bool>(QLatin1String(useNewBigFolderSizeLimitC));
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getConfig<bool>(QLatin1String(notifyExistingFoldersOverLimitC));
}

bool ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    return setConfig(QLatin1String(notifyExistingFoldersOverLimitC), notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    // Without a value of its own this follows notifyExistingFoldersOverLimit(), so turning the
    // notice on also turns this on until it is set explicitly.
    return getConfig(QLatin1String(stopSyncingExistingFoldersOverLimitC), notifyExistingFoldersOverLimit())
            .value.toBool();
}

bool ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stop)
{
    return setConfig(QLatin1String(stopSyncingExistingFoldersOverLimitC), stop);
}

bool ConfigFile::confirmExternalStorage() const
{
    return getConfig<bool>(QLatin1String(confirmExternalStorageC));
}

bool ConfigFile::setConfirmExternalStorage(bool confirm)
{
    return setConfig(QLatin1String(confirmExternalStorageC), confirm);
}

bool ConfigFile::wizardSelectiveSyncDefaultNothing() const
{
    return getConfig<bool>(QLatin1String(wizardSelectiveSyncDefaultNothingC));
}

// Server URL and local folder overrides

QString ConfigFile::overrideServerUrl() const
{
    return getConfig<QString>(QLatin1String(overrideServerUrlC));
}

bool ConfigFile::hasUserOverrideServerUrl() const
{
    // The value alone does not show where it came from, so the source is checked too: a URL from a
    // managed source or a default does not count as the user's. An empty entry in the user's file
    // does not count either.
    const auto resolved = getConfig(QLatin1String(overrideServerUrlC), QVariant());
    return resolved.source == SettingSourceType::UserConfig && !resolved.value.toString().isEmpty();
}

bool ConfigFile::isOverrideServerUrlLocked() const
{
    // Locked in two cases: the setting is enforced, or the user's own file names a URL.
    return isEnforced(QLatin1String(overrideServerUrlC)) || hasUserOverrideServerUrl();
}

bool ConfigFile::setOverrideServerUrl(const QString &url)
{
    return setConfig(QLatin1String(overrideServerUrlC), url);
}

void ConfigFile::clearOverrideServerUrl()
{
    clearConfig(QLatin1String(overrideServerUrlC));
}

QString ConfigFile::overrideLocalDir() const
{
    return getConfig<QString>(QLatin1String(overrideLocalDirC));
}

bool ConfigFile::hasUserOverrideLocalDir() const
{
    const auto resolved = getConfig(QLatin1String(overrideLocalDirC), QVariant());
    return resolved.source == SettingSourceType::UserConfig && !resolved.value.toString().isEmpty();
}

bool ConfigFile::setOverrideLocalDir(const QString &dir)
{
    return setConfig(QLatin1String(overrideLocalDirC), dir);
}

void ConfigFile::clearOverrideLocalDir()
{
    clearConfig(QLatin1String(overrideLocalDirC));
}

QString ConfigFile::overrideLocalDirForNewAccount(bool force) const
{
    // Without force only a folder from the user's own configuration is returned, and one set by
    // any other source gives an empty string. With force the resolved value is returned whatever
    // its source.
    return force || hasUserOverrideLocalDir() ? overrideLocalDir() : QString();
}

// Proxy

void ConfigFile::setProxyType(int type, const QString &host, int port, bool needsAuth, const QString &user,
                              const QString &password)
{
    auto settings = openUserFile();
    settings->setValue(QStringLiteral("Proxy/type"), type);
    // For other types the stored host, port and login entries stay untouched, so they are still
    // there when the user switches back.
    if (type == 3 || type == 1) {
        settings->setValue(QStringLiteral("Proxy/host"), host);
        settings->setValue(QStringLiteral("Proxy/port"), port);
        settings->setValue(QStringLiteral("Proxy/needsAuth"), needsAuth);
        settings->setValue(QStringLiteral("Proxy/user"), user);
        // An empty password has to be removed from both places, because proxyPassword() would
        // otherwise go on returning the old one.
        if (password.isEmpty()) {
            settings->remove(QStringLiteral("Proxy/pass"));
            deleteKeychain(proxyPasswordKeychainKey);
        } else if (writeKeychain(proxyPasswordKeychainKey, password)) {
            // proxyPassword() looks at the file before the keychain, so a leftover entry here
            // would hide the password just stored.
            settings->remove(QStringLiteral("Proxy/pass"));
        }
    }
    settings->sync();
}

int ConfigFile::proxyType() const
{
    // A theme that forces the system proxy gets 0 whatever is stored; the stored type itself is
    // not changed.
    if (Theme::instance()->forceSystemNetworkProxy())
        return 0;
    return getValue(QStringLiteral("Proxy/type"), {}, 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(QStringLiteral("Proxy/host"), {}, QString()).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(QStringLiteral("Proxy/port"), {}, 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QStringLiteral("Proxy/needsAuth"), {}, false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(QStringLiteral("Proxy/user"), {}, QString()).toString();
}

// The entry in the file is Base64 text. When it is missing or decodes to nothing, the keychain is
// asked instead.
QString ConfigFile::proxyPassword() const
{
    const QByteArray stored = getValue(QStringLiteral("Proxy/pass")).toByteArray();
    const QString password = QString::fromUtf8(QByteArray::fromBase64(stored));
    if (password.isEmpty())
        return readKeychain(proxyPasswordKeychainKey);

    // A password of an earlier version: move it out of the plain-text file.
    if (writeKeychain(proxyPasswordKeychainKey, password)) {
        // Only reached once the keychain has the password, so the single copy is never removed too
        // early.
        auto settings = openUserFile();
        settings->remove(QStringLiteral("Proxy/pass"));
        settings->sync();
        qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
    }
    // Returned even if the keychain refused it. The file entry then remains, and the next read
    // tries the move again.
    return password;
}

QString ConfigFile::keychainProxyPasswordKey() const
{
    return proxyPasswordKeychainKey;
}

// Bandwidth limits

int ConfigFile::useUploadLimit() const
{
    return getValue(QLatin1String(useUploadLimitC), {}, 0).toInt();
}

void ConfigFile::setUseUploadLimit(int mode)
{
    setUserValue(QLatin1String(useUploadLimitC), mode);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QLatin1String(useDownloadLimitC), {}, 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int mode)
{
    setUserValue(QLatin1String(useDownloadLimitC), mode);
}

int ConfigFile::uploadLimit() const
{
    // The limit is a plain number of kilobytes; whether it applies is a separate setting, read by
    // useUploadLimit(). A system-wide file can supply both.
    return getValue(QLatin1String(uploadLimitC), {}, 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setUserValue(QLatin1String(uploadLimitC), kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(QLatin1String(downloadLimitC), {}, 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setUserValue(QLatin1String(downloadLimitC), kbytes);
}

// Logging

bool ConfigFile::automaticLogDir() const
{
    return userValue(QStringLiteral("logToTemporaryLogDir"), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setUserValue(QStringLiteral("logToTemporaryLogDir"), enabled);
}

QString ConfigFile::logDir() const
{
    // The default depends on configPath(), so it follows a folder given to setConfDir() as long as
    // no directory is stored.
    return userValue(QStringLiteral("logDir"), QString(configPath() + QLatin1String("logs"))).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setUserValue(QStringLiteral("logDir"), dir);
}

bool ConfigFile::logDebug() const
{
    return userValue(QStringLiteral("logDebug"), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setUserValue(QStringLiteral("logDebug"), enabled);
}

int ConfigFile::logExpire() const
{
    return userValue(QStringLiteral("logExpire"), 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setUserValue(QStringLiteral("logExpire"), hours);
}

bool ConfigFile::logFlush() const
{
    return userValue(QStringLiteral("logFlush"), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setUserValue(QStringLiteral("logFlush"), enabled);
}

// Client certificate

QString ConfigFile::certificatePath() const
{
    // The setter writes the top level; the connection group is read first for older files.
    auto settings = openUserFile();
    const QString key = QStringLiteral("http_certificatePath");
    const QVariant topLevel = settings->value(key, QString());
    settings->beginGroup(defaultConnectionGroupName());
    // The top-level value serves as the default of the grouped lookup, so an entry in the
    // connection group wins over it.
    return settings->value(key, topLevel).toString();
}

void ConfigFile::setCertificatePath(const QString &path)
{
    auto settings = openUserFile();
    // certificatePath() prefers the entry in the connection group, so an old one there would hide
    // the path written below.
    settings->beginGroup(defaultConnectionGroupName());
    settings->remove(QStringLiteral("http_certificatePath"));
    // Back to the top level; without this the new path would land in the connection group.
    settings->endGroup();
    settings->setValue(QStringLiteral("http_certificatePath"), path);
    settings->sync();
}

// Expects settings with no group open, since groups nest and the names would miss their entries
// otherwise. Clears both places where certificatePasswd() looks for a plain-text password.
static void removeCertificatePasswordKeys(QSettings &settings)
{
    settings.beginGroup(Theme::instance()->appName());
    settings.remove(certificatePasswordKey);
    settings.endGroup();
    settings.remove(certificatePasswordKey);
    settings.sync();
}

QString ConfigFile::certificatePasswd() const
{
    auto settings = openUserFile();
    // The connection group is searched before the top level. The group must be closed again before
    // the second lookup and before removeCertificatePasswordKeys().
    settings->beginGroup(defaultConnectionGroupName());
    QString legacy = settings->value(certificatePasswordKey).toString();
    settings->endGroup();
    if (legacy.isEmpty())
        legacy = settings->value(certificatePasswordKey).toString();
    if (legacy.isEmpty())
        return readKeychain(certificatePasswordKeychainKey);

    // Retried at every read until the keychain takes it.
    if (writeKeychain(certificatePasswordKeychainKey, legacy))
        removeCertificatePasswordKeys(*settings);
    return legacy;
}

void ConfigFile::setCertificatePasswd(const QString &password)
{
    if (password.isEmpty())
        deleteKeychain(certificatePasswordKeychainKey);
    else
        writeKeychain(certificatePasswordKeychainKey, password);
    // The plain-text entries must go in either case: certificatePasswd() reads them first and
    // would return the old password, even after it was cleared.
    removeCertificatePasswordKeys(*openUserFile());
}

// File provider bookkeeping

void ConfigFile::removeFileProviderDomainMapping()
{
    auto settings = openUserFile();
    // Both names can hold whole groups; QSettings::remove() takes a group's entries along with it.
    settings->remove(QStringLiteral("FileProviderDomainUuids"));
    settings->remove(QStringLiteral("FileProviderAccountIds"));
    settings->sync();
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return userValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setUserValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

bool ConfigFile::macFileProviderModeEnabled() const
{
    // An enforced "off" overrides the user's switch without changing it, so the user's choice
    // applies again once the enforcement ends.
    const auto vfsMode = managedVirtualFilesMode();
    if (vfsMode.enforced && !vfsMode.enabled)
        return false;
    return userValue(QStringLiteral("macFileProviderModeEnabled"), false).toBool();
}

bool ConfigFile::macFileProviderModeEnabledIsSet() const
{
    // Tells a stored false from no entry at all, which macFileProviderModeEnabled() answers alike.
    return openUserFile()->contains(QStringLiteral("macFileProviderModeEnabled"));
}

void ConfigFile::setMacFileProviderModeEnabled(bool enabled)
{
    setUserValue(QStringLiteral("macFileProviderModeEnabled"), enabled);
}

bool ConfigFile::fileProviderVfsEnforcedOffNotified() const
{
    return userValue(QStringLiteral("fileProviderVfsEnforcedOffNotified"), false).toBool();
}

void ConfigFile::setFileProviderVfsEnforcedOffNotified(bool notified)
{
    setUserValue(QStringLiteral("fileProviderVfsEnforcedOffNotified"), notified);
}

// Update channels

QStringList ConfigFile::validUpdateChannels() const
{
    // A branded client knows only the default channel; the other update channel methods check
    // against this list.
    if (Theme::instance()->isBranded())
        return {UpdateChannel::defaultUpdateChannel().toString()};
    QStringList names;
    for (const auto &channel : UpdateChannel::enterpriseUpdateChannelsList())
        names.append(channel.toString());
    return names;
}

// Picks the channel used when the user has chosen none: the one the server provided, then the one
// named by the build's version suffix, then the stable default. The first two count only if they
// are valid channels.
QString ConfigFile::defaultUpdateChannel() const
{
    const QString stable = UpdateChannel::defaultUpdateChannel().toString();
    if (Theme::instance()->isBranded()) {
        qCInfo(lcConfigFile) << "Default update channel is" << stable
                             << "because branded clients only support the default channel.";
        return stable;
    }
    const QStringList valid = validUpdateChannels();
    // The key itself has to be checked, because desktopEnterpriseChannel() answers the default
    // channel when nothing is stored, and the version suffix would then never get its turn.
    if (hasDesktopEnterpriseChannel()) {
        const QString serverChannel = desktopEnterpriseChannel();
        if (valid.contains(serverChannel)) {
            qCInfo(lcConfigFile) << "Default update channel is" << serverChannel
                                 << "because it was provided by the server.";
            return serverChannel;
        }
        qCInfo(lcConfigFile) << "Ignoring invalid server-provided update channel" << serverChannel;
    } else {
        qCDebug(lcConfigFile) << "No desktop enterprise channel configured by server.";
    }
    const QString suffix = Theme::instance()->versionSuffix();
    if (valid.contains(suffix)) {
        qCInfo(lcConfigFile) << "Default update channel is" << suffix << "because of the current client build.";
        return suffix;
    }
    qCInfo(lcConfigFile) << "Default update channel is" << stable;
    return stable;
}

QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded())
        return UpdateChannel::defaultUpdateChannel().toString();
    const QStringList valid = validUpdateChannels();
    const QString defaultChannel = defaultUpdateChannel();
    auto channel = UpdateChannel::fromString(userValue(QLatin1String(updateChannelC), defaultChannel).toString());
    // A channel stored earlier may no longer be on the list, so it is checked at each read and not
    // just in setUpdateChannel().
    if (!valid.contains(channel.toString()))
        channel = UpdateChannel::fromString(defaultChannel);
    // The choice is weighed against the server's channel, for which desktopEnterpriseChannel()
    // gives the default channel when none is stored.
    channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    if (!valid.contains(channel.toString()))
        return defaultChannel;
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const QStringList valid = validUpdateChannels();
    // An unknown channel is refused and the stored choice stays as it was. Callers get no result,
    // only the log entry shows it.
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid
                                << ". Ignoring.";
        return;
    }
    setUserValue(QLatin1String(updateChannelC), channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return userValue(QStringLiteral("desktopEnterpriseChannel"), UpdateChannel::defaultUpdateChannel().toString())
            .toString();
}

bool ConfigFile::hasDesktopEnterpriseChannel() const
{
    return openUserFile()->contains(QStringLiteral("desktopEnterpriseChannel"));
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    // Converted through UpdateChannel before it is stored, so the file holds the name that class
    // uses and not the server's raw text.
    setUserValue(QStringLiteral("desktopEnterpriseChannel"), UpdateChannel::fromString(channel).toString());
}

// Gives this installation a fixed number from 0 to 99. The default -1 and any stored number
// outside the range, such as 100, cause a new draw, which is written back so that later calls
// return the same number. Although const, the method can therefore write to the file.
int ConfigFile::updateSegment() const
{
    const int segment = userValue(QStringLiteral("updateSegment"), -1).toInt();
    if (segment >= 0 && segment <= 99)
        return segment;
    // All hundred segments, 0 to 99, can be drawn.
    const int drawn = Utility::rand() % 100;
    auto settings = openUserFile();
    settings->setValue(QStringLiteral("updateSegment"), drawn);
    settings->sync();
    return drawn;
}

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &group) const
{
    const auto interval = groupInterval(group, QStringLiteral("updateCheckInterval"), defaultUpdateCheckInterval);
    // Raised to the minimum, unlike the remote poll interval, which goes back to its default:
    // 60000 ms becomes 300000 ms here.
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minimumUpdateCheckInterval;
    }
    return interval;
}

bool ConfigFile::autoUpdateCheck(const QString &group) const
{
    return getConfig<bool>(QLatin1String(autoUpdateCheckC), group);
}

void ConfigFile::setAutoUpdateCheck(bool check, const QString &group)
{
    setConfig(QLatin1String(autoUpdateCheckC), check, group);
}

bool ConfigFile::skipUpdateCheck(const QString &group) const
{
    return getConfig<bool>(QLatin1String(skipUpdateCheckC), group);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &group)
{
    setConfig(QLatin1String(skipUpdateCheckC), skip, group);
}

// Managed settings

ResolvedSetting ConfigFile::getConfig(const QString &key, const QVariant &defaultValue, const QString &group) const
{
    // Uses the server settings stored for this configuration file. managedProxySettings() and
    // managedVirtualFilesMode() can pass others to resolveSetting() instead.
    return resolveSetting(key, defaultValue, group, serverManagedSettings());
}

// Collects device, user and server sources for one key and lets ManagedSettings choose among them.
// The sources are built anew for each call, so a change to the file or the server settings shows
// at the next read.
ResolvedSetting ConfigFile::resolveSetting(const QString &key, const QVariant &defaultValue, const QString &group,
                                           const ServerManagedSettings &serverSettings) const
{
    // A key without a schema entry still resolves, through a definition made up on the spot from
    // the caller's default.
    auto definition = ManagedSettingsSchema::find(key).value_or(SettingDefinition{key, defaultValue, false, nullptr});
    // A valid default from the caller replaces the schema's, as when newBigFolderSizeLimit()
    // passes the theme's limit. An invalid QVariant leaves the schema's in place, which
    // isEnforced() and sourceOf() make use of.
    if (defaultValue.isValid())
        definition.defaultValue = defaultValue;

    DeviceSourcesFactory factory;
    {
        // Only the copy is made under the lock. The factory runs after it is released, so it may
        // use this class again without waiting for its own mutex.
        auto &holder = deviceSourcesFactory();
        QMutexLocker locker(&holder.mutex);
        factory = holder.factory;
    }

    ManagedSettings managed;
    for (auto &source : factory ? factory() : buildDeviceSources())
        managed.addSource(std::move(source));
    const QString path = configFile();
    // The user's file takes part twice, once with the connection group and once with the top
    // level, matching the two places setConfig() writes to.
    managed.addSource(std::make_unique<UserConfigSource>(path, groupOrDefault(group), 50));
    managed.addSource(std::make_unique<UserConfigSource>(path, QString(), 49));
    for (auto &source : buildServerSources(serverSettings))
        managed.addSource(std::move(source));
    // The group is already part of the user source above, so none is passed here.
    return managed.resolve(definition, QString());
}

bool ConfigFile::setConfig(const QString &key, const QVariant &value, const QString &group)
{
    // An enforced value could not be overridden anyway, so nothing is written and the caller gets
    // false. Setters that return a bool pass this on.
    if (getConfig(key, value, group).isEnforced())
        return false;
    auto settings = openUserFile();
    // The value goes to the top level and to the group, so both user sources of resolveSetting()
    // agree and no older entry remains in either.
    settings->setValue(key, value);
    settings->beginGroup(groupOrDefault(group));
    settings->setValue(key, value);
    settings->endGroup();
    settings->sync();
    return true;
}

// Has to undo both writes of setConfig(); an entry left in one place would still count as the
// user's value.
void ConfigFile::clearConfig(const QString &key, const QString &group)
{
    auto settings = openUserFile();
    settings->remove(key);
    settings->beginGroup(groupOrDefault(group));
    settings->remove(key);
    settings->endGroup();
    settings->sync();
}

bool ConfigFile::isEnforced(const QString &key, const QString &group) const
{
    return getConfig(key, QVariant(), group).isEnforced();
}

SettingSourceType ConfigFile::sourceOf(const QString &key, const QString &group) const
{
    return getConfig(key, QVariant(), group).source;
}

// Meant for a setting known to be enforced, since this is not checked here: any source other than
// ServerEnforced gets the administrator's text.
QString ConfigFile::sourceLabel(const QString &key) const
{
    if (sourceOf(key) == SettingSourceType::ServerEnforced)
        return QCoreApplication::translate("ConfigFile", "Managed by your organization",
                                           "User label when setting is enforced and cannot be changed.");
    return QCoreApplication::translate("ConfigFile", "Managed by your system administrator",
                                       "User label when setting is enforced and cannot be changed.");
}

// Replaces the device sources for the whole process. An empty factory brings back
// buildDeviceSources().
void ConfigFile::setDeviceSourcesFactory(DeviceSourcesFactory factory)
{
    auto &holder = deviceSourcesFactory();
    QMutexLocker locker(&holder.mutex);
    holder.factory = std::move(factory);
}

ServerManagedSettings ConfigFile::serverManagedSettings() const
{
    // Kept in the shared ManagedConfig under the path of the settings file, so all ConfigFile
    // objects that use the same folder see the same server settings.
    return ManagedConfig::instance().serverSettings(configFile());
}

void ConfigFile::setServerManagedSettings(const ServerManagedSettings &settings)
{
    // Sanitised before storing, so each later reader works with the cleaned values.
    ManagedConfig::instance().setServerSettings(configFile(), sanitizeServerManagedSettings(settings));
}

// Tells a value set by an administrator or the server from a default or the user's own choice.
static bool isManagingSource(SettingSourceType source)
{
    return source != SettingSourceType::Default && source != SettingSourceType::UserConfig;
}

ManagedProxySettings ConfigFile::managedProxySettings(const ServerManagedSettings &serverSettings) const
{
    // These key names differ from the Proxy/type, Proxy/host and Proxy/port entries that
    // setProxyType() writes, so the user's ordinary proxy settings do not show up here.
    const auto type = resolveSetting(QStringLiteral("proxyType"), 0, QString(), serverSettings);
    const auto host = resolveSetting(QStringLiteral("proxyHost"), QVariant(), QString(), serverSettings);
    const auto port = resolveSetting(QStringLiteral("proxyPort"), QVariant(), QString(), serverSettings);

    ManagedProxySettings proxy;
    // Each part is tracked by itself, as a source may set the host alone. In that case hostManaged
    // and the overall managed flag are true, while typeManaged and portManaged stay false.
    proxy.typeManaged = isManagingSource(type.source);
    proxy.hostManaged = isManagingSource(host.source);
    proxy.portManaged = isManagingSource(port.source);
    proxy.typeEnforced = type.isEnforced();
    proxy.hostEnforced = host.isEnforced();
    proxy.portEnforced = port.isEnforced();
    proxy.managed = proxy.typeManaged || proxy.hostManaged || proxy.portManaged;
    proxy.enforced = proxy.typeEnforced || proxy.hostEnforced || proxy.portEnforced;
    proxy.type = type.value.toInt();
    proxy.host = host.value.toString();
    proxy.port = port.value.toInt();
    return proxy;
}

ManagedProxySettings ConfigFile::managedProxySettings() const
{
    // Passes empty server settings, not the stored ones that managedVirtualFilesMode() uses by
    // default.
    return managedProxySettings(ServerManagedSettings());
}

ManagedVirtualFilesMode ConfigFile::managedVirtualFilesMode(const ServerManagedSettings &serverSettings) const
{
    const auto resolved = resolveSetting(QStringLiteral("virtualFilesMode"), QVariant(), QString(), serverSettings);
    const auto mode = Vfs::modeFromString(resolved.value.toString());
    ManagedVirtualFilesMode result;
    // A mode name that Vfs does not recognise counts as not managed, so a misspelt value can
    // neither enforce anything nor enable virtual files.
    result.managed = isManagingSource(resolved.source) && mode.isValid();
    result.enforced = result.managed && resolved.isEnforced();
    // Independent of managed: a valid mode other than Off from any source sets it.
    result.enabled = mode.isValid() && *mode != Vfs::Off;
    return result;
}

ManagedVirtualFilesMode ConfigFile::managedVirtualFilesMode() const
{
    return managedVirtualFilesMode(serverManagedSettings());
}

// Backups and clean-ups

QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    const QString version = clientVersionString();
    const QString suffix = version.isEmpty() ? QString() : QLatin1Char('_') + version;
    // Version 1.2 turns foo.cfg into foo.cfg.backup_, the current date and time, then _1.2;
    // without a stored version the last part is missing. The multi-argument arg() fills all places
    // in one pass, so a percent sign in the path is not taken for a placeholder.
    const QString target
            = QStringLiteral("%1.backup_%2%3")
                      .arg(source, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")), suffix);
    if (!QFile::copy(source, target))
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
    // The name is returned even if the copy failed; only the log shows the failure.
    return target;
}

QStringList ConfigFile::backupConfigFiles()
{
    // Newest first, then by name, so that the file adopted below does not depend on the
    // order in which the file system lists them.
    auto files = QDir(configPath()).entryInfoList({QStringLiteral("*.cfg")}, QDir::Files);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        // The name decides between equal times, for example files restored together.
        const auto aTime = a.lastModified(), bTime = b.lastModified();
        return aTime != bTime ? aTime > bTime : a.fileName() < b.fileName();
    });

    const QString settingsFile = configFile();
    QStringList backups;
    // Each file is copied before it may be renamed, so its backup carries the original name. If
    // the settings file is missing and a.cfg is newer than b.cfg, a.cfg is copied and then becomes
    // the settings file; b.cfg finds it in place and is only copied. A failed rename leaves the
    // chance to the next file.
    for (const auto &file : std::as_const(files)) {
        backups.append(backup(file.fileName()));
        if (file.absoluteFilePath() != settingsFile && !QFile::exists(settingsFile)
            && !QFile::rename(file.absoluteFilePath(), settingsFile)) {
            qCWarning(lcConfigFile) << "Failed to rename configuration file from" << file.absoluteFilePath() << "to"
                                    << settingsFile;
        }
    }
    return backups;
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), {}, false).toBool();
}

void ConfigFile::applyMigrationDefaults()
{
    // Reading and writing back the same value looks idle, but it turns the default true into a
    // stored entry, and the system's autostart is then set to match it.
    const bool launch = launchOnSystemStartup();
    setLaunchOnSystemStartup(launch);
    Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), launch);
    setPromptDeleteFiles(false);
}

QString ConfigFile::msiLogFilePath() const
{
    return configPath() + QLatin1String("msi.log");
}

QString ConfigFile::updaterDownloadDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1String("/updater");
}

// The stored path is outside input: a file is only removed when it lies directly or deeper
// inside the allowed folder once symbolic links of its folders are resolved.
static void removeUpdaterArtifact(const QString &path, const QString &allowedDirectory)
{
    if (path.isEmpty())
        return;
    // exists() follows links and is false for one whose target is gone, so such a link needs the
    // second test to be cleaned up too.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    // Resolving a path gives an empty string if it does not exist, so a missing allowed folder
    // leads to a refusal below.
    const QString allowed = QFileInfo(allowedDirectory).canonicalFilePath();
    // Only the parent folder is resolved. If the file itself is a link, it is judged by where the
    // link lies, and the link is removed instead of its target.
    const QString parent = info.absoluteDir().canonicalPath();
    // The slash after the folder name matters: with /c/updater allowed, /c/updater/x is inside
    // while /c/updater2 is not, though it begins with the same letters. Relative paths and folders
    // are refused as well.
    const bool inside = !allowed.isEmpty() && !parent.isEmpty() && info.isAbsolute()
            && (parent == allowed || parent.startsWith(allowed + QLatin1Char('/')))
            && (info.isSymLink() || info.isFile());
    if (!inside) {
        qCWarning(lcConfigFile) << "Refusing to remove updater file outside of" << allowedDirectory << ":" << path;
        return;
    }
    if (QFile::remove(info.absoluteFilePath()))
        qCInfo(lcConfigFile) << "Removed leftover updater file:" << path;
    else
        qCWarning(lcConfigFile) << "Failed to remove leftover updater file:" << path;
}

void ConfigFile::cleanUpdaterConfiguration()
{
    auto settings = openUserFile();
    settings->beginGroup(QStringLiteral("Updater"));
    // The path must be read before the loop below removes its key, or the downloaded file could no
    // longer be found. It may only lie in the download folder, the installer log only in the
    // configuration folder.
    removeUpdaterArtifact(settings->value(QStringLiteral("updateAvailable")).toString(), updaterDownloadDirectory());
    removeUpdaterArtifact(msiLogFilePath(), configPath());
    for (const auto key : {QLatin1String("autoUpdateAttempted"), QLatin1String("updateTargetVersion"),
                           QLatin1String("updateTargetVersionString"), QLatin1String("updateAvailable")}) {
        settings->remove(key);
    }
    settings->endGroup();
    settings->sync();
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    auto settings = openUserFile();
    // Removes the user's global limits. The getters then answer with the system-wide file's values
    // or their built-in defaults.
    for (const auto key : {useUploadLimitC, useDownloadLimitC, uploadLimitC, downloadLimitC})
        settings->remove(QLatin1String(key));
    settings->sync();
}

} // namespace HKV
