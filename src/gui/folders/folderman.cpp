/*
 * Owns the loaded sync folders, reads them from the settings or from legacy files, and decides
 * which of them syncs next. Requests from timers, push notices, ETag checks and account changes
 * end in one queue; a single-shot timer takes a folder from it, and the end of that run sets the
 * timer again. The map of folders, the queue, the set of paused folders and the pointer to the
 * running folder must agree, so a folder being removed leaves them before it is deleted, and a
 * running one is deleted only after its run has ended. The rest maps paths to folders, checks new
 * locations and sums up the status.
 */
#include "folderman.h"
#include "guiutility.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "filesystem.h"
#include "migration.h"
#include "plugin.h"
#include "pushnotifications.h"
#include "requestetagjob.h"
#include "simpleapijob.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace HKV {

namespace {

// Pairs a character with the text that stands for it in a settings key. Slashes and backslashes
// need this most, since QSettings reads both as separators between groups.
struct Token
{
    QChar character;
    QLatin1String text;
};

// The table is built at the first call and shared by escaping, unescaping and isEscapedCharacter.
// No token text holds one of the listed characters, so escaping gives the same key whatever the
// order of the rows; keep that true for a new row.
const std::array<Token, 12> &tokens()
{
    static const std::array<Token, 12> table{{
            {QLatin1Char('/'), QLatin1String("__SLASH__")},
            {QLatin1Char('\\'), QLatin1String("__BSLASH__")},
            {QLatin1Char('?'), QLatin1String("__QMARK__")},
            {QLatin1Char('%'), QLatin1String("__PERCENT__")},
            {QLatin1Char('*'), QLatin1String("__STAR__")},
            {QLatin1Char(':'), QLatin1String("__COLON__")},
            {QLatin1Char('|'), QLatin1String("__PIPE__")},
            {QLatin1Char('"'), QLatin1String("__QUOTE__")},
            {QLatin1Char('<'), QLatin1String("__LESS_THAN__")},
            {QLatin1Char('>'), QLatin1String("__GREATER_THAN__")},
            {QLatin1Char('['), QLatin1String("__PAR_OPEN__")},
            {QLatin1Char(']'), QLatin1String("__PAR_CLOSE__")},
    }};
    return table;
}

// An alias holding "__" could hold a token's text, which the token escaping reads back as the
// character. Such aliases are written as this marker followed by "_" and two hex digits for
// each token character and each underscore.
const QLatin1String losslessMarker("__ESC__");

// A single underscore does not call for the longer form: "my_docs" stays "my_docs", while
// "my__docs" is written with the marker.
bool needsLosslessForm(const QString &alias)
{
    return alias.contains(QLatin1String("__"));
}

// Encoder and decoder both ask this function, so they agree on which characters may appear as hex
// digits. The underscore belongs to the set because it introduces the digits; left as it is, "_5F"
// in an alias would read back as "_".
bool isEscapedCharacter(QChar c)
{
    if (c == QLatin1Char('_'))
        return true;
    for (const Token &token : tokens()) {
        if (token.character == c)
            return true;
    }
    return false;
}

// Turns "a/b" into "a__SLASH__b". Use it directly only to find an entry under this form;
// aliasToSettingsKey chooses the form to write.
QString tokenEscaped(const QString &alias)
{
    QString key = alias;
    for (const Token &token : tokens())
        key.replace(token.character, token.text);
    return key;
}

} // namespace

// Chooses between the two forms of a key. "a/b" gives "a__SLASH__b", while "a__b" gives
// "__ESC__a_5F_5Fb", as 5F is the code of the underscore.
QString FolderMan::aliasToSettingsKey(const QString &alias)
{
    if (needsLosslessForm(alias)) {
        QString key = losslessMarker;
        for (const QChar c : alias) {
            // The underscore and the characters in the table all have codes of exactly two hex
            // digits, such as 2F for "/". The decoder counts on this width, so a character with a
            // code above FF could not join the table without a change on both sides.
            if (isEscapedCharacter(c))
                key += QLatin1Char('_')
                        + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            else
                key += c;
        }
        return key;
    }
    return tokenEscaped(alias);
}

// Lists the keys under which an entry for the alias may stand, with the one used for writing
// first. An alias with "__" has two: "a__b" gives "__ESC__a_5F_5Fb" and plain "a__b".
QStringList FolderMan::settingsKeysOfAlias(const QString &alias)
{
    QStringList keys{aliasToSettingsKey(alias)};
    if (needsLosslessForm(alias))
        keys.append(tokenEscaped(alias));
    return keys;
}

// Undoes aliasToSettingsKey, with the marker deciding which form is read: "__ESC__a_5F_5Fb" gives
// "a__b" and "a__SLASH__b" gives "a/b". The marker is tested first, because its text would
// otherwise go through the token replacement.
QString FolderMan::settingsKeyToAlias(const QString &key)
{
    if (key.startsWith(losslessMarker)) {
        QString alias;
        for (qsizetype i = losslessMarker.size(); i < key.size(); ++i) {
            bool ok = false;
            ushort code = 0;
            // The bound makes sure that two characters follow the underscore. An underscore nearer
            // to the end leaves ok false and is copied as it is.
            if (key.at(i) == QLatin1Char('_') && i + 2 < key.size())
                code = QStringView(key).mid(i + 1, 2).toUShort(&ok, 16);
            // Only codes the encoder can produce are decoded. "_2F" becomes "/", but "_41" stays
            // as it stands, since "A" is not an escaped character. Adding 2 here and 1 in the loop
            // header passes over all three characters.
            if (ok && isEscapedCharacter(QChar(code))) {
                alias += QChar(code);
                i += 2;
            } else {
                alias += key.at(i);
            }
        }
        return alias;
    }
    QString alias = key;
    for (const Token &token : tokens())
        alias.replace(token.text, QString(token.character));
    return alias;
}

namespace {

Q_LOGGING_CATEGORY(lcFolderMan, "brackwind.gui.folder.manager", QtInfoMsg)

FolderMan::JournalPrompt &journalPrompt()
{
    // One prompt serves the whole process, whichever FolderMan sets it. While it is empty,
    // askJournalRetry shows a message box instead.
    static FolderMan::JournalPrompt prompt;
    return prompt;
}

// Returns true when the removal should be tried again. A prompt that has been set answers in place
// of the dialog, so no window opens then.
bool askJournalRetry(const QString &journalPath)
{
    if (journalPrompt())
        return journalPrompt()(journalPath);
    const QString path = Utility::shortenedName(QDir::fromNativeSeparators(QDir::cleanPath(journalPath)), nullptr);
    return Utility::showMessageBox(QMessageBox::Warning, FolderMan::tr("Could not reset folder state"),
                                   FolderMan::tr("An old sync journal \"%1\" was found, but could not be removed. "
                                                 "Please make sure that no application is currently using it.")
                                           .arg(path),
                                   QMessageBox::Retry | QMessageBox::Abort)
            == QMessageBox::Retry;
}

// Whether a and b (clean, without trailing "/") are the same directory or one lies inside the other.
bool pathsOverlap(const QString &a, const QString &b)
{
    // The added slash keeps siblings apart: "/a/b/" is no prefix of "/a/bc/", though "/a/b" is one
    // of "/a/bc". Equal paths match as well.
    const QString slashA = a + QLatin1Char('/');
    const QString slashB = b + QLatin1Char('/');
    return slashA.startsWith(slashB) || slashB.startsWith(slashA);
}

// Reads the group that is open at the moment. A missing number counts as 1, the value that marks
// entries from before the key was written.
int settingsVersion(const QSettings &settings)
{
    return settings.value(QStringLiteral("version"), 1).toInt();
}

} // namespace

// Names with a leading dot are hidden on Unix, hence the Hidden filter. A directory that doesn't
// exist gives 0. One hit makes pathValidityMessage refuse a location, two make
// checkPathLinkedToOneAccount report it.
int countSyncJournalFiles(const QString &path)
{
    const QDir dir(path);
    return int(dir.entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
                             QDir::Files | QDir::Hidden | QDir::System)
                       .size());
}

