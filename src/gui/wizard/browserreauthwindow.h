#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QString>

namespace HKV {

// The window in which the user logs in again in the browser after the server refused the
// account's app password. It reports the new login once with credentialsReady() or cancelled(),
// then closes and deletes itself. Without a window to show (no re-login window in this build),
// show() reports cancelled().
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    explicit BrowserReAuthWindow(const AccountPtr &account, QObject *parent = nullptr);

    QString infoText() const { return _infoText; }
    void setInfoText(const QString &text);

public Q_SLOTS:
    // Brings the window to the front and starts the login flow.
    void show();

Q_SIGNALS:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    // Weak: the window belongs to the account's credentials.
    QWeakPointer<Account> _account;
    QString _infoText;
    bool _ended = false;
};

} // namespace HKV
