/*
 * Starts the desktop client and keeps one instance of it per user session. The constructor runs in
 * a fixed order: options, bus registration, instance lock, configuration move, logging,
 * translations, config migration, and then accounts and folders, with the tray last. Each step
 * relies on the ones before it, and several of them can end the process. Once the event loop runs,
 * a second start's command line arrives over the bus and goes through the same option parser,
 * which writes to the same members. Links and virtual files found among the options are only noted
 * while parsing and are opened later from the event loop. On the way out the accounts are saved
 * first, then the folders are unloaded, and then the account manager is shut down.
 */
#include "application.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountdialogs.h"
#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "accountstate.h"
#include "clientproxy.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "desktopintegration.h"
#include "editlocallymanager.h"
#include "editlocallysystray.h"
#include "folderman.h"
#include "guiutility.h"
#include "localnetworkpermission.h"
#include "logger.h"
#include "managedsettings.h"
#include "migration.h"
#include "plugin.h"
#include "quenmarkgui.h"
#include "quenmarksetupwizard.h"
#include "socketapi.h"
#include "syncrunfilelog.h"
#include "systray.h"
#include "theme.h"
#include "urischemehandler.h"
#include "utility.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace HKV {

// The category starts at info level, so the qCDebug lines below stay silent until debug output is
// switched on for it.
Q_LOGGING_CATEGORY(lcApplication, "brackwind.gui.application", QtInfoMsg)

namespace {

// Compared case-sensitively with the end of a name, and its length is what openVirtualFile() cuts
// off to get the plain name.
const auto virtualFileSuffixC = QStringLiteral(".parvell");
const auto uriSchemePrefixC = QStringLiteral("parvell://");
// A bare second start within ten seconds after the start shows nothing: a session restore and
// an autostart entry may both start the program, and the second must not pop the main window
// up. QUENMARK_SHOW_MAIN_DIALOG_GRACE sets another time, in milliseconds.
qint64 showMainDialogGraceMs()
{
    // An unset variable, text that is not a number and a negative number all fall back to 10000. A
    // value of 0 is accepted and makes each bare second start show the window.
    bool ok = false;
    const qint64 grace = qEnvironmentVariable("QUENMARK_SHOW_MAIN_DIALOG_GRACE").toLongLong(&ok);
    return ok && grace >= 0 ? grace : 10000;
}

const char optionsHelpC[] = R"(General options:
  --help, -h                       Show the available command-line options and exit.
  --version, -v                    Show version information and exit.
  --quit, -q                       Quit the running desktop client.
  --confdir <directory>            Use a different configuration directory.
  --background                     Start without opening the main dialog.
  --set-language <language>        Save the interface language and exit.
  --overrideserverurl <url>        Save the server URL for the next account setup.
  --overridelocaldir <path>        Save the local directory for the next account setup.
  --forcelegacyconfigimport        Force import of an available legacy client configuration.
  --reverse                         Reverse the interface layout direction for this run.

Logging options:
  --logwindow, -l                  Open the log output window.
  --logfile <filename>             Write logs to this file. Use '-' for standard output.
                                     Takes precedence over --logdir.
  --logdir <directory>             Write rotating log files to this directory.
  --logexpire <hours>              Set retention for rotating logs.
  --logflush                       Flush the log after each write.
  --logdebug                       Enable debug messages in Brackwind logging categories.
  --debug                          Also enable debug logging. Prefer --logdebug for diagnostics.

Account setup options:
  --userid <user-id>               User ID for the new account.
  --apppassword <password>         App password for the new account.
  --apppasswordfile <file>         Read the app password from the first line of this file
                                     ('-' for standard input), keeping it off the command line.
  --localdirpath <path>            Optional local sync folder path.
  --isvfsenabled <0|1>             Create a non-VFS (0) or VFS (1) sync folder.
  --remotedirpath <path>           Optional remote subfolder path.
  --serverurl <url>                Server URL for the new account.
)";

// The name is worked out on the first call and kept. That first call must come after the
// application object exists, because applicationFilePath() needs it.
QString applicationFileName()
{
    static const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return name;
}

