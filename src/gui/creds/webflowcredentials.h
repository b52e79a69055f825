#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace HKV {

class BrowserReAuthWindow;
class WebFlowCredentials;

namespace KeychainChunk {
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

// Puts the app password on the account's requests, and the client certificate with its chain
// on every request when one is set.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

// A login name with the app password the browser login flow gave for it, optionally with a
// TLS client certificate, its key and the intermediate certificates sent along with it. The
// login name lives in the account's settings, everything else in the system keychain.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    // At most this many intermediate certificates are kept in the keychain.
    static constexpr int maxClientCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password,
                       const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
                       const QList<QSslCertificate> &caCertificates = {});

    void setAccount(Account *account) override;
    QString authType() const override { return QStringLiteral("webflow"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }
    QSslKey clientSslKey() const { return _clientSslKey; }
    QList<QSslCertificate> clientSslCaCertificates() const { return _clientSslCaCertificates; }
    // Why the last persist() could not store the password in the keychain; empty once it did.
    QString persistError() const { return _persistError; }

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass);
    void slotAskFromUserCancelled();
    void slotReadClientCertPEMJobDone(HKV::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(HKV::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(HKV::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *job);
    void slotWriteClientCertPEMJobDone(HKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(HKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(HKV::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *job);

private:
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void writeSingleClientCaCertPEM();
    void writePassword();
    void removeKeychainEntries(bool oldEntries);
    KeychainChunk::ReadJob *createReadJob(const QString &suffix);
    // The password entry, under the old form without account id while migrating.
    QString passwordKey() const;

    QList<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    QString _keychainAppName;
    QString _persistError;
    QPointer<BrowserReAuthWindow> _askDialog;
};

} // namespace HKV