// Qt drops the call when the context object is destroyed before the delay is over, so the callback
// may use the context without a check of its own.
void FolderMan::Clock::callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> call)
{
    QTimer::singleShot(delay, context, std::move(call));
}

// Sets up the two repeating timers, for ETag polling and for the check every 5 seconds, and starts
// both through the clock. The timer for the next sync is only prepared; startScheduledSyncSoon
// starts it when there is something in the queue.
FolderMan::FolderMan(QObject *parent)
    : FolderManInterface(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _socketApi(std::make_unique<SocketApi>())
    , _clock(std::make_unique<Clock>())
{
    connect(this, &FolderMan::folderSyncStateChange, _socketApi.get(), &SocketApi::slotUpdateFolderView);
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    // The interval is stored in the timer as well as passed to the clock, because setClock reads
    // it back to start the timer again.
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _clock->startTimer(_etagPollTimer, pollInterval);

    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _periodicScheduleTimer.setInterval(std::chrono::milliseconds(5000));
    connect(&_periodicScheduleTimer, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _clock->startTimer(_periodicScheduleTimer, std::chrono::milliseconds(5000));

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this,
            &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this,
            &FolderMan::slotAccountRemoved);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // With this connection, each change of the folder list also sets up push notices for the
    // accounts of the folders in it.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
    setInstance(this);

    // The restart is kept in a replaceable function, which restartApplication calls. quit() only
    // asks the event loop to end and then returns, so the new process is started while this one is
    // still shutting down. takeFirst() splits the program name from the arguments, which are
    // passed on unchanged.
    _restarter = [] {
        qCInfo(lcFolderMan) << "Restarting application NOW, PID" << QCoreApplication::applicationPid() << "is ending.";
        QCoreApplication::quit();
        QStringList arguments = QCoreApplication::arguments();
        const QString program = arguments.takeFirst();
        QProcess::startDetached(program, arguments);
    };
}

// The folders are deleted in the body, while the queue and the set of paused folders still exist,
// since slotFolderDestroyed may change both. The instance pointer is cleared only when it still
// points to this object.
FolderMan::~FolderMan()
{
    if (FolderManInterface::instance() == this)
        setInstance(nullptr);
    qDeleteAll(_folderMap);
}

FolderMan *FolderMan::instance()
{
    // Created at the first call. The constructor must not call instance(), directly or through
    // something it triggers, because the static is still being initialised at that point.
    static std::unique_ptr<FolderMan> manager(new FolderMan);
    return manager.get();
}

// Hands the two repeating timers to the new clock with their old intervals. A sync start that was
// pending is dropped; the next startScheduledSyncSoon sets it again through the new clock.
void FolderMan::setClock(std::unique_ptr<Clock> clock)
{
    _clock = std::move(clock);
    _clock->startTimer(_etagPollTimer, std::chrono::milliseconds(_etagPollTimer.interval()));
    _clock->startTimer(_periodicScheduleTimer, std::chrono::milliseconds(_periodicScheduleTimer.interval()));
    _startScheduledSyncTimer.stop();
}

void FolderMan::setJournalPrompt(JournalPrompt prompt)
{
    journalPrompt() = std::move(prompt);
}

// --- set-up and migration ---

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // The loop runs over a copy, as detachFolder takes folders out of _folderMap.
    const Folder::Map folders = _folderMap;
    for (Folder *folder : folders) {
        // Detaching first means that nothing the folder emits while it is being deleted reaches
        // the manager's other slots. The settings are left alone: only the loaded objects go, and
        // setupFolders can read them again.
        detachFolder(folder);
        delete folder;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT: \"_folderMap.isEmpty()\" in file " << __FILE__ << ", line " << __LINE__;
    // The pointers are cleared before the signals below, so that a receiver that asks for the
    // state finds no deleted folder.
    _lastSyncedFolder.clear();
    _runningSyncFolder = nullptr;
    _scheduledFolders.clear();
    _pausedFolders.clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

// Cuts a folder off from the manager without deleting it. After this it is in neither the map nor
// the queue, but it may still be finishing a run, in which case _runningSyncFolder keeps pointing
// to it.
void FolderMan::detachFolder(Folder *folder)
{
    if (!folder)
        return;
    _socketApi->slotUnregisterPath(folder->alias());
    // The pointer is compared because the alias alone does not prove that the entry belongs to
    // this folder; an entry of another folder under the same alias stays.
    if (_folderMap.value(folder->alias()) == folder)
        _folderMap.remove(folder->alias());
    // The queue lets go of it too; its destroyed() stays connected, so that the running slot
    // is cleared even when the folder goes later.
    dequeue(folder);
    // These calls mirror the connects in addFolderInternal. A connection added there needs its
    // counterpart here, or a detached folder would still reach the manager.
    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
               _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
               &SyncFileStatusTracker::slotPathTouched);
}

// Registers a folder only when its directory exists and it can sync. It is called when the folder
// is added and again before a queued start, because either condition may have changed in between.
void FolderMan::announceFolderToSocketApi(Folder *folder)
{
    if (folder && QFileInfo(folder->path()).isDir() && folder->canSync())
        _socketApi->slotRegisterPath(folder->alias());
}

// Loads the folders of the known accounts and returns how many there are. It can be called again
// at run time, since it first unloads what is there.
int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    unloadAndDeleteAllFolders();

    QStringList accountIds;
    {
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        accountIds = settings->childGroups();
    }
    // Without a stored account the legacy files are tried instead. The accounts are saved only
    // when this brought in at least one folder.
    if (accountIds.isEmpty()) {
        const int result = setupFoldersMigration();
        if (result > 0)
            AccountManager::instance()->save(false);
        return result;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    // Groups and single folders that are too new go into the same list here, because both are
    // simply passed over and nothing is deleted.
    QStringList skipKeys;
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const QString id = accountState->account()->id();
        // An account known to the manager but without a group in the settings has no folders to
        // load.
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        // The current group path is compared with the collected ones. Both come from settings
        // opened on "Accounts", so they are written alike, for example with the account ID and
        // then the group name.
        const auto loadGroup = [&](const QString &group, bool backwardsCompatible, bool foldersWithPlaceholders) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group()))
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            else
                setupFoldersHelper(*settings, accountState, skipKeys, backwardsCompatible, foldersWithPlaceholders);
            settings->endGroup();
        };
        // The two flags tell setupFoldersHelper which group a folder came from, and it passes this
        // on to the folder. Only "Folders" also gets the journal migration.
        loadGroup(QStringLiteral("Folders"), true, false);
        loadGroup(QStringLiteral("Multifolders"), false, false);
        loadGroup(QStringLiteral("FoldersWithPlaceholders"), false, true);
        settings->endGroup();
    }

    // One signal covers the whole load. Code that listens to it therefore sees the complete list
    // and not a list that grows folder by folder.
    Q_EMIT folderListChanged(_folderMap);
    for (Folder *folder : std::as_const(_folderMap))
        folder->saveSettingsAfterVfsSwitch();
    return folderCount();
}

