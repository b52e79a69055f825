#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace HKV {

class HttpCredentials;

// Whether a request to target goes to the account's own server (same host and port, no
// downgrade from https): only those may carry the account's secrets.
PARVELLSYNC_EXPORT bool isAccountServer(const Account *account, const QUrl &target);

// Puts the client certificate on every request of the account, and the Authorization header on
// those that go to the account's own server.
class PARVELLSYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
public:
    HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const HttpCredentials> _credentials;
};

// User name and password for basic authentication, optionally with a TLS client certificate.
// The user name and a PKCS#12 bundle live in the account's settings; the password, the
// certificate and key (PEM) and the bundle's password live in the system keychain.
class PARVELLSYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // A request with this attribute set to true gets no Authorization header.
    static constexpr QNetworkRequest::Attribute SkipCredentialsAttribute = QNetworkRequest::User;

    HttpCredentials();
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = {},
                    const QByteArray &clientCertPassword = {});

    void setAccount(Account *account) override;
    QString authType() const override { return QStringLiteral("http"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = {}) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    virtual bool sslIsTrusted() { return false; }

    QString fetchUser();
    QString previousPassword() const { return _previousPassword; }
    // Error text of the last failed password read; empty when the entry did not exist.
    QString fetchErrorString() const { return _fetchErrorString; }
    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotReadClientCertPasswordJobDone(QKeychain::Job *job);
    void slotReadClientCertPEMJobDone(QKeychain::Job *job);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *job);
    void slotWriteClientCertPasswordJobDone(QKeychain::Job *job);
    void slotWriteClientCertPEMJobDone(QKeychain::Job *job);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *job);

protected:
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();
    bool keychainUnavailableRetryLater(QKeychain::Job *job);
    bool unpackClientCertBundle();
    // Key of an entry named after the user; migration reads address the layout without id.
    QString entryKey(const QString &suffix, bool withAccountId) const;
    void startRead(const QString &suffix, void (HttpCredentials::*done)(QKeychain::Job *));
    void startWrite(const QString &suffix, const QByteArray &data, bool asText,
                    void (HttpCredentials::*done)(QKeychain::Job *));
    void startDelete(const QString &key);

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    // The bundle's other certificates: the chain up to the authority the server trusts.
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _keychainMigration = false;
    bool _retryOnKeyChainError = true;
    // Write chains of persist() that have not ended; failures count over all of them.
    int _runningWriteChains = 0;
    bool _keychainWriteFailed = false;
    // Entries read from the older layout, deleted once the write chains have ended well.
    bool _migrationPending = false;
};

} // namespace HKV
