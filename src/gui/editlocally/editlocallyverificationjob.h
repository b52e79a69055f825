#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace HKV {

// Checks an edit-locally request's token and path, then lets the server confirm the request.
// The request waits until the account is connected: sent before its credentials are read, it
// would go without them. An account not connected yet, or in a passing error, gets one more
// connection check. Emits exactly one of error(), accountUnavailable() or finished(), as
// its last action.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
                               QObject *parent = nullptr);

    static bool isTokenValid(const QString &token);
    static bool isRelPathValid(const QString &relPath);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    // The account did not connect; the text says why, for the user.
    void accountUnavailable(const QString &informativeText);

public Q_SLOTS:
    void start();
    void responseReceived(int statusCode);

private:
    static bool endsByACheck(HKV::AccountState::State state);
    void accountStateChanged(bool removed);
    void reportUnavailable(bool removed);
    void sendRequest();

    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
    bool _waitsForAccount = false;
};

} // namespace HKV