// Creates a folder for each child group of the group that is open. Each way through the loop must
// close the group it opened, including those that end in continue, or the next alias would be
// looked up inside the previous one.
void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
                                   bool backwardsCompatible, bool foldersWithPlaceholders)
{
    const QStringList escapedAliases = settings.childGroups();
    for (const QString &escapedAlias : escapedAliases) {
        settings.beginGroup(escapedAlias);
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << escapedAlias << "is too new, ignoring";
            _tooNewFolderAliases.insert(escapedAlias);
            settings.endGroup();
            continue;
        }
        settings.endGroup();
        settings.beginGroup(escapedAlias);

        FolderDefinition definition;
        FolderDefinition::load(settings, escapedAlias, &definition);
        // The name is computed from the paths that load has just normalised. It serves as the
        // fallback in three cases: no journal path, an old absolute one, and an old name without a
        // file behind it.
        const QString standardName = definition.standardJournalName(account->account());
        if (definition.journalPath.isEmpty())
            definition.journalPath = standardName;

        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            // Older versions kept the journal outside the folder, under an absolute path.
            const QString oldJournal = definition.journalPath;
            // SQLite may keep recent changes in the "-wal" file and its index in "-shm", so both
            // have to move along with the database. The empty suffix stands for the database
            // itself.
            const QStringList suffixes{QString(), QStringLiteral("-shm"), QStringLiteral("-wal")};
            definition.journalPath = standardName;
            _socketApi->slotUnregisterPath(escapedAlias);
            bool moved = true;
            for (const QString &suffix : suffixes) {
                const QString from = oldJournal + suffix;
                // A file that is not there counts as moved. Only an existing file that can't be
                // renamed clears the flag, and the folder is then still added under the new
                // journal name.
                if (QFile::exists(from)
                    && !QFile::rename(from, QDir(definition.localPath).filePath(definition.journalPath + suffix)))
                    moved = false;
            }
            if (moved)
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            else
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                          "One-time loss of sync settings possible.";
            if (auto vfs = createVfsFromPlugin(definition.virtualFilesMode)) {
                if (Folder *folder = addFolderInternal(definition, account.data(), std::move(vfs)))
                    folder->saveToSettings();
            } else {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            }
            settings.endGroup();
            continue;
        }

        // The change from "._sync_" to ".sync_" is made only when no journal exists under the old
        // name. An existing one stays in use, since switching would leave its contents behind.
        if (definition.journalPath.startsWith(QLatin1String("._sync_"))
            && standardName.startsWith(QLatin1String(".sync_")) && !QFile::exists(definition.journalFilePath()))
            definition.journalPath = standardName;

        // This must run before the folder is created, so that the folder finds the journal under
        // its final name.
        if (backwardsCompatible)
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.journalFilePath());

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            settings.endGroup();
            continue;
        }
        // Read before the folder exists: a new folder may rewrite its entry at once.
        const bool legacyPlaceholders
                = settingsVersion(settings) == 1 && settings.value(QStringLiteral("usePlaceholders"), false).toBool();
        Folder *folder = addFolderInternal(definition, account.data(), std::move(vfs));
        // Saving an entry writes version 2 or 3, so the pin state is set from the old key only as
        // long as the entry has not been saved in the newer form.
        if (legacyPlaceholders) {
            qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
            folder->setRootPinState(PinState::OnlineOnly);
        }
        if (backwardsCompatible)
            folder->setSaveInLegacyGroup(true);
        if (foldersWithPlaceholders)
            folder->setSaveWithPlaceholders();
        scheduleFolder(folder);
        Q_EMIT folderSyncStateChange(folder);
        settings.endGroup();
    }
}

// Collects full group paths without changing the settings. deleteKeys receives whole groups with a
// version above 1, ignoreKeys single folders above maxSettingsVersion(): with 13 as the limit, 13
// is loaded and 14 is listed. Both lists are appended to, so a caller may pass the same one twice.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto examine = [&](const QString &group) {
        settings->beginGroup(group);
        const int version = settingsVersion(*settings);
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion();
        if (version > 1) {
            qCInfo(lcFolderMan) << "Ignoring group:" << group << "version:" << version;
            deleteKeys->append(settings->group());
        } else {
            // Folders are examined one by one only when their group is accepted. For a group that
            // is too new the path of the group alone is listed.
            for (const QString &alias : settings->childGroups()) {
                settings->beginGroup(alias);
                const int folderVersion = settingsVersion(*settings);
                if (folderVersion > FolderDefinition::maxSettingsVersion()) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        examine(QStringLiteral("Folders"));
        examine(QStringLiteral("Multifolders"));
        examine(QStringLiteral("FoldersWithPlaceholders"));
        settings->endGroup();
    }
}

// Reads the *.cfg files of a legacy directory when one is found, otherwise those of the current
// configuration directory. The latter is kept in _legacyFolderConfigDir in both cases, as the
// place where setupLegacyFolder looks for names that are not files.
int FolderMan::setupFoldersMigration()
{
    ConfigFile config;
    _legacyFolderConfigDir = config.configPath();
    QString dirPath = _legacyFolderConfigDir;
    const QString legacyPath = Migration::discoveredLegacyConfigPath();
    if (!legacyPath.isEmpty()) {
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacyPath;
        dirPath = legacyPath;
    }
    qCInfo(lcFolderMan) << "Setup folders from" << dirPath;

    const QDir dir(dirPath);
    const QStringList files = dir.entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &file : files) {
        // Each file is tried with each account. setupLegacyFolder opens only the group with the ID
        // of the account, so a file adds folders just for the accounts it holds.
        for (const AccountStatePtr &accountState : AccountManager::instance()->accounts())
            setupLegacyFolder(dir.filePath(file), accountState.data());
    }
    Q_EMIT folderListChanged(_folderMap);
    return folderCount();
}

// Imports the folders of one account from one legacy file. A file that can't be read, an empty
// file or a missing account is logged and left out, and the migration goes on with the next.
void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    QString path = fileNamePath;
    // An argument that is no existing file is taken as an alias. Its escaped form is then the file
    // name to look for in the configuration directory.
    if (!QFileInfo::exists(path))
        path = QDir(_legacyFolderConfigDir).filePath(aliasToSettingsKey(fileNamePath));
    if (!QFileInfo(path).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << path;
        return;
    }
    QSettings settings(path, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << path;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }
    const QString accountId = accountState->account()->id();
    settings.beginGroup(QStringLiteral("Accounts"));
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    settings.beginGroup(accountId);
    importLegacyGroup(settings, QStringLiteral("FoldersWithPlaceholders"), accountState);
    importLegacyGroup(settings, QStringLiteral("Folders"), accountState);
    settings.endGroup();
    settings.endGroup();
}

// Imports the folders of one legacy group. Unlike FolderDefinition::load it takes the paths as
// stored, treats hidden files as not ignored by default, and passes over an entry that lacks the
// local path, the target path or the journal path.
void FolderMan::importLegacyGroup(QSettings &settings, const QString &group, AccountState *accountState)
{
    const QString accountId = accountState->account()->id();
    settings.beginGroup(group);
    const QStringList aliases = settings.childGroups();
    if (aliases.isEmpty())
        qCDebug(lcFolderMan) << "There are no" << group << "to migrate from account" << accountId;
    for (const QString &alias : aliases) {
        settings.beginGroup(alias);
        qCDebug(lcFolderMan) << "try to migrate" << group << "alias:" << alias;
        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const bool paused = settings.value(QStringLiteral("paused"), false).toBool();
        const bool ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), false).toString();

        // The lambda closes the group of the alias but can't leave the loop, so a continue has to
        // follow each call.
        const auto skip = [&](const char *why) {
            qCDebug(lcFolderMan) << why;
            settings.endGroup();
        };
        if (localPath.isEmpty()) {
            skip("localPath is empty");
            continue;
        }
        if (targetPath.isEmpty()) {
            skip("targetPath is empty");
            continue;
        }
        if (journalPath.isEmpty()) {
            skip("journalPath is empty");
            continue;
        }
        qCDebug(lcFolderMan) << group << "located at" << localPath;

        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = localPath;
        definition.targetPath = targetPath;
        definition.journalPath = journalPath;
        definition.paused = paused;
        definition.ignoreHiddenFiles = ignoreHiddenFiles;
        if (const auto mode = Vfs::modeFromString(modeText))
            definition.virtualFilesMode = *mode;
        else
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
        qCDebug(lcFolderMan) << "folderDefinition.alias" << definition.alias;
        qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << definition.virtualFilesMode;

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
            settings.endGroup();
            continue;
        }
        // The folder may get another alias than the one in the file, because addFolderInternal
        // looks for a free one when the alias is taken.
        Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));

        bool ok = false;
        QStringList blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok)
            qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
        // Entries may stand in the journal, in the legacy file or in both. The two lists are
        // joined, and a failure to read the journal is logged but does not keep the entries of the
        // file from being used.
        blackList += settings.value(QStringLiteral("blackList")).toStringList();
        if (!blackList.isEmpty()) {
            qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
            for (const QString &entry : std::as_const(blackList))
                folder->fixLegacyBlackListPath(entry);
            // The key is removed once the folder has received the entries, so that a later import
            // doesn't apply them again. The sync() further down writes the change to the file at
            // once.
            settings.remove(QStringLiteral("blackList"));
        }
        folder->saveToSettings();
        qCInfo(lcFolderMan) << "Migrated!" << folder->path();
        settings.sync();
        scheduleFolder(folder);
        Q_EMIT folderSyncStateChange(folder);
        settings.endGroup();
    }
    settings.endGroup();
}

