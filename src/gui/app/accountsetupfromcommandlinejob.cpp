/*
 * Sets up an account and its sync folder without a wizard, as a chain of asynchronous steps.
 * handleAccountSetupFromCommandLine() checks the input; with an app password the server is then
 * asked for the user name and probed with a PROPFIND, without one both requests are skipped. The
 * account is added next, the job waits for the keychain, and setupLocalSyncFolder() creates the
 * folder. Each end of the chain goes through printAccountSetupFromCommandLineStatusAndExit(),
 * which reports once and schedules the job's deletion. A step that fails after the account was
 * added has to remove it again.
 */
#include "accountsetupfromcommandlinejob.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "desktopintegration.h"
#include "filesystembase.h"
#include "folderdefinition.h"
#include "foldermaninterface.h"
#include "jsonapijob.h"
#include "plugin.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "webflowcredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "brackwind.gui.accountsetupcommandlinejob", QtInfoMsg)

namespace {
// In milliseconds; the failure text divides by 1000 and so says 30 seconds.
constexpr int keychainWaitMs = 30000;
}

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId,
                                                               const QUrl &serverUrl, const QString &localDirPath,
                                                               bool isVfsEnabled, const QString &remoteDirPath,
                                                               QObject *parent)
    : QObject(parent)
    , _appPassword(appPassword)
    , _userId(userId)
    , _serverUrl(serverUrl)
    , _localDirPath(localDirPath)
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(remoteDirPath)
{ }

// Returns false when the input was refused, with the status already reported. True only says that
// the set-up has begun: a later step can still fail and reports that itself.
bool AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    const auto fail = [this](const QString &status) {
        printAccountSetupFromCommandLineStatusAndExit(status, true);
        return false;
    };

    // The lookup key joins user ID and host, as in "alice@host". The port and path of the server
    // URL are not part of it.
    if (AccountManager::instance()->accountFromUserId(QStringLiteral("%1@%2").arg(_userId, _serverUrl.host())))
        return fail(QStringLiteral("Account %1 already exists!").arg(_userId));

    // Has to come before the folder check below, so that a chosen default is tested like a path
    // the user gave.
    if (_localDirPath.isEmpty())
        _localDirPath = defaultLocalFolderPath();
    if (_localDirPath.isEmpty())
        return fail(QStringLiteral("Could not determine a local folder to sync into. Please pass one with "
                                   "--localdirpath."));

    const QDir localDir(_localDirPath);
    // A folder that does not exist yet passes and is created in setupLocalSyncFolder().
    // QDir::System makes special files and broken links count as content too.
    if (localDir.exists() && !localDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        return fail(QStringLiteral("Local folder %1 already exists and is non-empty!")
                            .arg(QDir::toNativeSeparators(_localDirPath)));
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);

    // Without a password there is nothing to sign in with, so the server is not asked: the given
    // user ID serves as the DAV user, and the account is added unverified.
    if (_appPassword.isEmpty()) {
        _account->setDavUser(_userId);
        accountSetupFromCommandLinePropfindHandleSuccess();
    } else {
        fetchUserName();
    }
    return true;
}