// Moves the old configuration directory to the new place; where the whole directory cannot be
// renamed (the new one exists, or both are the same), the single files that are not there yet.
void moveConfigDirectory(QString oldDir, QString newDir)
{
    // Trailing slashes are cut from both paths, since the old path is also used as the name of a
    // link below, and a link name cannot end in a slash.
    while (oldDir.endsWith(QLatin1Char('/')))
        oldDir.chop(1);
    while (newDir.endsWith(QLatin1Char('/')))
        newDir.chop(1);
    // Nothing to move on a machine that never had the old directory. The new one is not created in
    // that case either.
    if (!QFileInfo(oldDir).isDir())
        return;

    qCDebug(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    // The fast path moves the directory with all its subdirectories in one step. The link left
    // under the old name leads to the new place, so a path that was stored before the move still
    // resolves.
    if (QFile::rename(oldDir, newDir)) {
        QFile::link(newDir, oldDir);
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to"
                           << newDir << ")";
    // mkdir() creates the last level only, so the parent of the new directory must exist. The
    // second isDir() check below gives up when it does not, and the old files then stay where they
    // are.
    if (!QFileInfo(newDir).isDir())
        QDir().mkdir(newDir);
    if (!QFileInfo(newDir).isDir())
        return;
    // Only plain files of the top level are listed, so in this fallback subdirectories stay in the
    // old place. Hidden is needed for names that begin with a dot, which entryList() leaves out
    // otherwise.
    const QStringList files = QDir(oldDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    qCDebug(lcApplication) << "Will move the individual files" << files;
    for (const auto &name : files) {
        // QFile::rename never replaces an existing file, which is what keeps the new settings.
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

} // namespace

// Writes the UTF-8 bytes by their counted length, without a conversion to the locale's encoding,
// and flushes so that a reader on a pipe gets the text at once.
void writeToStandardOutput(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// A cheap look at the raw arguments before the real parsing, hence "may": it also matches a word
// that parseOptions() would treat differently. The constructor therefore decides by the flags that
// parseOptions() sets and uses this answer only to choose when to parse.
bool Application::mayOnlyPrint(const QStringList &arguments)
{
    // The program name in the first place is skipped. std::min keeps the start within range for an
    // empty list: with no arguments it advances by 0 instead of 1.
    return std::any_of(std::next(arguments.cbegin(), std::min<qsizetype>(1, arguments.size())), arguments.cend(),
                       [](const QString &argument) {
                           return argument == QLatin1String("--help") || argument == QLatin1String("-h")
                                   || argument == QLatin1String("--version") || argument == QLatin1String("-v");
                       });
}

// Can leave in three ways: by returning early for help, version or quit with most members still
// unset, by ending the process, or by completing the set-up. Code that runs afterwards, such as
// the destructor and the slots, therefore tests the pointers _gui, _folderManager and
// _editLocallyTray before using them.
Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    _theme = Theme::instance();
    // Started this early because showMainDialogRemoteCommand() measures its grace time from here,
    // so a slow set-up counts towards the ten seconds.
    _startedAt.start();

    // The domain and the application name must be set before the bus service is made, which builds
    // its bus name from them, and before QStandardPaths is asked for locations that contain the
    // application name.
    setOrganizationDomain(QStringLiteral("parvell.example"));
    setDesktopFileName(_theme->appIdentifier());
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    // Help and version are this process's own output: parsed before the bus registration,
    // which would hand them to a running instance. Other command lines are parsed after it, so
    // that a second start's options, and their errors, are the running instance's.
    const bool parsedFirst = mayOnlyPrint(arguments());
    if (parsedFirst) {
        // parseOptions() only sets the flags. Returning here leaves the bus, the lock, the
        // configuration and the logs untouched, so help and version work beside a running
        // instance.
        parseOptions(arguments());
        if (_helpOnly || _versionOnly)
            return;
    }
    // A failed registration (no session bus) is reported below, after --quit had its chance.
    _dbusService = std::make_unique<KDBusService>(KDBusService::Unique | KDBusService::NoExitOnFailure);
    // With KDBusService::Unique a second start does not come this far: its arguments went to the
    // running instance, which gets them in slotActivateRequestedMessage(), and the process has
    // ended. Options parsed above are not parsed again, since some of them act at once; a second
    // "--reverse", for example, would undo the first.
    if (!parsedFirst)
        parseOptions(arguments());
    if (_quitInstance) {
        // quit() has no effect before the event loop runs, so it is put off to the loop's first
        // round. Returning first keeps a "--quit" without a running instance from moving files or
        // loading accounts.
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    if (!_dbusService->isRegistered()) {
        // Without the bus a second start could not find this one; running on without any
        // window or account would only leave an invisible process behind.
        std::fputs(qUtf8Printable(_dbusService->errorMessage() + QLatin1Char('\n')), stderr);
        std::exit(1);
    }
    // The bus name guards one session bus only. An instance on another bus uses the same
    // configuration, logs and socket: the moves below would take them away from under it.
    _instanceLock = std::make_unique<QLockFile>(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                                + QLatin1Char('/') + _theme->appName() + QStringLiteral(".lock"));
    // A wait of 0 means the lock is tried once. Only LockFailedError says that another process
    // holds it; other errors, such as a runtime directory that cannot be written, do not stop the
    // start and are logged below.
    if (!_instanceLock->tryLock(0) && _instanceLock->error() == QLockFile::LockFailedError) {
        std::fputs(qUtf8Printable(QStringLiteral("Another instance of %1 is running outside this session bus; "
                                                 "nothing was changed. Start it again in that instance's session.\n")
                                          .arg(_theme->appName())),
                   stderr);
        std::exit(1);
    }
    if (!_instanceLock->isLocked())
        qCWarning(lcApplication) << "Could not take the instance lock" << _instanceLock->error();

    // The test must come before anything writes a config file. Otherwise a first run would look
    // like an upgrade, and the old directory would not be looked for.
    if (ConfigFile().exists())
        setupConfigFile();
    else
        firstRunConfigMove();
    // Sync run logs of earlier versions may be open to others, those the moves above brought
    // into the configuration folder too, and are not written again there.
    SyncRunFileLog::closeToOthers(
            {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), ConfigFile().configPath()});
    // Needs the configuration in its final place, as the log directory, expiry and flags are read
    // from it when the options do not give them.
    setupLogging();
    // Must come before configVersionMigration() and the account restore, since both can show
    // message boxes with translated text.
    setupTranslations();

    // The manager was filled by parseOptions() above. A set-up from the command line skips the
    // config migration, which could stop on a message box and wait for an answer.
    const bool accountSetup = AccountSetupCommandLineManager::instance()->isCommandLineParsed();
    if (!accountSetup && !configVersionMigration())
        qCWarning(lcApplication) << "Config version migration was not possible.";

    // The override options and the language are stored for later starts, and the process then ends
    // with 0 before any account is loaded. They can be combined in one command line, because the
    // exit comes after all three have been looked at.
    bool saved = false;
    ConfigFile cfg;
    if (!_overrideServerUrl.isEmpty()) {
        if (!cfg.setOverrideServerUrl(_overrideServerUrl)) {
            qCWarning(lcApplication)
                    << "Ignoring --overrideserverurl because overrideServerUrl is enforced by a policy.";
            exitWithOptionError(QStringLiteral(
                    "--overrideserverurl cannot be used because overrideServerUrl is enforced by a policy"));
        }
        saved = true;
    }
    if (!_overrideLocalDir.isEmpty()) {
        if (!cfg.setOverrideLocalDir(_overrideLocalDir)) {
            qCWarning(lcApplication) << "Ignoring --overridelocaldir because overrideLocalDir is enforced by a policy.";
            exitWithOptionError(QStringLiteral(
                    "--overridelocaldir cannot be used because overrideLocalDir is enforced by a policy"));
        }
        saved = true;
    }
    // Tested with isNull(), not isEmpty(): null means the option brought no value, while an empty
    // value would be saved and make setupTranslations() choose by the system's languages again.
    if (!_userEnforcedLanguage.isNull()) {
        cfg.setLanguage(_userEnforcedLanguage);
        saved = true;
    }
    // Does not set "saved", because this run has to go on and create the account.
    if (accountSetup)
        cfg.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
    if (saved)
        std::exit(0);

    // Zero means that nothing has set the timeout yet, and another value is kept. The configured
    // number is multiplied by 1000, so 300 becomes 300000.
    if (AbstractNetworkJob::httpTimeout == 0)
        AbstractNetworkJob::httpTimeout = cfg.timeout() * 1000;

    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        qCInfo(lcApplication) << "VFS windows plugin is available";
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    if (isVfsPluginAvailable(Vfs::Drasnel))
        qCInfo(lcApplication) << "VFS drasnel linux plugin is available";

    // These links do not depend on a window, so they are also made for a command-line set-up.
    // slotCleanup() in particular must run there too, since it saves the accounts.
    _theme->setSystrayUseMonoIcons(cfg.monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
    connect(_dbusService.get(), &KDBusService::activateRequested, this, &Application::slotActivateRequestedMessage);
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);

    // The hook and the permission callbacks are static and must be in place before the next call,
    // which restores the accounts. An account created earlier would miss its dialogs.
    AccountManager::setAccountCreatedHook(&AccountDialogs::attach);
    ConnectionValidator::setLocalNetworkPermission(&LocalNetworkPermission::request);
    ConnectionValidator::setLocalNetworkDeniedText(LocalNetworkPermission::deniedText());
    setupAccountsAndFolders();

    // The account set-up goes on in the event loop and ends the program itself. Setting
    // _quitInstance here does not quit; it only keeps the tray, the wizard and the other window
    // parts below from being built.
    if (accountSetup) {
        if (!AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine())
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
        _quitInstance = true;
    }
    // The options of this start are used up. Left in place, isCommandLineParsed() would still say
    // yes when a harmless second start comes in, and the set-up would run again.
    AccountSetupCommandLineManager::destroy();

    if (!_quitInstance) {
        // The client lives in the tray, so closing its last window must not end it.
        setQuitOnLastWindowClosed(false);
        _gui = new quenmarkGui(this);
        connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui, &quenmarkGui::slotComputeOverallSyncStatus);
        _gui->followFileManagerRequests(FolderMan::instance()->socketApi());
        // Does for one account what the window side needs, and serves both the accounts restored
        // above and those added later. The version check is also called directly at the end, since
        // a version that became known before the connection was made would send no further signal.
        const auto followAccount = [this](AccountState *state) {
            connect(state, &AccountState::stateChanged, _gui, &quenmarkGui::slotComputeOverallSyncStatus);
            connect(state->account().data(), &Account::serverVersionChanged, _gui,
                    [this](const AccountPtr &account) { _gui->slotTrayMessageIfServerUnsupported(account); });
            connect(state, &AccountState::termsOfServiceChanged, _gui, &quenmarkGui::slotNeedToAcceptTermsOfService);
            _gui->slotTrayMessageIfServerUnsupported(state->account());
        };
        // Restored accounts were added before this connection existed, so the loop below catches
        // up on them. No events are handled in between, so an account is neither missed nor
        // followed twice.
        connect(AccountManager::instance(), &AccountManager::accountAdded, _gui, followAccount);
        for (const auto &state : AccountManager::instance()->accounts())
            followAccount(state.data());
        _proxy.setupQtProxyFromConfig();
        // An account that lost its server when the network went can connect again as soon as it
        // is back, instead of waiting for its next periodic check.
        if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
            connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                    &Application::slotSystemOnlineConfigurationChanged);
        } else {
            qCInfo(lcApplication) << "No network information backend: network changes are not followed";
        }
        connect(_gui, &quenmarkGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
        _gui->createTray();
        // Edit locally's loading dialog and lock notifications; a link may come with the options.
        _editLocallyTray = std::make_unique<EditLocallySystray>();
        // A plain pointer is handed over while _editLocallyTray keeps the ownership, so the
        // destructor has to take it back before the object goes.
        EditLocallyManager::setTray(_editLocallyTray.get());
        connect(AccountManager::instance(), &AccountManager::accountRemoved, this,
                &Application::slotAccountStateRemoved);
        // Once the event loop runs: a link may ask a question, and a "--quit" of a second start
        // cannot end one that was opened before that loop.
        QTimer::singleShot(0, this, &Application::handleUriFromOptions);
        // Without an account the wizard opens, through the settings opener; but not over one that
        // a login link of the command line opened, which it would close.
        if (AccountManager::instance()->accounts().isEmpty())
            QTimer::singleShot(0, _gui, [this] {
                if (!QuenmarkSetupWizard::running())
                    _gui->slotOpenSettingsDialog();
            });
    }
}

Application::~Application()
{
    // The members are destroyed only after this body. The pointer is cleared first so that the
    // edit-locally manager is not left with a tray that no longer exists.
    if (_editLocallyTray)
        EditLocallyManager::setTray(nullptr);
    // Removing the accounts at the end must not look like the user removing the last one.
    disconnect(AccountManager::instance(), nullptr, this, nullptr);
    // Unloaded first: the shutdown's removal of each account's folders must not erase their
    // settings. Only a run that set folders up has a folder manager: making one here would take
    // the file-manager socket over from a running instance.
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    // Comes after the folders are gone, for the reason given above. It runs after an early return
    // of the constructor as well, so it must cope with no account ever having been loaded.
    AccountManager::instance()->shutdown();
}

// Runs for a normal start and for a command-line set-up. It returns early when there is no account
// to work with; sync is then not switched on here but in slotquenmarkWizardDone(), once the wizard
// has ended.
void Application::setupAccountsAndFolders()
{
    // The folder manager exists before the accounts, whose states it follows from their start.
    FolderMan *folderMan = FolderMan::instance();
    _folderManager = folderMan;
    // Connected before the restore below, so that accounts it adds are followed as well. The
    // folder manager is the context object, which drops the connection when it is destroyed.
    connect(AccountManager::instance(), &AccountManager::accountAdded, folderMan, [folderMan](AccountState *state) {
        connect(state, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        connect(state->account().data(), &Account::serverVersionChanged, folderMan,
                &FolderMan::slotServerVersionChanged);
    });
    Migration::setPhase(Migration::Phase::SetupUsers);
    const auto result = restoreLegacyAccount();
    // A failed restore is treated like an empty one: no folders are set up for accounts that could
    // not be read.
    if (result == AccountManager::AccountsNotFound || result == AccountManager::AccountsRestoreFailure) {
        qCWarning(lcApplication) << "Migration result: " << result;
        qCDebug(lcApplication) << "is migration disabled?" << false;
        qCWarning(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from "
                                    "scratch.";
        Migration::setPhase(Migration::Phase::Done);
        return;
    }

    Migration::setPhase(Migration::Phase::SetupFolders);
    // The folders need their accounts, so they are loaded after the restore, and sync is enabled
    // only once all of them are in place.
    const int folderCount = folderMan->setupFolders();
    folderMan->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();
    QStringList accountList;
    for (const auto &accountState : accounts)
        accountList.append(QStringLiteral("- ") + accountState->account()->prettyName());
    const QString accountsText = accountList.join(QLatin1Char('\n'));

    // The notice is for an import that the user did not ask for. With --forcelegacyconfigimport
    // the result is only logged.
    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && !accounts.isEmpty()
        && _theme->displayLegacyImportDialog() && !AccountManager::instance()->forceLegacyImport()) {
        const QString accountsPart = accounts.size() < 2
                ? tr("1 account")
                : tr("%1 accounts", "number of accounts imported").arg(accounts.size());
        const QString foldersPart
                = folderCount < 2 ? tr("1 folder") : tr("%1 folders", "number of folders imported").arg(folderCount);
        auto *box = new QMessageBox(QMessageBox::Information, tr("Legacy import"),
                                    tr("Imported %1 and %2 from a legacy desktop client.\n%3",
                                       "number of accounts and folders imported. list of users.")
                                            .arg(accountsPart, foldersPart, accountsText));
        // open() does not block, so the start goes on while the box is showing. The box has no
        // parent, and this attribute is what frees it when it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    qCWarning(lcApplication) << "Account(s) setup result:" << result;
    qCWarning(lcApplication) << folderCount << "folder(s) migrated";
    qCWarning(lcApplication).noquote() << accounts.size() << "account(s) migrated:" << accountsText;
}

// Tries twice, as the settings may be unreadable only for a moment. The second attempt's result is
// returned even after the error box, so the caller must handle AccountsRestoreFailure itself.
AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    // A server URL that the user set as an override means a new set-up is wanted, so accounts of a
    // legacy client are then left out of the restore.
    const bool alsoLegacy = !ConfigFile().hasUserOverrideServerUrl();
    auto result = AccountManager::instance()->restore(alsoLegacy);
    if (result == AccountManager::AccountsRestoreFailure) {
        // Blocks the whole program for five seconds. This happens inside the constructor, before
        // the event loop, so no window can react in the meantime.
        Utility::sleep(5);
        result = AccountManager::instance()->restore(alsoLegacy);
        if (result == AccountManager::AccountsRestoreFailure) {
            qCCritical(lcApplication) << "Could not read the account settings, quitting";
            QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
                                  tr("There was an error while accessing the configuration file at %1. Please make "
                                     "sure the file can be accessed by your system account.")
                                          .arg(ConfigFile().configFile()));
            // Put off to the event loop because quit() does nothing before it. The rest of the
            // constructor still runs after this.
            QTimer::singleShot(0, this, &QCoreApplication::quit);
        }
    }
    return result;
}

void Application::showHelp()
{
    setHelp();
    writeToStandardOutput(_theme->appName() + QStringLiteral(" version ") + _theme->version() + QLatin1Char('\n')
                          + QStringLiteral("File synchronisation desktop utility.\n\n")
                          + QString::fromUtf8(optionsHelpC));
}

void Application::showVersion()
{
    writeToStandardOutput(_theme->versionSwitchOutput());
}

void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

// Shared by the local error exit and the reply to a second start, so both print the same two
// lines: the message, and a hint with this program's file name.
QString Application::optionErrorText(const QString &message)
{
    return message + QStringLiteral("\nTry '") + applicationFileName()
            + QStringLiteral(" --help' for more information\n");
}

// Does not return. std::exit() does not unwind the stack, so destructors of local objects in the
// callers are skipped.
void Application::exitWithOptionError(const QString &message)
{
    std::fputs(optionErrorText(message).toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

// Reads one command line into the members and returns an empty string on success. For this
// process's own options an error ends the program, so a returned text is only seen for a second
// start. Relative paths of a second start are resolved against workingDirectory, because the
// running instance has a different current directory. Options before a bad one have taken effect
// by then, and parseOptionsRemoteCommand() has to put them back.
QString Application::parseOptions(const QStringList &arguments, OptionSource source, const QString &workingDirectory)
{
    const bool local = source == OptionSource::ThisProcess;
    // For local options the call above does not return, so the return below serves the second
    // start only. Callers write "return fail(...)" to cover both cases.
    const auto fail = [local](const QString &message) {
        if (local)
            exitWithOptionError(message);
        return message;
    };

    const QStringList options = Utility::expandCommandLineOptionValues(arguments);
    auto *accountSetup = AccountSetupCommandLineManager::instance();
    const auto end = options.cend();
    auto it = options.cbegin();
    // The first entry is the program name and is not an option. The check keeps an empty list from
    // stepping past its end.
    if (it != end)
        ++it;
    for (; it != end; ++it) {
        const QString &option = *it;
        // takeValue() moves the loop's iterator onto the value, so the loop goes on behind it. It
        // has no check of its own and may only be called after hasValue() said yes. The reference
        // "option" still names the option afterwards, because it refers to the list entry and not
        // to the iterator.
        const auto hasValue = [&] { return std::next(it) != end && Utility::isOptionValue(*std::next(it)); };
        const auto takeValue = [&] { return *++it; };

        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            setHelp();
            // Whatever follows --help is not looked at, so a wrong option behind it is no error.
            // --version has no such break, and the options after it are still checked.
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!hasValue())
                return fail(QStringLiteral("Log file not specified"));
            _logFile = takeValue();
            // "-" stands for standard output and must not become a path. For example, "run.log"
            // from a second start in /tmp becomes /tmp/run.log, while "-" stays as it is.
            if (!local && _logFile != QLatin1String("-"))
                _logFile = QDir(workingDirectory).absoluteFilePath(_logFile);
        } else if (option == QLatin1String("--logdir")) {
            if (!hasValue())
                return fail(QStringLiteral("Log dir not specified"));
            _logDir = takeValue();
            if (!local)
                _logDir = QDir(workingDirectory).absoluteFilePath(_logDir);
        } else if (option == QLatin1String("--logexpire")) {
            if (!hasValue())
                return fail(QStringLiteral("Log expiration not specified"));
            // Text that is not a number gives 0, and setupLogging() then uses the configured value
            // instead.
            _logExpire = takeValue().toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!hasValue())
                return fail(QStringLiteral("Path for confdir not specified"));
            // The value is taken in both cases, or a second start's directory would be read as the
            // next option. For this process the directory takes effect at once, which is why
            // parsing has to come before the first use of ConfigFile.
            const QString dir = takeValue();
            // The running instance keeps the configuration it started with.
            if (local && !ConfigFile::setConfDir(dir))
                return fail(QStringLiteral("Invalid path passed to --confdir"));
        } else if (option == QLatin1String("--debug")) {
            _logDebug = true;
            _debugMode = true;
        } else if (option == QLatin1String("--background")) {
            _backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            _versionOnly = true;
        } else if (option == QLatin1String("--reverse")) {
            // Swaps the current direction instead of setting a fixed one, so the result depends on
            // the direction at this point.
            if (local)
                setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
        } else if (option.startsWith(uriSchemePrefixC, Qt::CaseInsensitive)) {
            // Schemes are case-insensitive: "PARVELL://" is the same link, token and all.
            _uriFromOptions = QUrl(option, QUrl::TolerantMode);
            // Neither path nor query: they carry tokens, and a login link's path a password.
            qCInfo(lcApplication) << "Command line contains custom URI scheme request:"
                                  << "scheme=" << _uriFromOptions.scheme() << "host=" << _uriFromOptions.host();
            if (!_uriFromOptions.isValid()) {
                // Cleared so that a later handleUriFromOptions() finds nothing. When a command
                // line holds several links, the last one is kept, as each replaces the one before.
                _uriFromOptions.clear();
                const QString message
                        = QStringLiteral("The supplied url '%1' is invalid!").arg(Utility::redactedLink(option));
                qCInfo(lcApplication).noquote() << message;
                return fail(message);
            }
        } else if (option.endsWith(virtualFileSuffixC)) {
            // After the link: a link ending in the suffix is a link, and its token no file name.
            const QString file = local ? option : QDir(workingDirectory).absoluteFilePath(option);
            // The folders are not loaded yet while the start options are parsed, so the file is
            // opened from the event loop. The name is captured by value because the list it came
            // from is gone by then.
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else if (option == QLatin1String("--overrideserverurl")) {
            const QString value = hasValue() ? takeValue() : QString();
            // fromUserInput() alone would be too lenient: it turns a bare host name into a valid
            // URL by adding a scheme. The check for a written scheme refuses such a value, and
            // also a missing one, which is empty here.
            const bool httpScheme
                    = value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"));
            if (!httpScheme || !QUrl::fromUserInput(value).isValid())
                return fail(QStringLiteral("Invalid URL passed to --overrideserverurl"));
            _overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            const QString value = hasValue() ? takeValue() : QString();
            if (value.isEmpty())
                return fail(QStringLiteral("Invalid path passed to --overridelocaldir"));
            if (!ManagedSettingsSchema::isValidOverrideLocalDir(value))
                return fail(QStringLiteral("Invalid path passed to --overridelocaldir, the path must be absolute"));
            _overrideLocalDir = value;
        } else if (option == QLatin1String("--set-language")) {
            // Without a value the option is passed over: the string stays null and nothing is
            // saved.
            if (hasValue())
                _userEnforcedLanguage = takeValue();
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            // Only for the account restore, which a running instance has done already.
            if (local)
                AccountManager::instance()->setForceLegacyImport(true);
        } else {
            // Everything not known here is offered to the account set-up options. An empty
            // errorText after a refusal means the option is unknown there too; a filled one means
            // the option was recognised but its value was wrong. Flags such as --userid therefore
            // need no branch above.
            QString errorText;
            if (!accountSetup->parseCommandLineOption(option, it, end, errorText, local ? QString() : workingDirectory))
                // A link of another scheme may carry a token, and a mistyped option a secret: the
                // text reaches the log.
                return fail(errorText.isEmpty() ? QStringLiteral("Unrecognized option '%1'")
                                                          .arg(Utility::redactedOption(options, it - options.cbegin()))
                                                : errorText);
        }
    }
    return {};
}

// Called from the event loop after a normal start, and directly for a second start. The stored
// link is cleared after use so that the next second start does not open it again.
void Application::handleUriFromOptions()
{
    if (_uriFromOptions.isValid()) {
        handleSchemeUri(_uriFromOptions);
        _uriFromOptions.clear();
    } else {
        qCDebug(lcApplication) << "No pending custom URI scheme request from command line options.";
    }
}

bool Application::handleSchemeUri(const QUrl &url)
{
    return UriSchemeHandler::handleUri(url);
}

// Runs in the first instance while the second process waits for its exit code. Only the program
// name in the list means a bare second start, which asks for the window; anything more is parsed
// as options.
void Application::slotActivateRequestedMessage(const QStringList &arguments, const QString &workingDirectory)
{
    if (arguments.size() == 1) {
        showMainDialogRemoteCommand();
        return;
    }
    const QString error = parseOptionsRemoteCommand(arguments, workingDirectory);
    if (!error.isEmpty()) {
        qCWarning(lcApplication).noquote() << "Refused the options of a second start:" << error;
        // Passed back to the waiting process, which prints the message and ends with 1. This
        // instance runs on unchanged.
        _dbusService->setExitValue(1);
        _dbusService->setExitMessage(optionErrorText(error));
    }
}

void Application::slotParseMessage(const QByteArray &message)
{
    const QString text = QString::fromLatin1(message);
    if (text.startsWith(QLatin1String("MSG_PARSEOPTIONS:"))) {
        // The prefix is 17 characters long and the rest is split at each bar.
        // "MSG_PARSEOPTIONS:app|--logflush" gives "app" and "--logflush", and parseOptions() skips
        // the first as the program name.
        const QString error = parseOptionsRemoteCommand(text.mid(17).split(QLatin1Char('|')));
        if (!error.isEmpty())
            qCWarning(lcApplication).noquote() << "Refused the options of a message:" << error;
    } else if (text.startsWith(QLatin1String("MSG_SHOWMAINDIALOG"))) {
        showMainDialogRemoteCommand();
    }
}

void Application::showMainDialogRemoteCommand()
{
    qCInfo(lcApplication) << "Running for" << _startedAt.elapsed() / 1000.0 << "sec";
    // With the default grace, a second start 4 seconds after this one is ignored and one after 12
    // seconds opens a window. Without an account that window is the wizard, since the main dialog
    // would have nothing to show.
    if (_startedAt.elapsed() >= showMainDialogGraceMs()) {
        if (_gui && AccountManager::instance()->accounts().isEmpty())
            _gui->slotNewAccountWizard();
        else
            showMainDialog();
    } else {
        qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session "
                                    "restore and auto start";
    }
}

// Applies a second start's options to this instance. parseOptions() writes to the members as it
// goes, so an error in the third option comes after the first two took effect; the values saved
// first are then written back. An option that can be refused and is kept in a new member needs a
// line in both places. Returns the error text, or an empty string when the options were accepted.
QString Application::parseOptionsRemoteCommand(const QStringList &options, const QString &workingDirectory)
{
    // A refused command line changes nothing here: parse into a copy first.
    const auto logFile = _logFile;
    const auto logDir = _logDir;
    const auto logExpire = _logExpire;
    const auto logFlush = _logFlush;
    const auto logDebug = _logDebug;
    const auto quitInstance = _quitInstance;
    // Reset first, so that afterwards the flag tells about this command line alone.
    _showLogWindow = false;
    const QString error = parseOptions(options, OptionSource::SecondStart, workingDirectory);
    if (!error.isEmpty()) {
        _logFile = logFile;
        _logDir = logDir;
        _logExpire = logExpire;
        _logFlush = logFlush;
        _logDebug = logDebug;
        // Left set, the next harmless second start would quit this instance.
        _quitInstance = quitInstance;
        _showLogWindow = false;
        _uriFromOptions.clear();
        // Drops set-up options that were read before the error. Otherwise they would mix with
        // those of the next second start.
        AccountSetupCommandLineManager::destroy();
        return error;
    }
    setupLogging();
    if (_quitInstance)
        quit();
    handleUriFromOptions();
    auto *accountSetup = AccountSetupCommandLineManager::instance();
    if (accountSetup->isCommandLineParsed()) {
        // The status line and the exit code belong to the second start, which waits for them;
        // this instance runs on either way.
        const quint64 reply = _dbusService->delayReply();
        const auto receiver = [this, reply](const QString &status, int exitCode) {
            _dbusService->finishDelayedReply(reply, exitCode, status + QLatin1Char('\n'));
        };
        if (!accountSetup->setupAccountFromCommandLine(receiver))
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
    }
    AccountSetupCommandLineManager::destroy();
    return {};
}

// Sync is switched on whatever the result, so that existing folders go on after a cancelled
// wizard. Only a result of 1 leads on to the connection checks, the launch at login and the tray
// popup.
void Application::slotquenmarkWizardDone(int result)
{
    FolderMan::instance()->setSyncEnabled(true);
    if (result != 1)
        return;
    // Queued, so each check starts from the event loop after the wizard's own signal handling has
    // finished.
    for (const auto &state : AccountManager::instance()->accounts())
        QMetaObject::invokeMethod(state.data(), &AccountState::slotCheckConnection, Qt::QueuedConnection);
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showTrayPopup(Systray::WindowPosition::Default);
}

// Opens the wizard when the last account is gone. The destructor cuts the connection to this slot
// first, since the shutdown removes accounts as well.
void Application::slotAccountStateRemoved()
{
    if (_gui && AccountManager::instance()->accounts().isEmpty())
        QuenmarkSetupWizard::runWizard(this, SLOT(slotquenmarkWizardDone(int)), nullptr, false);
}

void Application::slotSystemOnlineConfigurationChanged()
{
    if (auto *information = QNetworkInformation::instance())
        checkConnectionsOn(information->reachability());
}

// Takes the state as a parameter and not from the system, which lets a caller pass one in. Site
// and Online count as connected; Local, Disconnected and Unknown start no check.
void Application::checkConnectionsOn(QNetworkInformation::Reachability reachability)
{
    if (reachability != QNetworkInformation::Reachability::Site
        && reachability != QNetworkInformation::Reachability::Online)
        return;
    for (const auto &state : AccountManager::instance()->accounts())
        QMetaObject::invokeMethod(state.data(), &AccountState::slotCheckConnection, Qt::QueuedConnection);
}

void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

// Runs on aboutToQuit, while the objects are still alive. The windows close first, then the
// accounts are saved while they are still loaded, and the folders go last. The destructor unloads
// the folders again, which also covers an end without this signal.
void Application::slotCleanup()
{
    if (_gui)
        _gui->slotShutdown();
    AccountManager::instance()->save();
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
}

// Gives the path of a file below a sync folder, or nothing when the file lies elsewhere. For
// "/home/me/Cloud/a/b.txt.parvell" in "/home/me/Cloud" the result is "a/b.txt.parvell".
std::optional<QString> Application::virtualFileRelativePath(const QString &fileName, const QString &folderPath)
{
    // Resolve "..", "." and links before the containment check, so that a name like
    // "<folder>/../elsewhere/x.parvell" cannot reach outside the folder.
    QString canonical = QFileInfo(fileName).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist. cleanPath() then still removes
    // ".." and ".", but links are not followed in this case.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    QString folder = QDir::cleanPath(folderPath);
    // The closing slash makes the comparison stop at a whole name. Without it "/home/me/Cloud2/x"
    // would count as part of "/home/me/Cloud".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Equal lengths would mean the folder itself and leave an empty relative path.
    if (!canonical.startsWith(folder) || canonical.size() == folder.size())
        return std::nullopt;
    return canonical.mid(folder.size());
}

// Downloads the content behind a placeholder file and opens the result with the desktop's program
// for it. Comes from the event loop, for names on a command line and for file-open events, so the
// name may be anything and is checked again here.
void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(virtualFileSuffixC)) {
        qCWarning(lcApplication) << "Can only handle file ending in .quenmark. Unable to open"
                                 << Utility::redactedLink(filename);
        return;
    }
    Folder *folder = FolderMan::instance()->folderForPath(QFileInfo(filename).canonicalFilePath());
    // Without a folder the second part is not evaluated, so one test below covers both an unknown
    // folder and a file outside it, and "folder" is not null after it.
    const auto relativePath = folder ? virtualFileRelativePath(filename, folder->cleanPath()) : std::nullopt;
    if (!relativePath) {
        // A link of another scheme that ends in the suffix comes here too, token and all.
        qCWarning(lcApplication) << "Can't find sync folder for" << Utility::redactedLink(filename);
        return;
    }
    folder->implicitlyHydrateFile(*relativePath);

    // The hydration is a sync run of its own: once it ends the file has its plain name.
    const QString plainPath = folder->cleanPath() + QLatin1Char('/') + relativePath->chopped(virtualFileSuffixC.size());
    // The folder is the context object, so the connection disappears with it. The single-shot type
    // makes it fire for one run only; otherwise each later sync would open the file again. The
    // file is checked first because a run can also end without having fetched it.
    connect(
            folder, &Folder::syncFinished, folder,
            [plainPath] {
                if (QFileInfo(plainPath).isFile())
                    QDesktopServices::openUrl(QUrl::fromLocalFile(plainPath));
                else
                    qCWarning(lcApplication) << "The hydrated file is not there to be opened:" << plainPath;
            },
            Qt::SingleShotConnection);
}