// Returns true once no file stands at the path, also when there was none to begin with. It keeps
// asking as long as the removal fails, and returns false as soon as the question is answered with
// no.
bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        if (!askJournalRetry(journalDbFile))
            return false;
    }
    return true;
}

// --- list operations ---

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    // Creates a folder at run time, saves it and announces it. The result is null when an old
    // journal can't be removed or the plugin for the mode is missing; nothing has been added to
    // the map or the settings by then.
    FolderDefinition definition = folderDefinition;
    // Any journal path the caller has set is replaced. A journal left under the standard name is
    // then removed, so that the new folder doesn't start from the records of an earlier one.
    definition.journalPath = definition.standardJournalName(accountState->account());
    if (!ensureJournalGone(definition.journalFilePath()))
        return nullptr;
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
    // Two folders may share a local directory, for example with different accounts. Only a folder
    // that has its directory to itself is marked for the legacy group.
    bool sharedPath = false;
    for (const Folder *other : std::as_const(_folderMap)) {
        if (other != folder && other->cleanPath() == folder->cleanPath())
            sharedPath = true;
    }
    folder->setSaveInLegacyGroup(!sharedPath);
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    return folder;
}

// The common last step of loading, importing and adding: it settles the alias, creates the folder,
// enters it in the map and connects it. It neither saves nor schedules, which is left to the
// callers.
Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString given = definition.alias;
    // A taken "3" becomes "4", or the next number that is free. An empty alias or one that is no
    // number counts as 0, so the search starts at "1". The map needs unique aliases, since an
    // insert under a used one would replace the folder there, and aliases of folders too new to
    // load are avoided too.
    for (int k = 1; definition.alias.isEmpty() || _folderMap.contains(definition.alias)
         || _tooNewFolderAliases.contains(definition.alias);
         ++k)
        definition.alias = QString::number(given.toInt() + k);

    auto *folder = new Folder(definition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    // syncPausedChanged is not connected yet, so a folder that starts out paused is entered in the
    // set by hand.
    if (definition.paused)
        _pausedFolders.insert(folder);

    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _socketApi.get(),
            &SocketApi::broadcastStatusPushMessage);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
            &SyncFileStatusTracker::slotPathTouched);
    // The watcher is set up after the connects, so that a signal it causes already finds its
    // receivers.
    folder->setupFolderWatcher();
    announceFolderToSocketApi(folder);
    return folder;
}

Folder *FolderMan::folder(const QString &alias) const
{
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

// Cleaning is skipped for a path that is already clean. The result is null when the path lies in
// none of the folders.
Folder *FolderMan::folderForPath(const QString &path) const
{
    return folderForCleanPath(Utility::isCleanPath(path) ? path : QDir::cleanPath(path));
}

Folder *FolderMan::folderForCleanPath(const QString &cleaned) const
{
    for (Folder *folder : _folderMap) {
        // The folder itself or a path below it, not a sibling whose name begins with the folder's.
        const QString &root = folder->cleanPath();
        // The comparison of sizes has to come before at(), which would otherwise read past the end
        // when the path is the root of the folder itself.
        if (cleaned.startsWith(root) && (cleaned.size() == root.size() || cleaned.at(root.size()) == QLatin1Char('/')))
            return folder;
    }
    return nullptr;
}

// With the root "/home/a/Sync" the path "/home/a/Sync/docs/x" gives "docs/x"; the extra 1 drops
// the slash. The path has to be clean already, because the cut is measured on the clean root. The
// root itself gives an empty string.
void FolderMan::whitelistFolderPath(const QString &path)
{
    if (Folder *f = folderForPath(path))
        f->moveToWhiteList(path.mid(f->cleanPath().size() + 1));
}

void FolderMan::blacklistFolderPath(const QString &path)
{
    if (Folder *f = folderForPath(path))
        f->moveToBlackList(path.mid(f->cleanPath().size() + 1));
}

// Finds the local files that belong to a server path. With the remote root "/docs/", "docs/a.txt"
// is first completed to "/docs/a.txt" and then leads to "a.txt" in the local root. Several folders
// may match, and a null account searches the folders of all accounts.
QStringList FolderMan::localFilesForServerPath(const QString &serverPath, const AccountPtr &account) const
{
    const QString path = serverPath.startsWith(QLatin1Char('/')) ? serverPath : QLatin1Char('/') + serverPath;
    QStringList result;
    for (Folder *folder : _folderMap) {
        if (account && folder->accountState()->account() != account)
            continue;
        const QString remote = folder->remotePathTrailingSlash();
        // The remote path ends in a slash, so "/docs2/a.txt" does not match the folder for
        // "/docs".
        if (!path.startsWith(remote))
            continue;
        const QString candidate = folder->cleanPath() + QLatin1Char('/') + path.mid(remote.size());
        if (FileSystem::fileExists(candidate))
            result.append(candidate);
    }
    return result;
}

// The list is separate from the map, so callers can remove folders while they go through it.
QList<Folder *> FolderMan::foldersOf(const AccountState *accountState) const
{
    QList<Folder *> folders;
    for (Folder *folder : _folderMap) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }
    return folders;
}

// Returns whether the folder was in the queue, and emits the signal only in that case.
bool FolderMan::dequeue(Folder *folder)
{
    if (_scheduledFolders.removeAll(folder) == 0)
        return false;
    Q_EMIT scheduleQueueChanged();
    return true;
}

// Deletes the directory of a folder. True means that nothing went wrong, not that something was
// deleted: a missing directory and one shared with another folder also give true. Only a failed
// deletion gives false.
bool FolderMan::removeLocalData(Folder *folder)
{
    const QString path = folder->cleanPath();
    // Another folder (of another account, say) may use the same tree: its data stays.
    for (const Folder *other : std::as_const(_folderMap)) {
        // The test catches nesting in both directions. Removing "/a" would take the data of a
        // folder at "/a/b", and removing "/a/b" would take part of a folder at "/a".
        if (other != folder && pathsOverlap(other->cleanPath(), path)) {
            qCWarning(lcFolderMan) << "wipe: not removing" << path << "which folder" << other->alias() << "uses";
            return true;
        }
    }
    if (!QFileInfo(path).isDir()) {
        qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        return true;
    }
    if (!(_treeRemover ? _treeRemover(path) : FileSystem::removeRecursively(path))) {
        qCWarning(lcFolderMan) << "Failed to remove existing folder " << path;
        return false;
    }
    qCInfo(lcFolderMan) << "wipe: Removed  file " << path;
    return true;
}

// Takes a folder out of service. Without a running engine it is wiped and deleted here, so the
// caller must not use the pointer afterwards. With one it stays alive, and the caller has to
// finish the job with whenRunEnded and completeRemoval. The state is noted first, since the
// termination below may change it.
bool FolderMan::unloadFolder(Folder *folder, bool wipeLocal)
{
    qCInfo(lcFolderMan) << "Removing " << folder->alias();
    // The journal and the local data go only once a running engine has stopped touching them.
    const bool running = folder->syncEngine().isSyncRunning();
    if (folder->isSyncRunning())
        folder->slotTerminateSync();
    dequeue(folder);
    folder->setSyncPaused(true);
    folder->eraseFromSettings();
    detachFolder(folder);
    // This comes after setSyncPaused, which can enter the folder in the set through
    // slotFolderSyncPaused. The set would otherwise keep a pointer to a folder that is about to
    // go.
    _pausedFolders.remove(folder);
    if (!running) {
        folder->wipeForRemoval();
        const bool ok = !wipeLocal || removeLocalData(folder);
        delete folder;
        return ok;
    }
    return true;
}

