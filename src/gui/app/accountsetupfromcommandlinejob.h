#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace HKV {

class AccountState;

// Creates one account and its sync folder from the command line: checks the app password
// against the server, adds and saves the account, makes the local folder and the sync folder,
// prints one status line and ends the program with 0, or with 1 (2 when the keychain could not
// store the app password). Deletes itself when done.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    static constexpr int failureExitCode = 1;
    static constexpr int keychainFailureExitCode = 2;

    // Receives the status line in place of the standard streams and the program's exit code
    // (0 for success), for a set-up that a second start handed to a running instance.
    using StatusReceiver = std::function<void(const QString &status, int exitCode)>;

    AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId, const QUrl &serverUrl,
                                   const QString &localDirPath = {}, bool isVfsEnabled = false,
                                   const QString &remoteDirPath = QStringLiteral("/"), QObject *parent = nullptr);

    void setStatusReceiver(StatusReceiver receiver) { _statusReceiver = std::move(receiver); }

    // The folder to use when none was given; empty when there is none.
    QString defaultLocalFolderPath() const;

public Q_SLOTS:
    // False when it failed before reaching the server.
    bool handleAccountSetupFromCommandLine();
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(HKV::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    // Why the user request failed, in words that tell a wrong password from a network fault.
    QString userNameFailureText(QNetworkReply *reply) const;
    // Waits for the keychain to confirm the app password, then makes the folder.
    void waitForKeychainThenSetupFolder(AccountState *accountState);
    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled;
    QString _remoteDirPath;
    AccountPtr _account;
    StatusReceiver _statusReceiver;
    int _redirectCount = 0;
    bool _reported = false;
    // What a failure reported next ends the program with.
    int _failureExitCode = failureExitCode;
};

} // namespace HKV