// Takes the configured override if there is one, else the theme's folder name, and lets the folder
// manager turn that into a free path. An empty result means that the theme names no folder either;
// the caller reports it.
QString AccountSetupFromCommandLineJob::defaultLocalFolderPath() const
{
    const QString overrideDir
            = ConfigFile().overrideLocalDirForNewAccount(AccountManager::instance()->accounts().isEmpty());
    QString base = overrideDir;
    if (base.isEmpty()) {
        base = Theme::instance()->defaultClientFolder();
        if (base.isEmpty())
            return {};
        // A relative name such as "Files" is placed below the home directory; an absolute one is
        // used as it is.
        if (QDir::isRelativePath(base))
            base = QDir::homePath() + QLatin1Char('/') + base;
    }
    // A copy that carries the user name, so the search for a free path knows the account as well
    // as the server. _serverUrl itself stays without it.
    QUrl url = _serverUrl;
    url.setUserName(_userId);
    // Without a folder manager no folder can exist yet that the base could collide with.
    auto *folderMan = FolderManInterface::instance();
    return folderMan ? folderMan->findFreeLocalFolderPath(base, url, !overrideDir.isEmpty()) : base;
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        // The deletion is only scheduled, so job->reply() can still be read for the failure text
        // below.
        job->deleteLater();
        // This path is the v1 OCS interface, whose success code is 100; the v2 interface answers
        // 200. Changing the path means changing this number too.
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(userNameFailureText(job->reply()), true);
            return;
        }
        const QJsonObject data
                = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        // The server's own id is used here, which can differ from the name the user signs in with.
        // It must be set before the PROPFIND, which is sent for this account.
        _account->setDavUser(data.value(QLatin1String("id")).toString());
        _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

// Goes from the specific causes to the general one, so a new case belongs above the test for any
// other error. A null reply counts as no error with status 0 and ends at the last text.
QString AccountSetupFromCommandLineJob::userNameFailureText(QNetworkReply *reply) const
{
    // User info in the URL is dropped, so a password written there does not reach the terminal or
    // the log.
    const QString server = _serverUrl.toString(QUrl::RemoveUserInfo);
    const auto error = reply ? reply->error() : QNetworkReply::NoError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (error == QNetworkReply::AuthenticationRequiredError || httpStatus == 401) {
        return QStringLiteral("Could not fetch username: %1 did not accept the user ID %2 with this app password.")
                .arg(server, _userId);
    }
    if (error == QNetworkReply::ConnectionRefusedError)
        return QStringLiteral("Could not fetch username: the connection to %1 was refused.").arg(server);
    if (error == QNetworkReply::SslHandshakeFailedError) {
        // reply cannot be null here or at the next errorString(): a null one was given NoError
        // above and matches neither test.
        return QStringLiteral("Could not fetch username: the certificate of %1 is not trusted (%2).")
                .arg(server, reply->errorString());
    }
    if (error != QNetworkReply::NoError)
        return QStringLiteral("Could not fetch username: %1").arg(reply->errorString());
    // Reached when the transfer itself went well but the OCS status was not 100.
    return QStringLiteral("Could not fetch username.");
}

// Probes the account's root with the new credentials before anything is saved. It runs again after
// each accepted redirect, with a new job for the changed account URL.
void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect would take the credentials along: it is judged below instead.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this,
            &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this,
            &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

// Decides whether a failed probe is a move to follow, a missing root that is acceptable, or a real
// error. It finds the job through sender(), so it works only as a slot of the PropfindJob.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job || !job->reply()) {
        printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"),
                true);
        return;
    }
    QNetworkReply *reply = job->reply();

    QString errorMessage;
    const QUrl redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirect.isEmpty()) {
        // The Location header may hold a relative address; resolving it against the request's URL
        // gives the full target that the checks below need.
        const QUrl target = reply->url().resolved(redirect);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << target.toString();
        // The WebDAV path with one leading slash, whatever the account's form of it.
        const QString davEnding = QLatin1Char('/') + Utility::noLeadingSlashPath(_account->davPath());
        // The target must still end in the DAV path, as only then can the new account URL be
        // derived by cutting that ending off. The redirect counter comes last in the condition, so
        // a target refused by an earlier test does not use up an attempt.
        const QString targetPath = target.path();
        // The credentials go wherever the account URL points: only a move within the host,
        // and never from https to http, is followed, and not for ever.
        if (targetPath.endsWith(davEnding) && ConnectionValidator::isAcceptableMove(_account->url(), target)
            && ++_redirectCount <= AbstractNetworkJob::maxRedirects()) {
            QUrl newUrl = target;
            // With the DAV path "dav/alice" the ending is "/dav/alice", 10 characters long; a
            // target path "/cloud/dav/alice" becomes "/cloud".
            newUrl.setPath(targetPath.chopped(davEnding.size()));
            // A query belongs to the redirected request and must not become part of the account's
            // URL.
            newUrl.setQuery(QString());
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << newUrl.toString();
            _account->setUrl(newUrl);
            checkLastModifiedWithPropfind();
            // No status here, since the repeated probe reports the result.
            return;
        }
        // The target is text from the server and is escaped before it goes into the message.
        errorMessage = QStringLiteral("The authenticated request to the server was redirected to \"%1\". The URL is "
                                      "bad, the server is misconfigured.")
                               .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // The root exists as far as the client is concerned.
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // The credentials judge whether the reply means that they were refused. Other errors take
        // the explanation from the reply's body.
        if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
            errorMessage = QStringLiteral("Access forbidden by server. To verify that you have proper access, "
                                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                                   .arg(Utility::escape(_account->url().toString()));
        } else {
            errorMessage = job->errorStringParsingBody();
        }
    } else {
        // Neither a redirect nor a network error, yet the job failed: the answer was not usable.
        errorMessage = QStringLiteral("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 setup from command line failed with "
                                                                 "error: %2.")
                                                          .arg(_account->displayName(), errorMessage),
                                                  true);
}

