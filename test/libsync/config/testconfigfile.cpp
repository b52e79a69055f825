/*
 * Exercises ConfigFile through real INI files in a scratch folder: a test writes settings, calls a
 * getter or setter, then compares the result or the whole file content. QTest calls initTestCase()
 * once to point the process at scratch folders, then init() before every test function and every
 * data row to empty them again. The ConfigFile location, the system root, the legacy path and the
 * working directory are process-wide, so a test that changes one puts it back for the next. The
 * key table feeds one generic test, while the other tests cover rules that span several keys, such
 * as clamps, backups, adoption of foreign settings files and updater clean-up. Warnings are part
 * of the tested behaviour and are read through LogCapture.
 */
#include "configfile.h"
#include "excludedfiles.h"
#include "logcapture.h"
#include "migration.h"
#include "scratchdir.h"
#include "systemconfig_p.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace HKV;
using namespace ParvellTest;
using namespace std::chrono_literals;

namespace {

// One key of the settings table: how to read it, its default, and a stored value with what
// the getter then returns.
struct KeyCase
{
    // Used as the QTest row tag, so it tells apart rows that share a key, such as
    // "remotePollInterval" and "remotePollInterval too small".
    const char *name;
    QString key; // with its group, as QSettings writes it
    // The getter's result is wrapped in a QVariant so that getters of different return types fit
    // in one table.
    std::function<QVariant(const ConfigFile &)> get;
    QVariant defaultValue;
    // Written to the file as is. It may differ from what the getter returns: a poll interval of
    // 4000 is stored, yet 30000 comes back.
    QVariant stored;
    QVariant expected;
    // When false, keys() demands the opposite: a value in the system file must leave the default
    // in place.
    bool systemWide; // read through the system-wide file as well
};

// Coarser durations convert to milliseconds on the call, so ms(2h) holds 7200000. Getter results
// and expected values both pass through here, which makes them comparable as plain numbers.
QVariant ms(std::chrono::milliseconds value)
{
    // The cast fixes the QVariant's type to qint64, whatever integer type the platform's chrono
    // count has.
    return qint64(value.count());
}

// Built on the first call and never changed afterwards, so an index handed out by keys_data()
// names the same row when keys() looks it up.
const QList<KeyCase> &keyCases()
{
    using C = const ConfigFile &;
    // Out-of-range values are handled in two ways, and the rows pin down which. A poll interval of
    // 4000 or a notification interval of 59999 falls back to the default, 30 s and 1 min. An
    // update check interval of 299999 is raised to the minimum of 5 min, not to its 10 h default,
    // and a force sync interval of 29999 is raised to the poll interval, which is 30 s here
    // because none is stored.
    static const QList<KeyCase> cases = {
            {"optionalServerNotifications", "optionalServerNotifications",
             [](C c) { return c.optionalServerNotifications(); }, true, false, false, false},
            {"showChatNotifications", "showChatNotifications", [](C c) { return c.showChatNotifications(); }, true,
             false, false, false},
            {"showCallNotifications", "showCallNotifications", [](C c) { return c.showCallNotifications(); }, true,
             false, false, false},
            {"showQuotaWarningNotifications", "showQuotaWarningNotifications",
             [](C c) { return c.showQuotaWarningNotifications(); }, true, false, false, false},
            {"showInExplorerNavigationPane", "showInExplorerNavigationPane",
             [](C c) { return c.showInExplorerNavigationPane(); }, false, true, true, false},
            {"launchOnSystemStartup", "launchOnSystemStartup", [](C c) { return c.launchOnSystemStartup(); }, true,
             false, false, false},
            {"monoIcons", "monoIcons", [](C c) { return c.monoIcons(); }, false, true, true, false},
            {"language", "language", [](C c) { return c.language(); }, QString(), "de", "de", false},
            {"lastSelectedAccount", "lastSelectedAccount", [](C c) { return c.lastSelectedAccount(); }, 0u, 3, 3u,
             false},
            {"showMainDialogAsNormalWindow", "showMainDialogAsNormalWindow",
             [](C c) { return c.showMainDialogAsNormalWindow(); }, false, true, true, true},
            {"moveToTrash", "moveToTrash", [](C c) { return c.moveToTrash(); }, false, true, true, true},
            {"promptDeleteAllFiles", "promptDeleteAllFiles", [](C c) { return c.promptDeleteFiles(); }, false, true,
             true, false},
            {"deleteFilesThreshold", "deleteFilesThreshold", [](C c) { return c.deleteFilesThreshold(); }, 100, 7, 7,
             false},
            {"timeout", "timeout", [](C c) { return c.timeout(); }, 300, 20, 20, false},
            {"chunkSize", "chunkSize", [](C c) { return c.chunkSize(); }, qint64(104857600), 6000000000LL, 6000000000LL,
             false},
            {"minChunkSize", "minChunkSize", [](C c) { return c.minChunkSize(); }, qint64(5242880), 1, qint64(1),
             false},
            {"maxChunkSize", "maxChunkSize", [](C c) { return c.maxChunkSize(); }, qint64(104857600), 2, qint64(2),
             false},
            {"targetChunkUploadDuration", "targetChunkUploadDuration",
             [](C c) { return ms(c.targetChunkUploadDuration()); }, ms(1min), 5000, ms(5s), false},
            {"remotePollInterval", "Parvell/remotePollInterval", [](C c) { return ms(c.remotePollInterval()); },
             ms(30s), 5000, ms(5s), false},
            {"remotePollInterval too small", "Parvell/remotePollInterval",
             [](C c) { return ms(c.remotePollInterval()); }, ms(30s), 4000, ms(30s), false},
            {"forceSyncInterval", "Parvell/forceSyncInterval", [](C c) { return ms(c.forceSyncInterval()); }, ms(2h),
             40000, ms(40s), false},
            {"forceSyncInterval below poll", "Parvell/forceSyncInterval", [](C c) { return ms(c.forceSyncInterval()); },
             ms(2h), 29999, ms(30s), false},
            {"fullLocalDiscoveryInterval", "Parvell/fullLocalDiscoveryInterval",
             [](C c) { return ms(c.fullLocalDiscoveryInterval()); }, ms(1h), 10, ms(10ms), false},
            {"notificationRefreshInterval", "Parvell/notificationRefreshInterval",
             [](C c) { return ms(c.notificationRefreshInterval()); }, ms(1min), 120000, ms(2min), false},
            {"notificationRefreshInterval too small", "Parvell/notificationRefreshInterval",
             [](C c) { return ms(c.notificationRefreshInterval()); }, ms(1min), 59999, ms(1min), false},
            {"updateCheckInterval too small", "Parvell/updateCheckInterval",
             [](C c) { return ms(c.updateCheckInterval()); }, ms(10h), 299999, ms(5min), false},
            {"isVfsEnabled", "isVfsEnabled", [](C c) { return c.isVfsEnabled(); }, false, true, true, false},
            {"newBigFolderSizeLimit", "newBigFolderSizeLimit", [](C c) { return c.newBigFolderSizeLimit().second; },
             qint64(500), 42, qint64(42), true},
            {"useNewBigFolderSizeLimit", "useNewBigFolderSizeLimit", [](C c) { return c.useNewBigFolderSizeLimit(); },
             true, false, false, true},
            {"notifyExistingFoldersOverLimit", "notifyExistingFoldersOverLimit",
             [](C c) { return c.notifyExistingFoldersOverLimit(); }, false, true, true, true},
            {"stopSyncingExistingFoldersOverLimit", "stopSyncingExistingFoldersOverLimit",
             [](C c) { return c.stopSyncingExistingFoldersOverLimit(); }, false, true, true, true},
            {"confirmExternalStorage", "confirmExternalStorage", [](C c) { return c.confirmExternalStorage(); }, true,
             false, false, true},
            {"wizardSelectiveSyncDefaultNothing", "wizardSelectiveSyncDefaultNothing",
             [](C c) { return c.wizardSelectiveSyncDefaultNothing(); }, false, true, true, true},
            {"overrideServerUrl", "overrideServerUrl", [](C c) { return c.overrideServerUrl(); }, QString(),
             "https://cloud.example", "https://cloud.example", true},
            {"overrideServerUrl refused", "overrideServerUrl", [](C c) { return c.overrideServerUrl(); }, QString(),
             "ftp://cloud.example", QString(), true},
            {"overrideLocalDir", "overrideLocalDir", [](C c) { return c.overrideLocalDir(); }, QString(), "/data/sync",
             "/data/sync", true},
            {"overrideLocalDir relative", "overrideLocalDir", [](C c) { return c.overrideLocalDir(); }, QString(),
             "data", QString(), true},
            {"Proxy/type", "Proxy/type", [](C c) { return c.proxyType(); }, 0, 3, 3, true},
            {"Proxy/host", "Proxy/host", [](C c) { return c.proxyHostName(); }, QString(), "proxy.example",
             "proxy.example", true},
            {"Proxy/port", "Proxy/port", [](C c) { return c.proxyPort(); }, 0, 3128, 3128, true},
            {"Proxy/needsAuth", "Proxy/needsAuth", [](C c) { return c.proxyNeedsAuth(); }, false, true, true, true},
            {"Proxy/user", "Proxy/user", [](C c) { return c.proxyUser(); }, QString(), "ann", "ann", true},
            {"BWLimit/useUploadLimit", "BWLimit/useUploadLimit", [](C c) { return c.useUploadLimit(); }, 0, -1, -1,
             true},
            {"BWLimit/useDownloadLimit", "BWLimit/useDownloadLimit", [](C c) { return c.useDownloadLimit(); }, 0, 1, 1,
             true},
            {"BWLimit/uploadLimit", "BWLimit/uploadLimit", [](C c) { return c.uploadLimit(); }, 10, 11, 11, true},
            {"BWLimit/downloadLimit", "BWLimit/downloadLimit", [](C c) { return c.downloadLimit(); }, 80, 81, 81, true},
            {"logToTemporaryLogDir", "logToTemporaryLogDir", [](C c) { return c.automaticLogDir(); }, false, true, true,
             false},
            {"logDebug", "logDebug", [](C c) { return c.logDebug(); }, false, true, true, false},
            {"logExpire", "logExpire", [](C c) { return c.logExpire(); }, 24, 2, 2, false},
            {"logFlush", "logFlush", [](C c) { return c.logFlush(); }, false, true, true, false},
            {"showExperimentalOptions", "showExperimentalOptions", [](C c) { return c.showExperimentalOptions(); },
             false, true, true, false},
            {"showConfigBackupWarning", "showConfigBackupWarning", [](C c) { return c.showConfigBackupWarning(); },
             false, true, true, true},
            {"http_certificatePath", "http_certificatePath", [](C c) { return c.certificatePath(); }, QString(),
             "/c.p12", "/c.p12", false},
            {"fileProviderDomainsAppSandboxMigrationCompleted", "fileProviderDomainsAppSandboxMigrationCompleted",
             [](C c) { return c.fileProviderDomainsAppSandboxMigrationCompleted(); }, false, true, true, false},
            {"macFileProviderModeEnabled", "macFileProviderModeEnabled",
             [](C c) { return c.macFileProviderModeEnabled(); }, false, true, true, false},
            {"fileProviderVfsEnforcedOffNotified", "fileProviderVfsEnforcedOffNotified",
             [](C c) { return c.fileProviderVfsEnforcedOffNotified(); }, false, true, true, false},
            {"clientVersion", "clientVersion", [](C c) { return c.clientVersionString(); }, QString(), "35.0.5",
             "35.0.5", false},
            {"clientPreviousVersion", "clientPreviousVersion", [](C c) { return c.clientPreviousVersionString(); },
             QString(), "35.0.4", "35.0.4", false},
    };
    return cases;
}

// Adds or overwrites just the given keys; others already in the file survive. Tests build on that:
// intervalsPerGroup() stores a poll interval first and adds the force sync interval of the same
// group later. Delete the file first where a clean start is needed.
void writeSettings(const QString &path, const QVariantMap &values)
{
    // Naming the path and the format keeps QSettings away from its native per-user location.
    QSettings settings(path, QSettings::IniFormat);
    // A slash in a key selects the group, so "Proxy/port" ends up as "port" in the [Proxy]
    // section, while a key without a slash goes to the top level.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    // Flushes to disk now, so that the ConfigFile call that follows finds the values in the file.
    settings.sync();
}

// Returns the complete content with group-prefixed keys, so comparing the result with a map also
// catches keys that should not have been written. The expected maps spell numbers and flags as
// text, "7" for a stored 7. A missing file gives an empty map.
QVariantMap readAll(const QString &path)
{
    // A path given explicitly has no fallback files, so nothing from another settings file can mix
    // into the result.
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const auto &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

// All tests share one scratch folder for the whole run. Only what init() deletes is fresh for a
// test; anything written elsewhere in the scratch folder, for example below "xdg-cache" or
// "legacy", is still there for the following ones.
class TestConfigFile : public QObject
{
    Q_OBJECT

    ScratchDir _scratch;
    // Has no trailing slash, whereas configPath() returns the same folder with one. Set once in
    // initTestCase() and the folder every test has to leave active.
    QString _confDir;
    // Lies one level below the root given to SystemConfig. The system settings, the policies and
    // the system exclude list are all placed here.
    QString _systemDir;

    QString systemFile() const { return _systemDir + QStringLiteral("/Parvell.conf"); }

private Q_SLOTS:
    // A failing QVERIFY in here makes QTest skip all test functions, so none of them runs against
    // a folder other than the scratch one.
    void initTestCase()
    {
        // Nothing may reach the real user configuration.
        qputenv("XDG_CONFIG_HOME", _scratch.mkpath(QStringLiteral("xdg-config")).toUtf8());
        // Set before the first ConfigFile use, since Qt and the code under test derive their
        // standard folders from these variables.
        qputenv("XDG_DATA_HOME", _scratch.mkpath(QStringLiteral("xdg-data")).toUtf8());
        // The updater's download folder is expected below this one; updaterCleanUp() checks that
        // the two agree.
        qputenv("XDG_CACHE_HOME", _scratch.mkpath(QStringLiteral("xdg-cache")).toUtf8());
        // Only the path is composed here, and setConfDir() has to create the folder, which
        // location() verifies for a nested path too.
        _confDir = _scratch.filePath(QStringLiteral("conf"));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        // Redirects system-wide lookups from the machine's own folder to "etc" in the scratch
        // folder. Without it an installed system file could change the defaults the tests expect.
        SystemConfig::setRootForTesting(_scratch.mkpath(QStringLiteral("etc")));
        _systemDir = _scratch.mkpath(QStringLiteral("etc/Parvell"));
    }

    // Runs before each data row as well, so the rows of one test can't see each other's settings.
    // It removes files only, and just those in the two configuration folders listed here. The
    // policy file is not among them, which is why the test that writes it deletes it again itself.
    void init()
    {
        // Subfolders stay, hidden files go too. Left-over backups or foreign .cfg files would
        // otherwise change the counts that the backup tests compare.
        for (const auto &entry : QDir(_confDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(entry.absoluteFilePath());
        // Removing a file that doesn't exist merely returns false, so the result is ignored.
        QFile::remove(systemFile());
        QFile::remove(_systemDir + QStringLiteral("/sync-exclude.lst"));
    }

    // The folder is held statically, not per object: the one ConfigFile made at the top reports
    // the new path after each successful setConfDir().
    void location()
    {
        ConfigFile config;
        QCOMPARE(config.configPath(), _confDir + QLatin1Char('/'));
        QCOMPARE(config.configFile(), _confDir + QStringLiteral("/Parvell.cfg"));
        QCOMPARE(config.defaultConnectionGroupName(), QStringLiteral("Parvell"));
        // Constructing leaves no trace.
        QVERIFY(!config.exists());

        // An empty path and a path that names an ordinary file are both refused, and a refused
        // call must leave the former folder in force.
        QVERIFY(!ConfigFile::setConfDir(QString()));
        QVERIFY(!ConfigFile::setConfDir(_scratch.writeFile(QStringLiteral("plainfile"))));
        QCOMPARE(config.configPath(), _confDir + QLatin1Char('/'));

        // Neither "new" nor "deeper" exists yet, so success means that the whole chain of folders
        // was created.
        const QString created = _scratch.filePath(QStringLiteral("new/deeper"));
        QVERIFY(ConfigFile::setConfDir(created));
        QVERIFY(QFileInfo(created).isDir());
        QCOMPARE(config.configPath(), created + QLatin1Char('/'));
        // Puts the shared folder back, because the following tests write to _confDir directly and
        // expect ConfigFile to read there.
        QVERIFY(ConfigFile::setConfDir(_confDir));
    }

    // Shows the three places a key named "k" can live. An empty group in storeData(),
    // dataExists(), retrieveData() and removeData() means the default group "Parvell", while
    // setValue() without a group writes to the top level.
    void genericAccessUsesDefaultGroup()
    {
        ConfigFile config;
        // Read while no settings file exists: the getter gives an empty string, and retrieveData()
        // an invalid QVariant.
        QVERIFY(config.clientVersionString().isEmpty());
        QVERIFY(!config.dataExists(QString(), QStringLiteral("k")));
        QVERIFY(!config.retrieveData(QString(), QStringLiteral("k")).isValid());

        config.storeData(QString(), QStringLiteral("k"), 7);
        config.storeData(QStringLiteral("Other"), QStringLiteral("k"), 8);
        config.setValue(QStringLiteral("k"), 9);
        // Three different values, 7, 8 and 9, prove that the same name doesn't collide across
        // groups.
        QCOMPARE(readAll(config.configFile()), (QVariantMap{{"Parvell/k", "7"}, {"Other/k", "8"}, {"k", "9"}}));
        QVERIFY(config.dataExists(QString(), QStringLiteral("k")));
        QCOMPARE(config.retrieveData(QStringLiteral("Parvell"), QStringLiteral("k")).toInt(), 7);

        // Removes the entry of the default group alone; the one in "Other" has to survive.
        config.removeData(QString(), QStringLiteral("k"));
        QVERIFY(!config.dataExists(QStringLiteral("Parvell"), QStringLiteral("k")));
        QVERIFY(config.dataExists(QStringLiteral("Other"), QStringLiteral("k")));
    }

    // Passes an index instead of the case itself, as a KeyCase holds a std::function and would
    // have to be registered as a meta type to be a column.
    void keys_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < keyCases().size(); ++i)
            QTest::newRow(keyCases().at(i).name) << i;
    }

    // Takes a row through up to four states: no file, system file only, both files, and both files
    // with the user's value set to the default. The order matters because each stage builds on the
    // files written before.
    void keys()
    {
        QFETCH(int, index);
        const auto &row = keyCases().at(index);
        ConfigFile config;
        // init() has removed both files, so only the built-in default can answer here.
        QCOMPARE(row.get(config), row.defaultValue);

        // A system-wide value reaches only the readers that ask for it, and the user's wins.
        writeSettings(systemFile(), {{row.key, row.stored}});
        // For example moveToTrash turns true from the system file, while monoIcons, which isn't
        // read system-wide, still returns false.
        QCOMPARE(row.get(config), row.systemWide ? row.expected : row.defaultValue);

        // The system file is still in place and holds the same value, so this stage shows that the
        // user's file is read; the next one shows which file wins.
        writeSettings(config.configFile(), {{row.key, row.stored}});
        QCOMPARE(row.get(config), row.expected);
        // An empty text is no valid override, so those rows keep the system value.
        if (row.systemWide && row.defaultValue != QVariant(QString())) {
            // Writes the default explicitly while the system file still says otherwise. With
            // Proxy/port, the system has 3128 and the user 0, and 0 must come back: a stored value
            // counts even if it equals the default.
            writeSettings(config.configFile(), {{row.key, row.defaultValue}});
            QCOMPARE(row.get(config), row.defaultValue);
        }
    }

    // Every value set here differs from the getter's default, so a setter that stored nothing
    // could not pass unnoticed. The whole file is compared at the end, which also fixes the key
    // names, some of which differ from the method names.
    void setters()
    {
        ConfigFile config;
        config.setOptionalServerNotifications(false);
        config.setShowChatNotifications(false);
        config.setShowCallNotifications(false);
        config.setShowQuotaWarningNotifications(false);
        config.setShowInExplorerNavigationPane(true);
        config.setLaunchOnSystemStartup(false);
        config.setMonoIcons(true);
        config.setLanguage(QStringLiteral("fr"));
        config.setLastSelectedAccount(2);
        config.setMoveToTrash(true);
        // Stored under "promptDeleteAllFiles", not under the name of the setter.
        config.setPromptDeleteFiles(true);
        config.setDeleteFilesThreshold(5);
        config.setVfsEnabled(true);
        config.setUseUploadLimit(1);
        config.setUseDownloadLimit(-1);
        // Upload and download get different numbers, 12 and 13, so swapped keys would show.
        config.setUploadLimit(12);
        config.setDownloadLimit(13);
        // Stored under "logToTemporaryLogDir", the key that automaticLogDir() reads.
        config.setAutomaticLogDir(true);
        config.setLogDir(QStringLiteral("/l"));
        config.setLogDebug(true);
        config.setLogExpire(3);
        config.setLogFlush(true);
        config.setFileProviderDomainsAppSandboxMigrationCompleted(true);
        config.setMacFileProviderModeEnabled(true);
        config.setFileProviderVfsEnforcedOffNotified(true);
        config.setClientVersionString(QStringLiteral("1.2"));
        config.setClientPreviousVersionString(QStringLiteral("1.1"));
        // The setters of managed keys return whether they succeeded, and each writes two entries:
        // one at the top level and one in the "Parvell" group.
        QVERIFY(config.setNotifyExistingFoldersOverLimit(true));
        QVERIFY(config.setStopSyncingExistingFoldersOverLimit(true));
        QVERIFY(config.setConfirmExternalStorage(false));

        const auto stored = readAll(config.configFile());
        const QVariantMap expected = {
                {"optionalServerNotifications", "false"},
                {"showChatNotifications", "false"},
                {"showCallNotifications", "false"},
                {"showQuotaWarningNotifications", "false"},
                {"showInExplorerNavigationPane", "true"},
                {"launchOnSystemStartup", "false"},
                {"monoIcons", "true"},
                {"language", "fr"},
                {"lastSelectedAccount", "2"},
                {"moveToTrash", "true"},
                {"promptDeleteAllFiles", "true"},
                {"deleteFilesThreshold", "5"},
                {"isVfsEnabled", "true"},
                {"BWLimit/useUploadLimit", "1"},
                {"BWLimit/useDownloadLimit", "-1"},
                {"BWLimit/uploadLimit", "12"},
                {"BWLimit/downloadLimit", "13"},
                {"logToTemporaryLogDir", "true"},
                {"logDir", "/l"},
                {"logDebug", "true"},
                {"logExpire", "3"},
                {"logFlush", "true"},
                {"fileProviderDomainsAppSandboxMigrationCompleted", "true"},
                {"macFileProviderModeEnabled", "true"},
                {"fileProviderVfsEnforcedOffNotified", "true"},
                {"clientVersion", "1.2"},
                {"clientPreviousVersion", "1.1"},
                // managed keys land at the top level and in the connection group
                {"notifyExistingFoldersOverLimit", "true"},
                {"Parvell/notifyExistingFoldersOverLimit", "true"},
                {"stopSyncingExistingFoldersOverLimit", "true"},
                {"Parvell/stopSyncingExistingFoldersOverLimit", "true"},
                {"confirmExternalStorage", "false"},
                {"Parvell/confirmExternalStorage", "false"},
        };
        // QVariantMap sorts by key, so neither the order of the calls nor the order of the list
        // above matters.
        QCOMPARE(stored, expected);

        QVERIFY(config.macFileProviderModeEnabledIsSet());
        // Called once with no mapping stored, which must be harmless, and again after the keys
        // have been written.
        config.removeFileProviderDomainMapping();
        writeSettings(config.configFile(), {{"FileProviderDomainUuids", 1}, {"FileProviderAccountIds", 2}});
        config.removeFileProviderDomainMapping();
        QVERIFY(!readAll(config.configFile()).contains(QStringLiteral("FileProviderAccountIds")));
    }

    // Covers values that depend on something other than their own key: the configuration folder,
    // another setting, or the presence of an override.
    void derivedDefaults()
    {
        ConfigFile config;
        // With no "logDir" stored, the folder is derived from the configuration folder.
        QCOMPARE(config.logDir(), _confDir + QStringLiteral("/logs"));
        // No override is stored, so a new account gets no preset folder.
        QCOMPARE(config.overrideLocalDirForNewAccount(false), QString());
        QVERIFY(!config.isOverrideServerUrlLocked());

        // "stopSyncing..." follows "notify..." until it is set itself.
        QVERIFY(config.setNotifyExistingFoldersOverLimit(true));
        // Its own key is still absent and its plain default is false, so the true can only come
        // from the "notify" setting.
        QVERIFY(config.stopSyncingExistingFoldersOverLimit());

        // An override set by the user must feed overrideLocalDirForNewAccount() and be reported as
        // the user's own until it is cleared.
        QVERIFY(config.setOverrideLocalDir(QStringLiteral("/srv/sync")));
        QVERIFY(config.hasUserOverrideLocalDir());
        QCOMPARE(config.overrideLocalDirForNewAccount(false), QStringLiteral("/srv/sync"));
        config.clearOverrideLocalDir();
        QVERIFY(!config.hasUserOverrideLocalDir());

        // Having a server URL override is what locks the URL, so clearing the override has to
        // unlock it as well.
        QVERIFY(config.setOverrideServerUrl(QStringLiteral("https://a.example")));
        QVERIFY(config.hasUserOverrideServerUrl());
        QVERIFY(config.isOverrideServerUrlLocked());
        config.clearOverrideServerUrl();
        QVERIFY(!config.isOverrideServerUrlLocked());
    }

    // An empty mode means that no policy file is written at all.
    void fileProviderModeFollowsEnforcedVirtualFiles_data()
    {
        QTest::addColumn<QString>("policyMode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no policy") << QString() << true;
        QTest::newRow("enforced off") << QStringLiteral("off") << false;
        QTest::newRow("enforced on") << QStringLiteral("xattr") << true;
    }

    // The user's setting is true in all rows. Only the policy differs, so a false result shows
    // that "off" overrules the stored setting, while "xattr" leaves it alone.
    void fileProviderModeFollowsEnforcedVirtualFiles()
    {
        QFETCH(QString, policyMode);
        QFETCH(bool, expected);
        ConfigFile config;
        config.setMacFileProviderModeEnabled(true);
        const QString policyFile = _systemDir + QStringLiteral("/policies.conf");
        if (!policyMode.isEmpty())
            writeSettings(policyFile, {{"virtualFilesMode", policyMode}});
        // Read into a variable so the policy file can go before the comparison. A failing QCOMPARE
        // returns from the function at once, and a policy left behind would affect later tests.
        const bool enabled = config.macFileProviderModeEnabled();
        QFile::remove(policyFile);
        QCOMPARE(enabled, expected);
    }

    // Poll intervals are kept per group, with "Parvell" used when none is named. The test covers
    // the lower bound on writing and on reading, which are two separate checks: the setter refuses
    // a short value, the getter replaces it with the default.
    void intervalsPerGroup()
    {
        ConfigFile config;
        LogCapture capture;
        // One millisecond below the bound: the value is refused with a warning, and not even a
        // settings file is created.
        config.setRemotePollInterval(4999ms);
        QVERIFY(capture.contains(QStringLiteral("Remote Poll interval of 4999 is below five seconds.")));
        QVERIFY(!config.exists());
        // Exactly five seconds is accepted, so the bound itself belongs to the valid range.
        config.setRemotePollInterval(5000ms);
        config.setRemotePollInterval(60000ms, QStringLiteral("Other"));
        QCOMPARE(readAll(config.configFile()),
                 (QVariantMap{{"Parvell/remotePollInterval", "5000"}, {"Other/remotePollInterval", "60000"}}));
        QCOMPARE(config.remotePollInterval(), 5000ms);
        QCOMPARE(config.remotePollInterval(QStringLiteral("Parvell")), 5000ms);
        QCOMPARE(config.remotePollInterval(QStringLiteral("Other")), 60000ms);
        // The clamp follows the group's own poll interval.
        writeSettings(config.configFile(), {{"Other/forceSyncInterval", 59999}});
        // "Other" still has the poll interval of 60000 from above, so 59999 is raised to 60000.
        // Measured against the 5000 of "Parvell" it would have stayed 59999.
        QCOMPARE(config.forceSyncInterval(QStringLiteral("Other")), 60000ms);
        // getValue's empty group is the top level.
        writeSettings(config.configFile(), {{"x", 1}});
        QCOMPARE(config.getValue(QStringLiteral("x")).toInt(), 1);
        // The key exists in two groups but not at the top level, so getValue() without a group
        // finds nothing.
        QVERIFY(!config.getValue(QStringLiteral("remotePollInterval")).isValid());

        capture.clear();
        // Written straight to the file, since the setter would refuse 4000. The getter must then
        // return the default of 30000, not the nearest valid 5000.
        writeSettings(config.configFile(), {{"Parvell/remotePollInterval", 4000}});
        QCOMPARE(config.remotePollInterval(), 30000ms);
        QVERIFY(capture.contains(QStringLiteral("Remote Interval is less than 5 seconds, reverting to 30000")));
    }

    // An invalid QVariant in the "limit" column means that neither key is stored.
    void bigFolderLimit_data()
    {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<QVariant>("use");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("megabytes");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << true << qint64(500);
        // A negative limit switches the check off although the flag says true, and is reported as
        // 0, not as -1.
        QTest::newRow("negative") << QVariant(-1) << QVariant(true) << false << qint64(0);
        // Zero is a real limit: the check stays on with 0 megabytes.
        QTest::newRow("zero") << QVariant(0) << QVariant(true) << true << qint64(0);
        // The number is still returned while the check is off, so a dialog can show 99 again
        // later.
        QTest::newRow("switched off") << QVariant(99) << QVariant(false) << false << qint64(99);
    }

    // The result is a pair of "enabled" and megabytes. The first is not simply the stored flag, as
    // the row with the negative limit shows.
    void bigFolderLimit()
    {
        QFETCH(QVariant, limit);
        QFETCH(QVariant, use);
        QFETCH(bool, enabled);
        QFETCH(qint64, megabytes);
        ConfigFile config;
        if (limit.isValid())
            writeSettings(config.configFile(), {{"newBigFolderSizeLimit", limit}, {"useNewBigFolderSizeLimit", use}});
        QCOMPARE(config.newBigFolderSizeLimit(), qMakePair(enabled, megabytes));
    }

    void setBigFolderLimit()
    {
        ConfigFile config;
        // The number has to be stored even when the limit is switched off.
        config.setNewBigFolderSizeLimit(false, 123);
        QCOMPARE(config.newBigFolderSizeLimit(), qMakePair(false, qint64(123)));
        config.setNewBigFolderSizeLimit(true, 7);
        QCOMPARE(config.newBigFolderSizeLimit(), qMakePair(true, qint64(7)));
    }

    // Setting type 2 must write the type alone: "other", 99 and "u" from the call are dropped, and
    // the host and port stored before stay as they were. Switching the proxy back later then finds
    // the old host again.
    void proxyTypeWithoutProxyKeepsTheRest()
    {
        ConfigFile config;
        writeSettings(config.configFile(), {{"Proxy/host", "h"}, {"Proxy/port", 1}});
        config.setProxyType(2, QStringLiteral("other"), 99, true, QStringLiteral("u"), QString());
        QCOMPARE(readAll(config.configFile()),
                 (QVariantMap{{"Proxy/type", "2"}, {"Proxy/host", "h"}, {"Proxy/port", "1"}}));
        config.setProxyType(0);
        QCOMPARE(config.proxyHostName(), QStringLiteral("h"));
    }

    // The user's list has two possible names. "sync-exclude.lst" is the answer if neither file
    // exists, and the older "exclude.lst" is chosen when it is the one that is there.
    void excludeFileCandidates()
    {
        ConfigFile config;
        QCOMPARE(config.excludeFile(ConfigFile::UserScope), _confDir + QStringLiteral("/sync-exclude.lst"));
        const QString old = _confDir + QStringLiteral("/exclude.lst");
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement.
        QVERIFY(QFile(old).open(QIODevice::WriteOnly));
        QCOMPARE(config.excludeFile(ConfigFile::UserScope), old);

        // No system list exists at this point, so the path is returned without regard to the
        // file's presence.
        QCOMPARE(ConfigFile::excludeFileFromSystem(), _systemDir + QStringLiteral("/sync-exclude.lst"));
        QCOMPARE(config.excludeFile(ConfigFile::SystemScope), ConfigFile::excludeFileFromSystem());
    }

    // The columns say which lists exist before the start, which log message is expected, which
    // pattern must be active afterwards, and whether the user then has a list.
    void excludeListSetup_data()
    {
        QTest::addColumn<bool>("systemList");
        QTest::addColumn<bool>("userList");
        QTest::addColumn<bool>("legacyList");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("activePattern");
        QTest::addColumn<bool>("userListAfter");
        // The system list is registered on a first start, the user's own on every later one.
        QTest::newRow("first start") << true << false << false << "Overwriting user list"
                                     << "system-*" << true;
        // Both lists exist, and the user's must win: "user-*" is active.
        QTest::newRow("later start") << true << true << false << "Adding user defined ignore list to vazer:"
                                     << "user-*" << true;
        // The list found in the legacy folder becomes the user's list and is in force straight
        // away.
        QTest::newRow("legacy list") << false << false << true << "Migrating legacy list"
                                     << "legacy-*" << true;
        // An empty pattern means there is nothing to look for, and no user list may have been
        // created.
        QTest::newRow("no list at all") << false << false << false << "Adding system ignore list to vazer:" << QString()
                                        << false;
    }

    // Sets up the lists, runs the registration once, then finds out which file was registered by
    // changing the user's list and reloading. Checking the patterns right away would not do for a
    // first start, where the user's list is made from the system list.
    void excludeListSetup()
    {
        QFETCH(bool, systemList);
        QFETCH(bool, userList);
        QFETCH(bool, legacyList);
        QFETCH(QString, message);
        QFETCH(QString, activePattern);
        QFETCH(bool, userListAfter);
        ScratchDir local;
        ConfigFile config;
        // Asked for before any list is written. init() has emptied the folder, so this is the path
        // ending in "sync-exclude.lst", the same file that the code below writes by name.
        const QString userPath = config.excludeFile(ConfigFile::UserScope);
        if (systemList)
            _scratch.writeFile(QStringLiteral("etc/Parvell/sync-exclude.lst"), "system-*\n");
        if (userList)
            _scratch.writeFile(QStringLiteral("conf/sync-exclude.lst"), "user-*\n");
        if (legacyList) {
            _scratch.writeFile(QStringLiteral("legacy/sync-exclude.lst"), "legacy-*\n");
            // The legacy list counts only through this registered path. The file itself stays in
            // the scratch folder after the row ends.
            Migration::setDiscoveredLegacyConfigPath(_scratch.filePath(QStringLiteral("legacy")));
        }

        // A list in the working directory is no legacy list.
        const QString cwd = _scratch.mkpath(QStringLiteral("cwd"));
        _scratch.writeFile(QStringLiteral("cwd/sync-exclude.lst"), "cwd-*\n");
        // Makes the decoy list reachable through a bare relative name, so a lookup with an empty
        // legacy path would find it.
        QDir::setCurrent(cwd);

        LogCapture capture;
        ExcludedFiles excludes(local.path() + QLatin1Char('/'));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // Both process-wide settings are reset before the first check that could leave the
        // function. The next row, "no list at all", relies on the legacy path being empty, since
        // the legacy file is still on disk.
        Migration::setDiscoveredLegacyConfigPath(QString());
        QDir::setCurrent(_scratch.path());
        QVERIFY(capture.contains(message));
        QCOMPARE(QFile::exists(userPath), userListAfter);
        // Which file was registered shows once the user list changes behind it.
        if (userListAfter) {
            // Replaces the content behind ExcludedFiles' back. If the user's list is the
            // registered one, the reload picks up "changed-*"; on a first start the system list is
            // registered, so "system-*" has to remain.
            QFile::remove(userPath);
            _scratch.writeFile(QStringLiteral("conf/sync-exclude.lst"), "changed-*\n");
            if (activePattern != QLatin1String("system-*"))
                activePattern = QStringLiteral("changed-*");
        }
        // The patterns are read from the registered paths again here, not from what was loaded
        // before.
        excludes.reloadExcludeFiles();
        const auto patterns = excludes.activeExcludePatterns();
        if (activePattern.isEmpty())
            QVERIFY(!patterns.contains(QStringLiteral("system-*")));
        else
            QVERIFY2(patterns.contains(activePattern), qPrintable(patterns.join(QLatin1Char(' '))));
    }

    // A user list under its older name applies in the sync folder, not in the configuration folder.
    void userListNamedExcludeLstApplies()
    {
        _scratch.writeFile(QStringLiteral("conf/exclude.lst"), "*.tmp\n");
        // The sync folder is separate from the configuration folder that holds the list, so a
        // match proves that the patterns aren't bound to the list's own location.
        ScratchDir local;
        ExcludedFiles excludes(local.path() + QLatin1Char('/'));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        QVERIFY(excludes.reloadExcludeFiles());
        // The same rule is tried three ways: as a bare name, as a path in a subfolder, and as an
        // absolute path with its base folder.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a.tmp"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("d/a.tmp"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        QVERIFY(excludes.isExcluded(local.filePath(QStringLiteral("a.tmp")), local.path() + QLatin1Char('/'), false));
    }

    // backupConfigFiles() returns the paths of the copies it made. If this client has no settings
    // file yet, it also renames a foreign one to Parvell.cfg, so the first call adopts and the
    // second only copies.
    void backupsOfSettingsFiles()
    {
        ConfigFile config;
        QVERIFY(config.backupConfigFiles().isEmpty());

        // Eight digits of date and six of time. The pattern below ends right after them, because
        // no client version is stored yet and so no version suffix may follow.
        const QString stamp = QStringLiteral("\\.backup_\\d{8}_\\d{6}");
        _scratch.writeFile(QStringLiteral("conf/brackwind.cfg"), "[General]\na=1\n");
        const auto first = config.backupConfigFiles();
        QCOMPARE(first.size(), 1);
        QVERIFY2(QRegularExpression(
                         QStringLiteral("^%1/brackwind\\.cfg%2$").arg(QRegularExpression::escape(_confDir), stamp))
                         .match(first.first())
                         .hasMatch(),
                 qPrintable(first.first()));
        QVERIFY(QFile::exists(first.first()));
        // Adopted as this client's settings file.
        QVERIFY(!QFile::exists(_confDir + QStringLiteral("/brackwind.cfg")));
        // In an INI file QSettings treats the [General] section as the top level. The value is
        // therefore not found in a group called "General", but getValue() without a group finds
        // it.
        QCOMPARE(config.retrieveData(QStringLiteral("General"), QStringLiteral("a")), QVariant());
        QCOMPARE(config.getValue(QStringLiteral("a")).toString(), QStringLiteral("1"));

        // With the settings file present nothing is renamed, and the version names the backup.
        config.setClientVersionString(QStringLiteral("35.0.5"));
        _scratch.writeFile(QStringLiteral("conf/other.cfg"), "x");
        const auto second = config.backupConfigFiles();
        // Parvell.cfg and other.cfg. The backup made by the first call lies in the same folder but
        // is not copied again.
        QCOMPARE(second.size(), 2);
        for (const auto &path : second)
            QVERIFY2(path.endsWith(QStringLiteral("_35.0.5")), qPrintable(path));
        QVERIFY(QFile::exists(_confDir + QStringLiteral("/other.cfg")));
    }

    // Backup names carry the time to the second, so two backups of one file within a second get
    // the same name, and the second copy can't be made because the target exists.
    void backupInTheSameSecondFails()
    {
        ConfigFile config;
        // Creates the settings file, as there has to be something to copy.
        config.setValue(QStringLiteral("a"), 1);
        LogCapture capture;
        QString first = config.backup(QStringLiteral("Parvell.cfg"));
        QString second = config.backup(QStringLiteral("Parvell.cfg"));
        // Different names mean the clock ticked between the two calls. A new second has then only
        // just begun, so the repeated pair fits into it.
        if (first != second) { // crossed a second boundary: the next pair shares its second
            first = config.backup(QStringLiteral("Parvell.cfg"));
            second = config.backup(QStringLiteral("Parvell.cfg"));
        }
        // The same path comes back for the failed copy, so the return value doesn't reveal the
        // failure; only the log does.
        QCOMPARE(first, second);
        QVERIFY(capture.contains(QStringLiteral("Failed to create a backup of the config file")));
    }

    // Several foreign files compete for adoption. The latest modification time decides, then the
    // name: with equal times "m.cfg" wins although "z.cfg" is created first.
    void adoptionIsDeterministic_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("ageSeconds");
        QTest::addColumn<QString>("adopted");
        QTest::newRow("newest wins") << QStringList{"a.cfg", "b.cfg", "c.cfg"} << QList<int>{300, 10, 200} << "b.cfg";
        QTest::newRow("same time, by name")
                << QStringList{"z.cfg", "m.cfg", "q.cfg"} << QList<int>{50, 50, 50} << "m.cfg";
    }

    // Each file contains its own name, so the content of the resulting settings file tells which
    // one was adopted.
    void adoptionIsDeterministic()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, ageSeconds);
        QFETCH(QString, adopted);
        // Taken once for all files. Equal ages would otherwise give slightly different times, and
        // the row that compares by name would test the time instead.
        const auto now = QDateTime::currentDateTime();
        for (int i = 0; i < names.size(); ++i) {
            const QString path = _scratch.writeFile(QStringLiteral("conf/") + names[i], names[i].toUtf8());
            QFile file(path);
            // setFileTime() works only on an open file.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-ageSeconds[i]), QFileDevice::FileModificationTime));
        }
        ConfigFile config;
        // Every candidate gets a backup, including those that are not adopted.
        QCOMPARE(config.backupConfigFiles().size(), names.size());
        QFile settings(config.configFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Read as raw bytes, because the content is a bare file name and not INI text.
        QCOMPARE(QString::fromUtf8(settings.readAll()), adopted);
        // The winner was renamed, not copied, so its old name must be gone.
        QVERIFY(!QFile::exists(_confDir + QLatin1Char('/') + adopted));
    }

