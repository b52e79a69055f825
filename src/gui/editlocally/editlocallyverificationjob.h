#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace HKV {

// Checks an edit-locally request's token and path, then lets the server confirm the request.
// Emits exactly one of error() or finished(), as its last action.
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

public Q_SLOTS:
    void start();
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace HKV
