#pragma once

#include "syncfwd.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace HKV {

class AccountState;

// Asks the server, once the account's credentials were refused, whether an administrator
// ordered this device to wipe the account; if so removes the account's sync folders and the
// account and then confirms the wipe to the server. One per account, made by its account state.
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

    // The account state is going: the object stays until a confirmation in flight is answered.
    void release();

Q_SIGNALS:
    // The server ordered the wipe; the folder manager removes the account's folders.
    void authorized(HKV::AccountState *accountState);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);
    void slotCheckJob();
    void slotWipeDone(HKV::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    QNetworkReply *post(const QString &path);

    AccountPtr _account;
    QString _appPassword;
    QNetworkAccessManager _networkManager;
    QPointer<QNetworkReply> _checkJob;
    QPointer<QNetworkReply> _notifyServerSuccessJob;
    bool _released = false;
    bool _confirmationSent = false;
};

} // namespace HKV