// Handles file-open events, which macOS sends for files and links instead of passing them as
// arguments, and palette changes. Every event is then passed on to the base class, whose answer is
// returned.
bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        // A file name takes precedence. Only an event without one is read as a link and goes to
        // the same handler as a link from the command line.
        if (!openEvent->file().isEmpty()) {
            const QString file = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            // Captured by value, because the event is destroyed once this function has returned.
            // Opening waits for the next round of the event loop.
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else {
            const QUrl url = openEvent->url();
            if (url.isEmpty() || !url.isValid()) {
                const QString message = QStringLiteral("The supplied url for local file editing '%1' is invalid!")
                                                .arg(Utility::redactedLink(url.toString()));
                qCInfo(lcApplication).noquote() << message;
                exitWithOptionError(message);
            }
            qCInfo(lcApplication) << "macOS QFileOpenEvent contains custom URI scheme request:"
                                  << "scheme=" << url.scheme() << "host=" << url.host();
            handleSchemeUri(url);
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        Q_EMIT systemPaletteChanged();
    }
    // The widget layer's own handling (tool tips, close requests) must run as well.
    return QApplication::event(event);
}

// The path for a start that found a config file. It gathers what lies in the data location into
// the configuration directory, while firstRunConfigMove() looks for a directory under an old name.
void Application::setupConfigFile()
{
    setApplicationName(_theme->appNameGUI());
    setApplicationName(_theme->appName());
    // Once, as the rest of the migration: settings this version wrote had their move. The data
    // location is where the sync run logs are written, and a log moved on a later start would
    // go on in a new file there, its history split in two.
    if (!Migration::shouldTryToMigrate())
        return;
    moveConfigDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), ConfigFile().configPath());
}

