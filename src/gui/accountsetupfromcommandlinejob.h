#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace HKV {

class AccountState;

// Creates one account and its sync folder from the command line: checks the app password
// against the server, adds and saves the account, makes the local folder and the sync folder,
// prints one status line and ends the program with 0 or 1. Deletes itself when done.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    // Receives the status line in place of the standard streams and the program's end, for a
    // set-up that a second start handed to a running instance.
    using StatusReceiver = std::function<void(const QString &status, bool isFailure)>;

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
};

} // namespace HKV