// Reached from a good probe, from a probe that found no root, and directly when there is no
// password. From here on the account is known to the AccountManager.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountState *accountState = AccountManager::instance()->addAccount(_account);
    // Must run before save(): it connects to credentialsPersisted, and a signal sent while saving
    // would otherwise be missed and end in the timeout.
    waitForKeychainThenSetupFolder(accountState);
    AccountManager::instance()->save(true);
}

// Waits for whichever comes first, the signal that the credentials were written or the timeout.
// The timer also serves as the flag for "not decided yet", so only one of the two goes on.
void AccountSetupFromCommandLineJob::waitForKeychainThenSetupFolder(AccountState *accountState)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The account can be removed during the wait; the guarded pointer lets the lambdas notice
    // that.
    const QPointer<AccountState> state = accountState;
    const auto proceed = [this, state] {
        if (state)
            setupLocalSyncFolder(state);
        else
            printAccountSetupFromCommandLineStatusAndExit(
                    QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                            .arg(_account->displayName()),
                    true);
    };
    // An account whose app password is not in the keychain would run signed out and sync
    // nothing: the set-up fails and takes the account away again.
    const auto failKeychain = [this, state](const QString &reason) {
        if (state)
            AccountManager::instance()->removeAccountState(state);
        // Set before the report, which reads it to choose the exit code.
        _failureExitCode = keychainFailureExitCode;
        printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line failed: the app password could not be stored in "
                               "the keychain (%2). An unlocked keyring of a Secret Service is needed; without a "
                               "desktop session, see the README.")
                        .arg(_account->displayName(), reason),
                true);
    };
    // Decides how strict the wait is: a given password must reach the keychain, while without one
    // there is nothing to lose and the set-up goes on.
    const bool passwordGiven = !_appPassword.isEmpty();
    const QPointer<WebFlowCredentials> credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());
    connect(_account->credentials(), &AbstractCredentials::credentialsPersisted, this,
            [timer, proceed, failKeychain, passwordGiven, credentials] {
                // Ignores a signal that arrives after the timeout or a second time. A single-shot
                // timer is already inactive when it fires, so this covers both.
                if (!timer->isActive())
                    return;
                timer->stop();
                // If the credentials are gone or of another type no error can be read, and the
                // set-up proceeds.
                if (passwordGiven && credentials && !credentials->persistError().isEmpty())
                    failKeychain(credentials->persistError());
                else
                    proceed();
            });
    connect(timer, &QTimer::timeout, this, [proceed, failKeychain, passwordGiven] {
        if (passwordGiven) {
            failKeychain(QStringLiteral("no answer within %1 seconds").arg(keychainWaitMs / 1000));
            return;
        }
        qCWarning(lcAccountSetupCommandLineJob)
                << "Timed out waiting for the credentials to be written to the keychain,"
                << "the account may have to be authenticated again";
        proceed();
    });
    // Started after both connections are made.
    timer->start(keychainWaitMs);
}