// The path for a start without a config file. When there is no old directory either,
// moveConfigDirectory() returns at once and the program begins with defaults.
void Application::firstRunConfigMove()
{
    setApplicationName(_theme->appNameGUI());
    const QString oldDir
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Parvell");
    setApplicationName(_theme->appName());
    moveConfigDirectory(oldDir, ConfigFile().configPath());
}

// Removes settings that this version cannot use and records the new version, after a backup and,
// if configured, a question to the user. The constructor only logs a warning on false and goes on,
// so returning false does not stop the start.
bool Application::configVersionMigration()
{
    if (!Migration::shouldTryToMigrate()) {
        qCInfo(lcApplication) << "This is not an upgrade/downgrade/migration. Proceed to read current application "
                                 "config file.";
        Migration::setPhase(Migration::Phase::Done);
        return false;
    }
    Migration::setPhase(Migration::Phase::SetupConfigFile);
    QStringList deleteKeys;
    QStringList ignoreKeys;
    // Both calls add to the same two lists. The delete list decides below whether settings are
    // removed and how the warning is worded.
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    qCDebug(lcApplication) << "Migration is in progress:" << Migration::isInProgress();

    ConfigFile cfg;
    const bool versionChanged = Migration::versionChanged();
    if (versionChanged) {
        qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
        cfg.cleanUpdaterConfiguration();
    }
    // The same version with nothing to delete needs no backup and no question. A changed version
    // goes on even with an empty list, because the version strings at the end have to be updated.
    if (!versionChanged && deleteKeys.isEmpty())
        return true;

    cfg.applyMigrationDefaults();
    // The backup is made before the question and before the first key is removed, so the text
    // shown can name files that already exist.
    const QStringList backupFiles = cfg.backupConfigFiles();
    if (cfg.showConfigBackupWarning() && !backupFiles.isEmpty()) {
        // The paths go into markup: escaped, so that they show as the characters they are, and
        // shortened, so that a long one is not cut off at the box's edge.
        QStringList shownFiles;
        for (const QString &file : backupFiles)
            shownFiles.append(Utility::escape(Utility::shortenedName(file, nullptr)));
        QMessageBox box(
                QMessageBox::Warning, QStringLiteral("Parvell"),
                tr("Some settings were configured in %1 versions of this client and use features that are not "
                   "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
                   "current configuration file was already backed up to <i>%3</i>.")
                        .arg(Migration::isDowngrade() ? tr("newer", "newer software version")
                                                      : tr("older", "older software version"),
                             deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting"),
                             shownFiles.join(QStringLiteral("<br>"))),
                QMessageBox::NoButton);
        box.addButton(tr("Quit"), QMessageBox::AcceptRole);
        auto *continueButton = box.addButton(tr("Continue"), QMessageBox::DestructiveRole);
        box.exec();
        // Anything but Continue counts as Quit. No key is deleted and the version strings are not
        // updated on this way out. The timer acts when the event loop starts, so the rest of the
        // constructor still runs.
        if (box.clickedButton() != continueButton) {
            QTimer::singleShot(0, this, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        // The settings object is opened inside a group, and leaving the group brings it to the top
        // level. The keys in the list are full paths and would not be found inside "foo".
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const auto &key : std::as_const(deleteKeys)) {
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
            settings->remove(key);
        }
    }
    // The order matters: the stored version becomes the previous one before it is overwritten with
    // the current version.
    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    cfg.setClientVersionString(_theme->version());
    return true;
}

// Runs at the start and again after each accepted second start, so options such as --logdebug can
// be switched on in a running client. Every setting is worked out afresh from the options kept in
// the members and the configuration.
void Application::setupLogging()
{
    auto *logger = Logger::instance();
    ConfigFile cfg;
    // Opening the file again would empty it: a second start must not wipe this instance's log.
    const bool sameFile = !_logFile.isEmpty() && _logFile != QLatin1String("-") && !logger->logFile().isEmpty()
            && QFileInfo(_logFile).absoluteFilePath() == QFileInfo(logger->logFile()).absoluteFilePath();
    if (!sameFile)
        logger->setLogFile(_logFile);
    // The directory is only set without a log file, which is how --logfile takes precedence over
    // --logdir. The configured directory is the last choice.
    if (_logFile.isEmpty())
        logger->setLogDir(_logDir.isEmpty() ? cfg.logDir() : _logDir);
    // Zero or less means "not given" and selects the configured value. The flags below work
    // differently: an option can switch them on, but it cannot switch off what the configuration
    // has on.
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    // Checked after the file and the directory were set, so the temporary folder is used only when
    // neither led to a log file.
    if (!logger->isLoggingToFile() && cfg.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    logger->enterNextLogFile(QStringLiteral("brackwind.log"), Logger::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);

    qCInfo(lcApplication).noquote() << QStringLiteral("##################") << _theme->appName()
                                    << "locale:" << QLocale::system().name()
                                    << "ui_lang:" << property("ui_lang").toString() << "version:" << _theme->version()
                                    << "os:" << Utility::platformName() << "platform:" << platformName();
    // The app password and a link's token may be on the command line; they must not reach the log.
    qCInfo(lcApplication) << "Arguments:" << Utility::redactedCommandLine(arguments());
}

// Looks beside the program first, so a build tree uses its own catalogs, then inside a mounted
// AppImage, whose runtime sets the variable, and at last in the system's directory. The result may
// not exist; setupTranslations() checks that.
QString Application::applicationTrPath()
{
    const QString buildPath = applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QFileInfo(buildPath).isDir()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return buildPath;
    }
    if (qEnvironmentVariableIsSet("APPIMAGE"))
        return applicationDirPath() + QStringLiteral("/../share/Parvell/i18n/");
    return QStringLiteral("/usr/share/Parvell/i18n/");
}

QString Application::configuredLanguage() const
{
    const QString language = ConfigFile().language();
    // This product enforces no locale of its own.
    return language;
}

// Loads up to three catalogs, for the client, Qt and QtKeychain, and stores the language in the
// "ui_lang" property. A missing folder leaves the texts untranslated and the property unset.
void Application::setupTranslations()
{
    const QString trPath = applicationTrPath();
    if (!QFileInfo(trPath).isDir()) {
        qCWarning(lcApplication).noquote()
                << trPath << "folder containing translations is missing. Impossible to load translations";
        return;
    }
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    qCInfo(lcApplication) << "System UI languages are:" << uiLanguages;

    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);

    QString language = configuredLanguage();
    const auto tryLoad = [&](const QString &tag) {
        const QString name = QStringLiteral("client_") + tag;
        qCDebug(lcApplication) << "trying to load" << tag << "in" << name << "from" << trPath;
        return translator->load(name, trPath);
    };
    if (language.isEmpty()) {
        // Takes the first system language that has a catalog. Tags come as "de-DE" while the files
        // use underscores, so this becomes "client_de_DE"; load() also tries shorter names such as
        // "client_de" by itself. The loop variable is a copy because it is changed.
        for (QString tag : uiLanguages) {
            tag.replace(QLatin1Char('-'), QLatin1Char('_'));
            if (tryLoad(tag)) {
                language = tag;
                break;
            }
        }
    } else {
        tryLoad(language);
    }
    qCInfo(lcApplication) << "selected application language:" << language;

    // English needs no client catalog, as the texts in the source are English already. The Qt and
    // QtKeychain catalogs are still looked for in that case.
    if (!translator->isEmpty() || language.startsWith(QLatin1String("en"))) {
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);
        const QString qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // Tries four places and stops at the first that loads: the complete Qt catalog before the
        // smaller "qtbase_" one, and Qt's own directory before the client's for each.
        if (!qtTranslator->load(QStringLiteral("qt_") + language, qtTrPath)
            && !qtTranslator->load(QStringLiteral("qt_") + language, trPath)
            && !qtTranslator->load(QStringLiteral("qtbase_") + language, qtTrPath)
            && !qtTranslator->load(QStringLiteral("qtbase_") + language, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog"
                                   << QStringLiteral("qtbase_") + language;
        }
        const QString keychainName = QStringLiteral("qtkeychain_") + language;
        if (!qtkeychainTranslator->load(keychainName, qtTrPath) && !qtkeychainTranslator->load(keychainName, trPath))
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << keychainName;
        // Empty translators are deleted, since installing them would have no use. The others
        // belong to the application as their parent and must stay alive while they are installed.
        for (auto *t : {translator, qtTranslator, qtkeychainTranslator}) {
            if (t->isEmpty())
                delete t;
            else
                installTranslator(t);
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
        delete translator;
        delete qtTranslator;
        delete qtkeychainTranslator;
    }
    // Only set when no catalog was accepted above. Readers of the property then find "C" instead
    // of an invalid value.
    if (!property("ui_lang").isValid())
        setProperty("ui_lang", QStringLiteral("C"));
}

} // namespace HKV