// The second half of a removal, for a folder whose engine was still running in unloadFolder. Call
// it only after the run has ended, since it wipes the journal and, on request, the local data.
bool FolderMan::completeRemoval(Folder *folder, bool wipeLocal)
{
    folder->wipeForRemoval();
    const bool ok = !wipeLocal || removeLocalData(folder);
    // detachFolder has cut the connection to slotFolderSyncFinished, so the running slot has to be
    // freed here. Without this the start below would still see a running sync and do nothing.
    if (_runningSyncFolder == folder)
        _runningSyncFolder = nullptr;
    // The call comes from a signal the folder itself is emitting, so it must live on until control
    // is back in the event loop.
    folder->deleteLater();
    startScheduledSyncSoon();
    return ok;
}

// Runs the step once, at the first syncFinished that finds neither a pending run nor a busy
// engine. The connection is held in a shared pointer because the lambda has to know it in order to
// cut it, and it does not exist until connect returns.
void FolderMan::whenRunEnded(Folder *folder, std::function<void()> step)
{
    // A download on demand that ends meanwhile emits syncFinished too: the journal and the local
    // data stay until the run itself has ended.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, this, [folder, connection, step = std::move(step)] {
        if (folder->isRunPending() || folder->syncEngine().isSyncRunning())
            return;
        // The connection is cut first, so that another syncFinished can't run the step a second
        // time.
        disconnect(*connection);
        step();
    });
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    // The question must be asked before unloadFolder, which deletes an idle folder; after that
    // call the pointer may be used only if a run was going on.
    const bool running = folder->syncEngine().isSyncRunning();
    unloadFolder(folder, false);
    if (running)
        whenRunEnded(folder, [this, folder] { completeRemoval(folder, false); });
    // The signal does not wait for the end of a run, because the folder has left the map in either
    // case.
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    // The order is reported once every folder is gone, also those whose terminated run ends later.
    struct Wipe
    {
        int pending = 0;
        bool success = true;
    };
    // The counter and the result are shared with the callbacks, which may run long after this
    // function has returned.
    auto wipe = std::make_shared<Wipe>();
    const auto done = [this, wipe, accountState] {
        if (--wipe->pending == 0)
            Q_EMIT wipeDone(accountState, wipe->success);
    };

    const QList<Folder *> folders = foldersOf(accountState);
    // The additional 1 is taken off by the last call below. It keeps wipeDone from being emitted
    // inside the loop and makes it come for an account without folders too. With one idle and one
    // running folder the count goes 3, 2, 1, and reaches 0 when the run has ended.
    wipe->pending = int(folders.size()) + 1;
    for (Folder *folder : folders) {
        if (folder->syncEngine().isSyncRunning()) {
            unloadFolder(folder, true);
            whenRunEnded(folder, [this, folder, wipe, done] {
                // The removal stands to the left of &&, so it is carried out even when an earlier
                // folder has failed. The other way round, the first failure would leave the
                // remaining folders in place.
                wipe->success = completeRemoval(folder, true) && wipe->success;
                done();
            });
        } else {
            wipe->success = unloadFolder(folder, true) && wipe->success;
            done();
        }
    }
    // This is emitted before the last done(), so receivers learn of the new list before the wipe
    // is reported as finished.
    Q_EMIT folderListChanged(_folderMap);
    done();
}

// Idle folders are left out: only one that is busy at the moment has limits to be changed on the
// spot.
void FolderMan::applyNetworkLimits(const AccountPtr &account)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->isBusy() && folder->accountState()->account() == account)
            folder->applyNetworkLimits();
    }
}

void FolderMan::leaveShare(const QString &localPath)
{
    QString path = localPath;
    // The trailing slash goes so that the relative path has the form under which the journal is
    // searched.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *f = folderForPath(path);
    if (!f)
        return;
    SyncJournalFileRecord record;
    // The request is refused only when a valid record says that the item is encrypted. If the
    // record can't be read or there is none, the request goes on to slotLeaveShare.
    if (f->journalDb()->getFileRecord(f->relativePathOf(path), &record) && record.isValid()
        && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(path);
}

// Leaves a share by sending a DELETE for the item's path on the server. Nothing is removed locally
// here; a sync is scheduled once the server has answered.
void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    Folder *f = folderForPath(localFile);
    if (!f) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    const AccountPtr account = f->accountState()->account();
    QStringList parts;
    // Both parts lose their outer slashes and empty ones are dropped, so the join never doubles a
    // slash. "/docs/" and "a/b" give "docs/a/b", while the remote root "/" and "a" give just "a".
    for (const QString &part : {f->remotePath(), f->relativePathOf(QDir::cleanPath(localFile))}) {
        const QString trimmed = QDir::cleanPath(part).remove(QRegularExpression(QStringLiteral("^/+|/+$")));
        if (!trimmed.isEmpty() && trimmed != QLatin1String("."))
            parts.append(trimmed);
    }
    auto *job = new SimpleApiJob(account, account->davPath() + parts.join(QLatin1Char('/')));
    job->setVerb(SimpleApiJob::Delete);
    job->addRawHeader(QByteArrayLiteral("e2e-token"), folderToken);
    // The folder may be removed before the answer arrives, so the callback checks the guarded
    // pointer. It schedules the folder whatever the status code is.
    QPointer<Folder> guard(f);
    connect(job, &SimpleApiJob::resultReceived, this, [this, guard](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guard)
            scheduleFolder(guard);
    });
    job->start();
}

// One folder can answer for all because setIgnoreHiddenFiles gives them the same value. Without a
// folder the answer is false.
bool FolderMan::ignoreHiddenFiles() const
{
    return _folderMap.isEmpty() ? false : _folderMap.first()->ignoreHiddenFiles();
}

// Each folder is saved right away, since the value is stored per folder and is read from there at
// the next start.
void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

void FolderMan::setRootPinState(const QString &alias, PinState state)
{
    if (Folder *f = folder(alias))
        f->setRootPinState(state);
}

// The result is null for an unknown or empty alias, so callers need to check it.
SyncJournalDb *FolderMan::journalDb(const QString &alias)
{
    Folder *f = folder(alias);
    return f ? f->journalDb() : nullptr;
}

// --- overall status ---

void FolderMan::overallSyncStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                  const ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    // A single folder reports its own status with two changes: Undefined is shown as Error, and
    // Problem as Success. Progress is written only in this branch; with several folders the
    // caller's value stays as it was, so it should be set beforehand.
    if (folders.size() == 1) {
        Folder *folder = folders.first();
        if (!folder)
            return;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            *status = result.status();
            if (*status == SyncResult::Undefined)
                *status = SyncResult::Error;
            else if (*status == SyncResult::Problem)
                *status = SyncResult::Success;
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        if (progress)
            *progress = folder->syncEngine().progressInfo();
        return;
    }

    // With several folders the loop only notes which kinds of status occur, and the order of the
    // tests afterwards decides. The flags start out false, so an empty list leaves the status at
    // Undefined.
    bool various = false, running = false, good = false, error = false, paused = false;
    for (Folder *folder : folders) {
        // An error outranks all other kinds, so the rest need not be looked at. Conflicts are then
        // reported only from the folders visited up to that point.
        if (error)
            break;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            paused = true;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                various = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                running = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                good = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            }
        }
        if (result.hasUnresolvedConflicts())
            *unresolvedConflicts = true;
    }
    // The first match wins: one paused and one running folder give Paused, one running and one
    // finished folder give SyncRunning. NotYetStarted is left for the case that no folder has got
    // further than waiting.
    if (error)
        *status = SyncResult::Error;
    else if (paused)
        *status = SyncResult::Paused;
    else if (running)
        *status = SyncResult::SyncRunning;
    else if (good)
        *status = SyncResult::Success;
    else if (various)
        *status = SyncResult::NotYetStarted;
}

