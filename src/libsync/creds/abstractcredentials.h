#pragma once

#include "parvellsynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace HKV {

class AbstractNetworkJob;
class Account;

PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCredentials)

// How an account's requests are authenticated, where the secret is kept and how fresh
// credentials are obtained. Owned by its account.
class PARVELLSYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    // Binds the credentials to their account; only once.
    virtual void setAccount(Account *account);

    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager without parent that authenticates the account's requests.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    // Always ends with fetched(), possibly before returning.
    virtual void fetchFromKeychain(const QString &appName = {}) = 0;
    // Always ends with asked().
    virtual void askFromUser() = 0;
    // False when the reply shows that the server refused the credentials. A request that went
    // without them (see sentCredentials) cannot show that.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    // Forgets the secret so that it is obtained again.
    virtual void invalidateToken() = 0;
    // Forgets every secret, for signing out.
    virtual void forgetSensitiveData() = 0;
    // True when the credentials took over the failed job and sent it again.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    // The keychain key of a per-account entry; empty (after a warning) when url or user is
    // empty, which tells the caller not to touch the keychain.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId);
    // Whether the reply's request carried credentials, an Authorization header.
    static bool sentCredentials(const QNetworkReply *reply);

    Account *account() const { return _account; }

Q_SIGNALS:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
};

} // namespace HKV
