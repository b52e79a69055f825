/*
 * Declares the functions and key names through which the program reads and changes its settings.
 * Access comes in three layers: raw values by group and key, typed getters and setters for single
 * settings, and managed settings, where policy files and the server have a say beside the user's
 * file. Objects carry no data; the one data member is static, so setConfDir acts for all of them
 * and belongs before the first access that should use the new place. Setters that return bool can
 * refuse a value, while the void ones report nothing to the caller.
 */
#pragma once

#include "managedsettings.h"
#include "parvellsynclib.h"

#include <QLoggingCategory>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

// Declared outside HKV on purpose: inside the namespace these lines would introduce new, unrelated
// types. Pointers and references are enough here, so callers that use the objects include the full
// headers themselves.
class ExcludedFiles;
class QHeaderView;
class QObject;
class QWidget;

namespace HKV {

PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

// The single access point to the user's settings file. Stateless: every call opens, reads or
// writes, and closes the file, so create one on the stack where a setting is needed.
class PARVELLSYNC_EXPORT ConfigFile
{
public:
    enum Scope { UserScope = 0, SystemScope = 1, LegacyScope = 2 };

    static constexpr char unbrandedAppName[] = "Brackwind";

    // These strings are names in stored settings. Changing the text of one means that a value
    // saved under the old name is no longer found, so a rename needs a migration.
    static constexpr char clientVersionC[] = "clientVersion";
    static constexpr char isVfsEnabledC[] = "isVfsEnabled";
    static constexpr char launchOnSystemStartupC[] = "launchOnSystemStartup";
    static constexpr char monoIconsC[] = "monoIcons";
    static constexpr char optionalServerNotificationsC[] = "optionalServerNotifications";
    static constexpr char promptDeleteC[] = "promptDeleteAllFiles";
    static constexpr char showCallNotificationsC[] = "showCallNotifications";
    static constexpr char showQuotaWarningNotificationsC[] = "showQuotaWarningNotifications";
    static constexpr char showChatNotificationsC[] = "showChatNotifications";
    static constexpr char showInExplorerNavigationPaneC[] = "showInExplorerNavigationPane";
    static constexpr char confirmExternalStorageC[] = "confirmExternalStorage";
    static constexpr char useNewBigFolderSizeLimitC[] = "useNewBigFolderSizeLimit";
    static constexpr char newBigFolderSizeLimitC[] = "newBigFolderSizeLimit";
    static constexpr char wizardSelectiveSyncDefaultNothingC[] = "wizardSelectiveSyncDefaultNothing";
    static constexpr char notifyExistingFoldersOverLimitC[] = "notifyExistingFoldersOverLimit";
    static constexpr char stopSyncingExistingFoldersOverLimitC[] = "stopSyncingExistingFoldersOverLimit";
    static constexpr char moveToTrashC[] = "moveToTrash";
    static constexpr char updateChannelC[] = "updateChannel";
    static constexpr char autoUpdateCheckC[] = "autoUpdateCheck";
    static constexpr char skipUpdateCheckC[] = "skipUpdateCheck";
    static constexpr char overrideServerUrlC[] = "overrideServerUrl";
    static constexpr char overrideLocalDirC[] = "overrideLocalDir";
    // QSettings reads the slash as a group separator: this is the key useUploadLimit in the group
    // BWLimit, not a top-level key with a slash in its name. Opening that group first and then
    // using the full constant would address BWLimit/BWLimit/useUploadLimit.
    static constexpr char useUploadLimitC[] = "BWLimit/useUploadLimit";
    static constexpr char useDownloadLimitC[] = "BWLimit/useDownloadLimit";
    static constexpr char uploadLimitC[] = "BWLimit/uploadLimit";
    static constexpr char downloadLimitC[] = "BWLimit/downloadLimit";

    ConfigFile();

    // Location
    static bool setConfDir(const QString &path);
    QString configPath() const;
    QString configFile() const;
    bool exists() const;
    QString defaultConnectionGroupName() const;
    // The caller owns the returned QSettings. Its destructor writes pending changes, so keep it no
    // longer than the group is needed.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Generic access; an empty group means the default connection group.
    void setValue(const QString &key, const QVariant &value);
    // The group comes first here and the key second, while getValue takes the key first; both are
    // QString, so swapped arguments still compile. The empty group differs too: here it is the
    // default connection group, in getValue the top level, so a value stored with an empty group
    // is not what getValue(key) looks for.
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