// Turns the status into a text for the user. The progress may be null; a running sync then gets
// the plain "Sync is running.", as it does in phases other than propagation.
QString FolderMan::overallSyncStatusText(SyncResult::Status status, bool unresolvedConflicts, bool paused,
                                         const ProgressInfo *progress)
{
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        if (progress && progress->status() == ProgressInfo::Propagation) {
            const quint64 eta = progress->totalProgress().estimatedEta;
            // A total size of 0 means that there are no bytes to show, so the text counts files
            // instead.
            if (progress->totalSize() == 0) {
                const qint64 current = progress->currentFile();
                // The current number can be ahead of the total. The larger one is used as the
                // total, so that 3 files out of 2 are shown as "3 of 3".
                const qint64 total = std::max(progress->totalFiles(), current);
                // The time left appears only when the estimate can be trusted. A trusted estimate
                // of 0 is worded as a few seconds.
                if (!progress->trustEta())
                    text = tr("Syncing %1 of %2").arg(current).arg(total);
                else if (eta != 0)
                    text = tr("Syncing %1 of %2 (%3 left)")
                                   .arg(current)
                                   .arg(total)
                                   .arg(Utility::durationToDescriptiveString1(eta));
                else
                    text = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
            } else {
                const QString size = Utility::octetsToString(progress->totalSize());
                if (!progress->trustEta())
                    text = tr("Syncing %1").arg(size);
                else if (eta != 0)
                    text = tr("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(eta));
                else
                    text = tr("Syncing %1 (A few seconds left)").arg(size);
            }
        } else {
            text = tr("Sync is running.");
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        text = unresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last sync was successful.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    if (paused)
        text = tr("%1 (Sync is paused)").arg(text);
    return text;
}

// --- path checks ---

QString FolderMan::pathValidityMessage(const QString &path)
{
    // Checks whether a path could hold a sync folder. An empty result means yes, any other is the
    // message for the user.
    if (path.isEmpty())
        return tr("Please choose a different location. The selected folder isn't valid.");
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.filePath());
    // The search for journals comes before the test for existence and is repeated for the parents
    // of a missing path, so a new directory just below a sync folder's root is refused as well.
    if (countSyncJournalFiles(path) > 0)
        return tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shown);
    if (!info.exists()) {
        const QString parent = info.dir().path();
        // A directory yet to be created is judged by its nearest existing ancestor. For "/a/new/x"
        // with only "/a" present, the check climbs to "/a", which must then be a writable
        // directory. The comparison ends the climb at the root, which is its own parent.
        if (parent != path)
            return pathValidityMessage(parent);
        return tr("Please choose a different location. The path %1 doesn't exist.").arg(shown);
    }
    if (!info.isDir())
        return tr("Please choose a different location. The path %1 isn't a folder.").arg(shown);
    if (!info.isWritable())
        return tr("Please choose a different location. You don't have enough permissions to write to %1.",
                  "folder location")
                .arg(shown);
    return {};
}

// canonicalFilePath() gives an empty string for a path that doesn't exist. The existing part is
// therefore resolved on its own and the missing names are added again: with "/link" leading to
// "/data", "/link/new" gives "/data/new".
QString FolderMan::canonicalPathForCheck(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString parent = info.dir().path();
    if (parent == path)
        return path;
    return canonicalPathForCheck(parent) + QLatin1Char('/') + info.fileName();
}

// Compares a proposed location with the folders that exist. The pair holds the kind of conflict
// and the text for it; the text is empty only for Valid, which findFreeLocalFolderPath relies on.
QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
                                                                                       const QUrl &serverUrl) const
{
    const QString message = pathValidityMessage(path);
    if (!message.isEmpty()) {
        qCDebug(lcFolderMan) << path << message;
        return {InvalidPath, message};
    }
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Links are resolved on both sides, so a location reached through a link is recognised too.
    // The final slash keeps "/a/b" from counting as the parent of "/a/bc".
    const QString userDir = QDir::cleanPath(canonicalPathForCheck(path)) + QLatin1Char('/');
    const QString shown = QDir::toNativeSeparators(path);
    for (Folder *folder : _folderMap) {
        const QString folderDir = QDir::cleanPath(canonicalPathForCheck(folder->path())) + QLatin1Char('/');
        const bool different = QString::compare(folderDir, userDir, cs) != 0;
        if (different && folderDir.startsWith(userDir, cs))
            return {ContainsSyncFolder,
                    tr("Please choose a different location. %1 is already being used as a sync folder.").arg(shown)};
        if (different && userDir.startsWith(folderDir, cs))
            return {InsideSyncFolder,
                    tr("Please choose a different location. %1 is already contained in a folder "
                       "used as a sync folder.")
                            .arg(shown)};
        // The same directory is refused only for the same account, and only when a valid server
        // address is given. The folder's address gets its user name before the comparison, so
        // serverUrl has to contain the user name as well to match.
        if (!different && serverUrl.isValid()) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            folderUrl.setUserName(account->credentials() ? account->credentials()->user() : QString());
            if (serverUrl == folderUrl)
                return {SameFolderSameAccount,
                        tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                           "folder location, server url")
                                .arg(shown, serverUrl.toString())};
        }
    }
    return {Valid, {}};
}

// Looks for a usable directory name: "Sync", then "Sync2", "Sync3" and so on up to "Sync100". The
// base path is also the answer when the search fails, so the caller can't take the result as
// checked.
QString FolderMan::findFreeLocalFolderPath(const QString &basePath, const QUrl &serverUrl, bool allowExistingPath) const
{
    const QString parent = QFileInfo(QFileInfo(basePath).dir().path()).canonicalFilePath();
    // Below an existing sync folder no other number would help, since all the candidates share
    // this parent. A parent that doesn't exist has an empty canonical path and skips this test.
    if (!parent.isEmpty() && folderForPath(parent))
        return basePath;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        if (checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (allowExistingPath || !FileSystem::fileExists(candidate)))
            return candidate;
    }
    return basePath;
}