    // The clean-up deletes the downloaded update and the installer log, then drops the updater's
    // keys. Settings outside that group have to remain.
    void updaterCleanUp()
    {
        ConfigFile config;
        const QString downloads = config.updaterDownloadDirectory();
        const QString update = _scratch.writeFile(QStringLiteral("xdg-cache/Parvell/updater/update.AppImage"), "x");
        // Makes sure the file really lies in the download folder. Elsewhere the clean-up would
        // refuse to delete it, as the next test shows.
        QCOMPARE(QFileInfo(update).absolutePath(), downloads);
        const QString msiLog = _scratch.writeFile(QStringLiteral("conf/msi.log"), "log");
        QCOMPARE(config.msiLogFilePath(), msiLog);
        writeSettings(config.configFile(),
                      {{"Updater/updateAvailable", update},
                       {"Updater/autoUpdateAttempted", true},
                       {"Updater/updateTargetVersion", "1"},
                       {"Updater/updateTargetVersionString", "1"},
                       {"kept", 1}});
        LogCapture capture;
        config.cleanUpdaterConfiguration();
        QVERIFY(!QFile::exists(update));
        QVERIFY(!QFile::exists(msiLog));
        // One message for the update and one for the installer log.
        QCOMPARE(capture.count(QStringLiteral("Removed leftover updater file:")), 2);
        QCOMPARE(readAll(config.configFile()), (QVariantMap{{"kept", "1"}}));

        // Empty or missing: nothing to say.
        capture.clear();
        writeSettings(config.configFile(), {{"Updater/updateAvailable", QString(downloads + QStringLiteral("/gone"))}});
        // The first call finds a key that names a missing file in the download folder, the second
        // finds no key. Neither may log anything.
        config.cleanUpdaterConfiguration();
        config.cleanUpdaterConfiguration();
        QVERIFY(capture.entries().isEmpty());
    }