    // The user's value, else the system-wide one, else the default; an empty group is the top level.
    QVariant getValue(const QString &key, const QString &group = {}, const QVariant &defaultValue = {}) const;

    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);

    // Exclude lists
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // Geometry, stored under the object name
    void saveGeometry(QWidget *widget);
    // The object name is the storage key, so the widget needs its name before this call and the
    // same one in each run. Two widgets that are both named "dialog" share one stored geometry,
    // and renaming one loses what was saved.
    void restoreGeometry(QWidget *widget);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Notifications and appearance
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool enabled);
    bool monoIcons() const;
    void setMonoIcons(bool mono);
    QString language() const;
    void setLanguage(const QString &language);
    uint lastSelectedAccount() const;
    // The index is unsigned, so no negative number can stand for "none": -1 passed here arrives as
    // 4294967295.
    void setLastSelectedAccount(uint index);
    bool showMainDialogAsNormalWindow() const;
    bool showExperimentalOptions() const;

    // Sync behaviour
    bool moveToTrash() const;
    void setMoveToTrash(bool enabled);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool prompt);
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int threshold);
    int timeout() const;
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);

    // Intervals; an empty group means the default connection group.
    std::chrono::milliseconds remotePollInterval(const QString &group = {}) const;
    // The type carries the unit: std::chrono::seconds(30) converts by itself to 30000
    // milliseconds, while a bare 30 does not compile. The group comes last, so it can be left out.
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &group = {});
    std::chrono::milliseconds forceSyncInterval(const QString &group = {}) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &group = {}) const;

    // Managed folder-size and storage settings; setters return false for an enforced key.
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    // Switch and size are set together, in the order of the pair that newBigFolderSizeLimit
    // returns. The size is in megabytes, so 500 means 500 MB. Unlike the setters below, this one
    // gives no result that tells of an enforced key.
    void setNewBigFolderSizeLimit(bool enabled, qint64 megabytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    // Look at the result: after false, a dialog that keeps showing the new choice no longer
    // matches the setting in force.
    bool setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    bool setStopSyncingExistingFoldersOverLimit(bool stop);
    bool confirmExternalStorage() const;
    bool setConfirmExternalStorage(bool confirm);
    bool wizardSelectiveSyncDefaultNothing() const;

    // Server URL and local folder overrides
    QString overrideServerUrl() const;
    bool hasUserOverrideServerUrl() const;
    bool isOverrideServerUrlLocked() const;
    bool setOverrideServerUrl(const QString &url);
    void clearOverrideServerUrl();
    QString overrideLocalDir() const;
    bool hasUserOverrideLocalDir() const;
    bool setOverrideLocalDir(const QString &dir);
    void clearOverrideLocalDir();
    QString overrideLocalDirForNewAccount(bool force) const;

    // Global proxy, kept for moving into the accounts; the password lives in the keychain.
    void setProxyType(int type, const QString &host = {}, int port = 0, bool needsAuth = false,
                      const QString &user = {}, const QString &password = {});
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    QString keychainProxyPasswordKey() const;

    // Global bandwidth limits, kept for moving into the accounts.
    int useUploadLimit() const;
    // The mode is an int although the name sounds like a switch; a bool passed by mistake compiles
    // and arrives as 0 or 1.
    void setUseUploadLimit(int mode);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int mode);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Logging
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    // Logger also counts its expiry in hours and multiplies by 3600, so 24 there means 86400
    // seconds. With zero or less it deletes no old log files.
    void setLogExpire(int hours);
    bool logFlush() const;
    // Logger's flag of the same name flushes after each line, which costs speed but keeps the last
    // lines if the program dies. Without it Logger flushes after ten lines, or at once for a
    // warning or worse.
    void setLogFlush(bool enabled);

    // Client certificate; the password lives in the keychain.
    QString certificatePath() const;
    void setCertificatePath(const QString &path);
    QString certificatePasswd() const;
    void setCertificatePasswd(const QString &password);

    // File provider bookkeeping
    void removeFileProviderDomainMapping();
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);
    bool macFileProviderModeEnabled() const;
    // A bool getter cannot tell "never chosen" from "chosen off", so that question has a function
    // of its own.
    bool macFileProviderModeEnabledIsSet() const;
    void setMacFileProviderModeEnabled(bool enabled);
    bool fileProviderVfsEnforcedOffNotified() const;
    void setFileProviderVfsEnforcedOffNotified(bool notified);

    // Update channels and checks
    QStringList validUpdateChannels() const;
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    bool hasDesktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    int updateSegment() const;
    std::chrono::milliseconds updateCheckInterval(const QString &group = {}) const;
    bool autoUpdateCheck(const QString &group = {}) const;
    void setAutoUpdateCheck(bool check, const QString &group = {});
    bool skipUpdateCheck(const QString &group = {}) const;
    void setSkipUpdateCheck(bool skip, const QString &group = {});

    // Managed settings: policy files, the user's file and the server decide together.
    ResolvedSetting getConfig(const QString &key, const QVariant &defaultValue, const QString &group = {}) const;
    // T cannot be deduced and must be written out: getConfig<bool>(key, group). Without it the
    // overload above is chosen, and since a QString converts to QVariant, the second argument
    // silently becomes the default value instead of the group.
    template<typename T>
    T getConfig(const QString &key, const QString &group = {}) const
    {
        // The default is an invalid QVariant, which value<T>() turns into a default-constructed T:
        // false for bool, 0 for int, an empty QString. The same comes out when a stored value
        // cannot be converted, so use the other overload where that difference or the source
        // matters.
        return getConfig(key, QVariant(), group).value.template value<T>();
    }
    // The server's settings are an argument, so a key can be resolved against a set that has not
    // been stored with setServerManagedSettings.
    ResolvedSetting resolveSetting(const QString &key, const QVariant &defaultValue, const QString &group,
                                   const ServerManagedSettings &serverSettings) const;
    bool setConfig(const QString &key, const QVariant &value, const QString &group = {});
    void clearConfig(const QString &key, const QString &group = {});
    bool isEnforced(const QString &key, const QString &group = {}) const;
    SettingSourceType sourceOf(const QString &key, const QString &group = {}) const;
    QString sourceLabel(const QString &key) const;
    // An empty function restores the policy files of the system.
    static void setDeviceSourcesFactory(DeviceSourcesFactory factory);
    ServerManagedSettings serverManagedSettings() const;
    void setServerManagedSettings(const ServerManagedSettings &settings);
    ManagedProxySettings managedProxySettings(const ServerManagedSettings &serverSettings) const;
    ManagedProxySettings managedProxySettings() const;
    ManagedVirtualFilesMode managedVirtualFilesMode(const ServerManagedSettings &serverSettings) const;
    ManagedVirtualFilesMode managedVirtualFilesMode() const;

    // Backups and clean-ups after a version change
    QString backup(const QString &fileName) const;
    QStringList backupConfigFiles();
    bool showConfigBackupWarning() const;
    void applyMigrationDefaults();
    void cleanUpdaterConfiguration();
    QString msiLogFilePath() const;
    // The only place whose files the updater clean-up deletes.
    QString updaterDownloadDirectory() const;
    void cleanupGlobalNetworkConfiguration();

private:
    QString groupOrDefault(const QString &group) const;
    // Each call gets a QSettings of its own. Letting the pointer go writes pending changes, so a
    // caller must not hold it while another object is to read the new value from the file.
    std::unique_ptr<QSettings> openUserFile() const;
    // An interval of the group, or of the default connection group when it is empty.
    std::chrono::milliseconds groupInterval(const QString &group, const QString &key,
                                            std::chrono::milliseconds defaultValue) const;
    QVariant userValue(const QString &key, const QVariant &defaultValue = {}) const;
    void setUserValue(const QString &key, const QVariant &value);

    // Shared by all objects in the process, so a change through setConfDir also reaches those that
    // already exist.
    static QString _confDir;
};

} // namespace HKV