// Creates the local directory if needed, then the sync folder on top of it. The account has been
// added by now, so the local fail() removes it before reporting.
void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    const auto fail = [this, accountState](const QString &status) {
        AccountManager::instance()->removeAccountState(accountState);
        printAccountSetupFromCommandLineStatusAndExit(status, true);
    };

    if (!QDir(_localDirPath).exists()) {
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        // mkpath() also creates missing parent directories.
        if (!QDir().mkpath(_localDirPath)) {
            fail(QStringLiteral("Folder creation failed. Could not create local folder %1")
                         .arg(QDir::toNativeSeparators(_localDirPath)));
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    Utility::setupFavLink(_localDirPath);

    auto *folderMan = FolderManInterface::instance();
    FolderDefinition definition;
    definition.localPath = _localDirPath;
    // Brings the path to one leading slash and none at the end: "Docs/" becomes "/Docs/" and then
    // "/Docs". No remote path means the server's root.
    definition.targetPath = Utility::noTrailingSlashPath(
            QLatin1Char('/')
            + Utility::noLeadingSlashPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath));
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan && folderMan->ignoreHiddenFiles();
    // Only a proposal: with three folders it is "3". The name that counts is the one
    // createFolder() returns.
    definition.alias = QString::number(folderMan ? folderMan->folderCount() : 0);

    if (folderMan)
        folderMan->setSyncEnabled(false);
    // The count names a taken alias when an earlier folder went: the folder made may have another.
    const QString alias = folderMan ? folderMan->createFolder(accountState, definition) : QString();
    // Also covers a missing folder manager, whose alias is empty, so folderMan can be used without
    // a test below this point.
    if (alias.isEmpty()) {
        fail(QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                     .arg(_account->displayName()));
        return;
    }
    // alias, not definition.alias, has to be used here and for the journal, as the two can differ.
    // With virtual files the root starts online-only, so contents are not fetched up front.
    if (definition.virtualFilesMode != Vfs::Off)
        folderMan->setRootPinState(alias, PinState::OnlineOnly);
    // The entry "/" covers the whole tree, so no subfolder is left out of the selection.
    if (auto *journal = folderMan->journalDb(alias))
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});

    qCInfo(lcAccountSetupCommandLineJob).noquote()
            << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
    printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

// Logs the status, then either passes it to the receiver and lets the process run on, or prints it
// and ends the process.
void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status,
                                                                                   bool isFailure)
{
    // One status per job, whatever path reaches here.
    if (_reported)
        return;
    // Set before the receiver is called, so a report made from within that call is ignored as
    // well.
    _reported = true;
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob).noquote() << status;
    else
        qCInfo(lcAccountSetupCommandLineJob).noquote() << status;

    // Success is 0. A failure uses _failureExitCode, which the keychain step replaces with its own
    // code so that a script can tell the two apart.
    const int exitCode = isFailure ? _failureExitCode : 0;
    if (_statusReceiver) {
        _statusReceiver(status, exitCode);
        deleteLater();
        return;
    }
    const QByteArray line = (status + QLatin1Char('\n')).toUtf8();
    // Failures go to stderr, so a script reading stdout sees only the success line.
    std::FILE *stream = isFailure ? stderr : stdout;
    std::fwrite(line.constData(), 1, line.size(), stream);
    // Pushes the line out now, not whenever the buffer is next emptied, as the process is about to
    // end.
    std::fflush(stream);
    // An early refusal can get here before the event loop runs, and exit() or quit() would then
    // have no effect. The zero timer delays the call until the loop is running.
    QTimer::singleShot(0, this, [this, exitCode] {
        deleteLater();
        if (exitCode != 0)
            QCoreApplication::exit(exitCode);
        else
            QCoreApplication::quit();
    });
}

} // namespace HKV