// An empty result stands for success, a text for the error. One journal is normal for a folder in
// use; from two on, the directory belongs to more than one account or holds leftover journals.
Result<void, QString> FolderMan::checkPathLinkedToOneAccount(const QString &path)
{
    if (countSyncJournalFiles(path) < 2)
        return {};
    return tr("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
              "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
              "folder.\nFor advanced users: this issue might be related to multiple sync database files found in one "
              "folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
            .arg(path);
}

bool FolderMan::checkVfsAvailability(const QString &path, Vfs::Mode mode)
{
    // A directory with several journals is turned down whatever the mode, before the mode itself
    // is checked.
    if (!checkPathLinkedToOneAccount(path))
        return false;
    return bool(Vfs::checkAvailability(path, mode));
}

// --- scheduling ---

std::chrono::seconds FolderMan::backoffDelay(int failedSyncsInARow)
{
    // Up to 2 failures in a row cost no waiting time, 3 or 4 cost 10 seconds, 5 or 6 cost 30, and
    // from 7 on it stays at 60.
    if (failedSyncsInARow > 6)
        return std::chrono::seconds(60);
    if (failedSyncsInARow > 4)
        return std::chrono::seconds(30);
    if (failedSyncsInARow > 2)
        return std::chrono::seconds(10);
    return std::chrono::seconds(0);
}

// Gives the pause before the next sync in milliseconds. It grows with the square root of the last
// duration, so long syncs get longer breaks without a break as long as the sync. A duration of
// 10000 gives 100 / 20 * 1000 = 5000; if 2000 have passed since, 3000 remain.
qint64 FolderMan::startDelay(std::optional<qint64> lastDuration, qint64 sinceLast, bool immediate)
{
    if (immediate)
        return 0;
    qint64 delay = 100;
    if (lastDuration) {
        const auto pause = qint64(std::sqrt(double(*lastDuration)) / 20.0 * 1000.0);
        delay = std::max(delay, pause);
    } else {
        // Without a last run there is nothing to subtract, so the full 100 ms apply.
        sinceLast = 0;
    }
    // The limit is applied before the time since the last sync is taken off, so the wait is never
    // longer than a minute when that time isn't negative. The lower bound of 1 ms holds when more
    // time has passed than the pause asks for.
    delay = std::min<qint64>(delay, 60000);
    return std::max<qint64>(1, delay - sinceLast);
}

// A folder can be queued many times, and the unique connection keeps slotFolderDestroyed from
// being called once for each of them.
void FolderMan::forgetWhenDestroyed(Folder *folder)
{
    connect(folder, &QObject::destroyed, this, &FolderMan::slotFolderDestroyed, Qt::UniqueConnection);
}

// By the time destroyed() arrives, the Folder part of the object is gone. Only addresses are
// compared here, and nothing may be called on the folder. A null running folder never matches, as
// the sender is not null.
void FolderMan::slotFolderDestroyed(QObject *folder)
{
    const auto isGone = [folder](const Folder *f) { return static_cast<const QObject *>(f) == folder; };
    if (_scheduledFolders.removeIf(isGone) > 0)
        Q_EMIT scheduleQueueChanged();
    if (isGone(_runningSyncFolder))
        _runningSyncFolder = nullptr;
    _pausedFolders.removeIf(isGone);
}

// The result of a run that has not ended yet is that run's own: emptied now, a failed run would
// end as a success, without back-off or error. The next start resets it instead.
void FolderMan::resetResultUnlessRunning(Folder *folder)
{
    if (folder != _runningSyncFolder && !folder->isSyncRunning())
        folder->resetSyncResult();
}

void FolderMan::enqueue(Folder *folder)
{
    // A folder already waiting keeps its place and its result; only the timer is made sure of.
    if (_scheduledFolders.contains(folder)) {
        startScheduledSyncSoon();
        return;
    }
    resetResultUnlessRunning(folder);
    Q_EMIT folderSyncStateChange(folder);
    forgetWhenDestroyed(folder);
    _scheduledFolders.enqueue(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

// Puts a folder at the end of the queue. After 3 or more failures in a row the step is put off:
// with 3 failures the folder joins the queue 10 seconds later. Each delayed call looks the folder
// up again, because it may have been removed in the meantime.
void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync!";
    const auto delay = backoffDelay(_clock->failedSyncsInARow(folder));
    const QPointer<Folder> guard(folder);
    const auto later = [this, guard, delay](std::function<void(Folder *)> step) {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                               << delay.count();
        _clock->callAfter(delay, this, [this, guard, step] {
            // A folder removed meanwhile is gone from the map (and maybe deleted).
            if (guard && std::find(_folderMap.cbegin(), _folderMap.cend(), guard.data()) != _folderMap.cend())
                step(guard);
        });
    };
    if (!_scheduledFolders.contains(folder)) {
        // A folder that can't sync is not remembered for later, so it has to be scheduled again
        // when it is ready. The delayed path does not repeat this test, but
        // slotStartScheduledFolderSync does before it starts a folder.
        if (!folder->canSync()) {
            qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
            _socketApi->slotUpdateFolderView(folder);
            return;
        }
        if (delay.count() == 0)
            enqueue(folder);
        else
            later([this](Folder *f) { enqueue(f); });
        return;
    }
    qCInfo(lcFolderMan) << "Sync for folder " << folder->alias() << " already scheduled, do not enqueue!";
    if (delay.count() == 0)
        startScheduledSyncSoon();
    else
        later([this](Folder *) { startScheduledSyncSoon(); });
}

// Puts a folder at the front of the queue and, unlike scheduleFolder, takes no account of earlier
// failures.
void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder)
        return;
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // The old entry goes first, so that the folder doesn't stand in the queue twice and sync twice
    // in a row.
    _scheduledFolders.removeAll(folder);
    resetResultUnlessRunning(folder);
    Q_EMIT folderSyncStateChange(folder);
    forgetWhenDestroyed(folder);
    _scheduledFolders.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag belongs to the next start and not to this folder: startScheduledSyncSoon uses it up
    // for whichever folder is at the front. It must be set before scheduling, which may set the
    // timer at once.
    _nextSyncStartsImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->canSync())
            scheduleFolder(folder);
    }
}

// Brings one folder to the front at the cost of the others. Runs in progress are terminated and
// their folders scheduled again; if the folder itself was running, the last step moves it from the
// back of the queue to the front. The folder must not be null.
void FolderMan::forceSyncForFolder(Folder *folder)
{
    for (Folder *other : std::as_const(_folderMap)) {
        if (other->isSyncRunning()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    // The pause has to end before scheduleFolderNext, which turns away a folder that can't sync.
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

// The pointer covers a folder picked from the queue whose own state may not show a run yet. The
// search through the map covers runs that were started in another way.
bool FolderMan::anySyncRunning() const
{
    if (_runningSyncFolder)
        return true;
    return std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *f) { return f->isSyncRunning(); });
}

// Sets the timer for the next start if there is something to start and nothing is running. It can
// be called at any time: a timer already set keeps its time, and a call made during a run has no
// effect, as the end of the run calls it again.
void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || anySyncRunning())
        return;
    std::optional<qint64> lastDuration;
    qint64 sinceLast = 0;
    if (_lastSyncedFolder) {
        lastDuration = _clock->lastSyncDuration(_lastSyncedFolder);
        sinceLast = _clock->timeSinceLastSync(_lastSyncedFolder);
    }
    // The flag is read only after the early return, so a call that sets no timer doesn't use it
    // up.
    const bool immediate = std::exchange(_nextSyncStartsImmediately, false);
    if (immediate)
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
    const qint64 delay = startDelay(lastDuration, sinceLast, immediate);
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delay / 1000) << "seconds";
    _clock->startTimer(_startScheduledSyncTimer, std::chrono::milliseconds(delay));
}

// Takes the next folder from the queue and starts it. The checks made when the timer was set are
// repeated, since a sync may have begun or been switched off while it was running down.
void FolderMan::slotStartScheduledFolderSync()
{
    if (anySyncRunning()) {
        for (Folder *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
        }
        return;
    }
    // The queue stays as it is while syncing is disabled, and setSyncEnabled sets the timer again
    // when it is switched back on.
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.size();
    if (_scheduledFolders.isEmpty())
        return;
    Folder *next = nullptr;
    while (!_scheduledFolders.isEmpty()) {
        // Folders that can't sync at the moment are dropped from the queue here. They return when
        // something schedules them again, such as their account connecting.
        Folder *candidate = _scheduledFolders.dequeue();
        if (candidate->canSync()) {
            next = candidate;
            break;
        }
    }
    Q_EMIT scheduleQueueChanged();
    if (!next)
        return;
    // The directory may have appeared only after the folder was added, so the watcher and the
    // registration are tried again before the run.
    next->setupFolderWatcher();
    announceFolderToSocketApi(next);
    // The slot is filled before startSync, so that anything triggered by the start already sees a
    // sync in progress and doesn't begin another.
    _runningSyncFolder = next;
    // It may have been queued while its previous run (or a download on demand) went on.
    next->resetSyncResult();
    next->startSync(QStringList());
}

void FolderMan::slotFolderSyncStarted()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\" in file " << __FILE__ << ", line " << __LINE__;
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
           qPrintable(f->displayLocalPath()), qPrintable(f->accountState()->account()->displayName()),
           qPrintable(f->remoteUrl().toString()));
    // One sync at a time rests on this, also for a run that did not come through the queue.
    if (!_runningSyncFolder) {
        // A run that bypassed the queue has no connection to destroyed() yet. Without one the slot
        // could keep pointing to a deleted folder.
        forgetWhenDestroyed(f);
        _runningSyncFolder = f;
    }
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\" in file " << __FILE__ << ", line " << __LINE__;
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
           qPrintable(f->displayLocalPath()), qPrintable(f->accountState()->account()->displayName()),
           qPrintable(f->remoteUrl().toString()));
    // Other folders can report an end too, for instance after a download on demand. They must not
    // free the slot, nor count as the last synced folder from which the next pause is worked out.
    if (f == _runningSyncFolder) {
        _lastSyncedFolder = f;
        _runningSyncFolder = nullptr;
    }
    // This is what keeps the queue moving: the end of one run sets the timer for the next. An
    // isolated sync has no further effect, since an empty queue sets no timer.
    if (!anySyncRunning()) {
        startScheduledSyncSoon();
        // A restart asked for during this run need not wait for an ETag request that may never come.
        const bool etagPending = _runningEtagJob
                || std::any_of(_folderMap.cbegin(), _folderMap.cend(),
                               [](const Folder *folder) { return folder->pendingEtagJob(); });
        if (_appRestartRequested && !etagPending)
            restartApplication();
    }
}