    // Different ways of naming the same file outside the download folder. In "dot-dot" the three
    // steps up lead from "updater" over "Parvell" and "xdg-cache" to the scratch folder, and from
    // there into "precious". The link row looks like a path inside the folder until the link is
    // resolved.
    void updaterCleanUpStaysInItsFolder_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("elsewhere") << "precious/data.txt" << false;
        QTest::newRow("dot-dot") << "xdg-cache/Parvell/updater/../../../precious/data.txt" << false;
        QTest::newRow("link to a folder outside") << "xdg-cache/Parvell/updater/escape/data.txt" << true;
        QTest::newRow("relative") << "data.txt" << false;
    }

    // The stored path comes from a settings file, so the clean-up has to judge where it really
    // leads. In each row the file must survive, the refusal must be logged, and the key must go
    // all the same.
    void updaterCleanUpStaysInItsFolder()
    {
        QFETCH(QString, named);
        QFETCH(bool, viaLink);
        ConfigFile config;
        const QString precious = _scratch.writeFile(QStringLiteral("precious/data.txt"), "keep");
        // The folder has to exist for the link to be placed in it and for the ".." steps to
        // resolve on disk.
        QDir().mkpath(config.updaterDownloadDirectory());
        if (viaLink) {
            // init() doesn't clean the cache folder, and QFile::link() fails if the name is taken.
            // Removing acts on the link, not on the folder it points to.
            QFile::remove(config.updaterDownloadDirectory() + QStringLiteral("/escape"));
            QVERIFY(QFile::link(_scratch.filePath(QStringLiteral("precious")),
                                config.updaterDownloadDirectory() + QStringLiteral("/escape")));
        }
        // The relative row keeps its bare name; the others become absolute paths in the scratch
        // folder.
        const QString path = named == QLatin1String("data.txt") ? named : _scratch.filePath(named);
        writeSettings(config.configFile(), {{"Updater/updateAvailable", path}});
        LogCapture capture;
        // Lets the bare "data.txt" name an existing file, so that row would lose it if relative
        // paths were accepted. For the other rows the working directory makes no difference.
        QDir::setCurrent(_scratch.filePath(QStringLiteral("precious")));
        config.cleanUpdaterConfiguration();
        // Restored before the checks, since a failing one ends the function.
        QDir::setCurrent(_scratch.path());
        QVERIFY(QFile::exists(precious));
        QVERIFY(capture.contains(QStringLiteral("Refusing to remove updater file outside of")));
        // Dropping the key even after a refusal keeps the same path from being tried on every
        // start.
        QVERIFY(!config.dataExists(QStringLiteral("Updater"), QStringLiteral("updateAvailable")));
    }

    // After a migration the delete prompt is switched off, even if it was on, and autostart is
    // switched on when nothing is stored for it. The autostart entry on disk has to follow the
    // setting.
    void migrationDefaults()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(true);
        const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/Parvell.desktop");
        // Clears an entry that may be left from an earlier test, so its existence below is due to
        // this call.
        QFile::remove(entry);
        config.applyMigrationDefaults();
        QCOMPARE(readAll(config.configFile()),
                 (QVariantMap{{"launchOnSystemStartup", "true"}, {"promptDeleteAllFiles", "false"}}));
        QVERIFY(QFile::exists(entry));

        // A second run with an explicit false stored: no autostart entry may be left afterwards.
        config.setLaunchOnSystemStartup(false);
        config.applyMigrationDefaults();
        QVERIFY(!QFile::exists(entry));
    }

    // Removes the four bandwidth keys but leaves the proxy type, so "global network" here doesn't
    // include the proxy settings.
    void globalNetworkCleanUp()
    {
        ConfigFile config;
        config.setUseUploadLimit(1);
        config.setUseDownloadLimit(1);
        config.setUploadLimit(1);
        config.setDownloadLimit(1);
        config.setProxyType(2);
        config.cleanupGlobalNetworkConfiguration();
        QCOMPARE(readAll(config.configFile()), (QVariantMap{{"Proxy/type", "2"}}));
    }

    // Geometry is stored under the widget's objectName, which is why the saved and the restored
    // widget must share a name. The headers follow the same pattern.
    void geometry()
    {
        ConfigFile config;
        QWidget saved;
        saved.setObjectName(QStringLiteral("Dialog"));
        saved.setGeometry(10, 20, 321, 234);
        config.saveGeometry(&saved);
        QVERIFY(readAll(config.configFile()).contains(QStringLiteral("Dialog/geometry")));

        QWidget restored;
        restored.setObjectName(QStringLiteral("Dialog"));
        config.restoreGeometry(&restored);
        // Only the size is compared, as Qt may shift a restored window to fit it on the screen.
        QCOMPARE(restored.size(), QSize(321, 234));

        // A header has no sections without a model; the three columns give it three, and the
        // middle one is resized.
        QStandardItemModel model(1, 3);
        QHeaderView header(Qt::Horizontal);
        header.setObjectName(QStringLiteral("Header"));
        header.setModel(&model);
        header.resizeSection(1, 77);
        config.saveGeometryHeader(&header);
        QHeaderView header2(Qt::Horizontal);
        header2.setObjectName(QStringLiteral("Header"));
        header2.setModel(&model);
        config.restoreGeometryHeader(&header2);
        QCOMPARE(header2.sectionSize(1), 77);

        // All four methods must accept a null pointer without doing anything.
        config.saveGeometry(nullptr);
        config.restoreGeometry(nullptr);
        config.saveGeometryHeader(nullptr);
        config.restoreGeometryHeader(nullptr);

        // Created after the null calls, so the count covers the unnamed widget alone. Without an
        // objectName there is no key to store under, which is reported as one critical message
        // while the program keeps running.
        LogCapture capture;
        QWidget anonymous;
        config.saveGeometry(&anonymous);
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("ASSERT: ")), 1);
    }

    // This build knows the channel "stable" and no other. Reading reports "stable" whatever the
    // file says, and neither reading nor a refused setter changes what is stored.
    void updateChannelsOfBrandedBuild()
    {
        ConfigFile config;
        QCOMPARE(config.validUpdateChannels(), QStringList{QStringLiteral("stable")});
        writeSettings(config.configFile(),
                      {{"updateChannel", "enterprise"}, {"desktopEnterpriseChannel", "enterprise"}});
        QCOMPARE(config.defaultUpdateChannel(), QStringLiteral("stable"));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("stable"));
        LogCapture capture;
        // "beta" isn't in validUpdateChannels(), so it is refused with a warning, and the file
        // must still hold "enterprise" afterwards.
        config.setUpdateChannel(QStringLiteral("beta"));
        QVERIFY(capture.contains(QStringLiteral("Received invalid update channel:")));
        QCOMPARE(readAll(config.configFile()).value(QStringLiteral("updateChannel")).toString(),
                 QStringLiteral("enterprise"));

        // An unknown enterprise channel is not dropped but becomes "invalid", and it still counts
        // as having one.
        config.setDesktopEnterpriseChannel(QStringLiteral("nonsense"));
        QCOMPARE(config.desktopEnterpriseChannel(), QStringLiteral("invalid"));
        QVERIFY(config.hasDesktopEnterpriseChannel());
    }

    // Valid segments run from 0 to 99. The rows 0 and 99 test both ends, 100 and -5 lie outside,
    // and an invalid QVariant means no entry.
    void updateSegment_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("0") << QVariant(0) << true;
        QTest::newRow("99") << QVariant(99) << true;
        QTest::newRow("100") << QVariant(100) << false;
        QTest::newRow("-5") << QVariant(-5) << false;
    }

    // A valid stored segment is returned unchanged. In the other rows a new one is drawn, which
    // can't be predicted, so only its range and its persistence are checked.
    void updateSegment()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        ConfigFile config;
        if (stored.isValid())
            writeSettings(config.configFile(), {{"updateSegment", stored}});
        const int segment = config.updateSegment();
        if (kept) {
            QCOMPARE(segment, stored.toInt());
        } else {
            QVERIFY(segment >= 0 && segment <= 99);
            // A second read has to repeat the number. Drawing again would match just once in about
            // a hundred times.
            QCOMPARE(config.updateSegment(), segment); // stored
        }
    }

    // The last segment is drawn as well; missing it in 3000 draws has a chance below 1e-13.
    void updateSegmentReachesTheLastValue()
    {
        ConfigFile config;
        int draws = 0;
        // Starts at -1, outside the valid range, so the loop is entered. It ends at the first 99,
        // on average after about a hundred draws.
        for (int segment = -1; segment != 99 && draws < 3000; ++draws) {
            // An invalid entry forces a new draw. Without it the segment stored by the previous
            // pass would simply be returned again.
            writeSettings(config.configFile(), {{"updateSegment", -1}});
            segment = config.updateSegment();
            QVERIFY(segment >= 0 && segment <= 99);
        }
        QVERIFY2(draws < 3000, "segment 99 never drawn");
    }
};

// Supplies main() with a QApplication, which the widgets in geometry() need. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestConfigFile)
#include "testconfigfile.moc"