// True only when the account can announce file changes and the connection for it is ready. Such
// folders are left out of the polling, and slotConnectToPushNotifications waits for the same
// condition.
bool FolderMan::filesPushNotificationsReady(const AccountPtr &account)
{
    if (!account)
        return false;
    const PushNotifications *push = account->pushNotifications();
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files) && push
            && push->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const QList<Folder *> folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();
    QList<Folder *> polled;
    for (Folder *folder : folders) {
        if (!filesPushNotificationsReady(folder->accountState()->account()))
            polled.append(folder);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (Folder *folder : folders)
        runEtagJobIfPossible(folder);
}

// Asks a folder to check the server for changes, unless that would be pointless or too early: a
// folder that is running, queued, paused or busy is skipped. The checks are made again for each
// folder and each time, so a skipped one simply waits for the next poll.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const qint64 pollInterval = ConfigFile().remotePollInterval().count();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder)
        return;
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_pausedFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->pendingEtagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // The poll interval limits only folders without working push notices. The interval is read
    // from the configuration on each call, so a change takes effect without a restart.
    if (!filesPushNotificationsReady(folder->accountState()->account())
        && _clock->timeSinceLastSync(folder) < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // The method is called by its name, which the compiler doesn't check. Renaming slotRunEtagJob,
    // or no longer declaring it as a slot, would show only at run time.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

// The job is not started from here. It is found through its folder's pendingEtagJob() when control
// returns to the event loop, and its destruction triggers the search for the next one.
void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    // The call is queued so that the search begins only after the job has been destroyed
    // completely.
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

// Starts at most one ETag request at a time, in the order of the map. When no request is waiting
// and no sync is running, this is also the moment at which a requested restart can take place.
void FolderMan::slotRunOneEtagJob()
{
    if (_runningEtagJob)
        return;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (RequestEtagJob *job = folder->pendingEtagJob()) {
            _runningEtagJob = job;
            qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
            job->start();
            return;
        }
    }
    if (!anySyncRunning() && _appRestartRequested)
        restartApplication();
}

void FolderMan::slotScheduleAppRestart()
{
    // Nothing is restarted yet. slotRunOneEtagJob and slotFolderSyncFinished look at the flag once
    // the work in progress is done.
    _appRestartRequested = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::restartApplication()
{
    // The flag is cleared first, so a second slot that finds the application idle doesn't start
    // another process.
    _appRestartRequested = false;
    if (_restarter)
        _restarter();
}

void FolderMan::setSyncEnabled(bool enabled)
{
    if (!_syncEnabled && enabled && !_scheduledFolders.isEmpty()) {
        // The value is stored before the timer is set, so that the start it leads to finds syncing
        // enabled.
        _syncEnabled = enabled;
        startScheduledSyncSoon();
    }
    _syncEnabled = enabled;
    // Null means that the change concerns no particular folder, so receivers of the signal have to
    // cope with it.
    Q_EMIT folderSyncStateChange(nullptr);
}

// Runs every 5 seconds and schedules folders that nothing else has woken up: those whose last sync
// is older than the forced interval, those that failed recently, and those whose engine asked for
// a later follow-up.
void FolderMan::slotScheduleFolderByTime()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (!folder->canSync() || folder->pendingEtagJob())
            continue;
        const qint64 since = _clock->timeSinceLastSync(folder);
        const qint64 forceInterval = ConfigFile().forceSyncInterval().count();
        if (since > forceInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << since << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }
        const int failures = _clock->failedSyncsInARow(folder);
        const int another = int(folder->syncEngine().anotherSyncNeeded());
        // After 1 failure a retry is due once 10 seconds have passed, after 2 once 60 have. From 3
        // on, failures alone no longer lead to a retry here, and the folder waits for the forced
        // interval. A follow-up without failures also comes after 10 seconds.
        const qint64 retryDelay = failures > 1 ? 60000 : 10000;
        if (((failures >= 1 && failures <= 2) || another == FollowUpLater) && since > retryDelay) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << another
                                << ", last status:" << folder->syncResult().statusString()
                                << ", time since last sync:" << since;
            scheduleFolder(folder);
        }
    }
}

// Follows the connection of an account: its folders are scheduled when it connects, and stopped
// and taken off the queue when it doesn't. The account is known only as the sender, so a direct
// call does nothing.
void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account()->displayName();
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (Folder *folder : foldersOf(accountState)) {
            if (folder->canSync())
                scheduleFolder(folder);
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    const QList<Folder *> folders = foldersOf(accountState);
    for (Folder *folder : folders) {
        if (folder->isSyncRunning())
            folder->slotTerminateSync();
    }
    // The queue is cleared in a second pass, after all the terminations, so that a folder put back
    // in the queue by one of them is removed too.
    for (Folder *folder : folders)
        _scheduledFolders.removeAll(folder);
    Q_EMIT scheduleQueueChanged();
}

// Acts only on a version marked as unsupported. The folders are paused rather than taken off the
// queue alone, so they don't start again by themselves when the account reconnects.
void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account() == account)
            folder->setSyncPaused(true);
    }
}

// foldersOf returns its own list, which stays valid while removeFolder takes the folders out of
// the map.
void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    for (Folder *folder : foldersOf(accountState))
        removeFolder(folder);
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // removeFolder has already announced each folder. This last signal also comes when the account
    // had none.
    Q_EMIT folderListChanged(_folderMap);
}

// Keeps the set of paused folders in step, which runEtagJobIfPossible consults. A folder that is
// resumed is scheduled at once instead of waiting for the next poll.
void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _pausedFolders.insert(folder);
    } else {
        _pausedFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderMan) << "ASSERT: \"folder\" in file " << __FILE__ << ", line " << __LINE__;
        return;
    }
    // Keeps the registration in line with whether the folder can sync, so changes between the
    // starts are passed on as well.
    if (f->canSync())
        _socketApi->slotRegisterPath(f->alias());
    else
        _socketApi->slotUnregisterPath(f->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *f = qobject_cast<Folder *>(sender()))
        Q_EMIT folderSyncStateChange(f);
}

// Treats the release of a lock like a change to the file, with UnLock as the reason, so the folder
// can take up a file it had to leave alone. Paths outside the folders are ignored.
void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (Folder *f = folderForPath(path))
        f->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

// The watcher reports the release through fileUnlocked, which leads to slotWatchedFileUnlocked.
void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::removeE2eFiles(const AccountPtr &account)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        // The accounts are compared by ID here, so another object for the same account matches
        // too.
        if (folder->accountState()->account()->id() == account->id())
            folder->removeLocalE2eFiles();
    }
}

// --- push notices ---

void FolderMan::slotSetupPushNotifications(const Folder::Map &map)
{
    // Runs at each change of the folder list, and several folders may share an account. The unique
    // connections make the repeated calls harmless: without them one notice would be handled
    // several times.
    for (Folder *folder : map) {
        const AccountPtr account = folder->accountState()->account();
        // The direct call serves an account whose notices are ready already, as the signal
        // connected below may have been emitted before. The signal serves those that become ready
        // later.
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
                Qt::UniqueConnection);
    }
}

// Returns without connecting when the notices are not ready. It is then called again by
// pushNotificationsReady or at the next change of the folder list.
void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!filesPushNotificationsReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    PushNotifications *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
            Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
            Qt::UniqueConnection);
}

// The notice doesn't say which files changed, so all folders of the account are scheduled. Their
// next sync finds out what there is to do.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file push notification account=" << account->displayName();
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        scheduleFolder(folder);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account().data() != account)
            continue;
        // With file IDs the choice is narrower: only a folder that recognises one of them is
        // scheduled, and the others are spared a sync.
        if (folder->matchesFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << folder->alias()
                                           << " account=" << account->displayName();
        }
    }
}

} // namespace HKV
