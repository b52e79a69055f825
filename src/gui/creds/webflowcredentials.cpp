/*
 * Keeps an account's user name, app password and optional client certificate, supplies them to
 * network requests and moves them to and from the keychain. Reading and writing are chains of
 * asynchronous jobs in the same order: certificate, private key, CA certificates slot by slot, and
 * the password last. Each finished handler starts the next job, and fetched() or
 * credentialsPersisted() ends the chain. The user name is kept in the account's settings and must
 * be known first, because the keychain keys are built from it. A new login goes through a single
 * BrowserReAuthWindow and ends with asked().
 */
#include "webflowcredentials.h"

#include "account.h"
#include "browserreauthwindow.h"
#include "httpcredentials.h"
#include "httplogger.h"
#include "keychainchunk.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "brackwind.sync.credentials.webflow", QtInfoMsg)

namespace {
const QString userC = QStringLiteral("user");
// These suffixes follow the user name in a keychain key, and CA certificates add their slot
// number: for the user anna the first one is "anna_clientCaCertificatePEM0".
const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
const QString clientCaCertificatePEMC = QStringLiteral("_clientCaCertificatePEM");

// The key is stored without pass phrase; older entries may hold any of the three kinds.
QSslKey parsePrivateKey(const QByteArray &pem)
{
    for (const auto algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, QByteArray());
        // A key parsed with the wrong algorithm comes out null, so the first result that is not
        // null settles the kind.
        if (!key.isNull())
            return key;
    }
    return {};
}
} // namespace

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{ }

// Prepares a copy of each request before the base class sends it. The app password is added up
// front, without waiting for a challenge; slotAuthentication() handles a challenge that comes
// nevertheless.
QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                              QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    const bool toAccountServer = _credentials && isAccountServer(_credentials->account(), req.url());
    // A request can opt out through the attribute. An empty password means that nothing has been
    // read yet or that it was forgotten, and then no header is sent either.
    if (!req.attribute(HttpCredentials::SkipCredentialsAttribute).toBool() && _credentials
        && !_credentials->_password.isEmpty()) {
        // Links the server hands out may name any host; the app password goes to its own only.
        if (toAccountServer) {
            // For the user anna with the password pw, "anna:pw" gives the header value "Basic
            // YW5uYTpwdw==".
            const QByteArray userInfo = _credentials->_user.toUtf8() + ':' + _credentials->_password.toUtf8();
            req.setRawHeader("Authorization", QByteArrayLiteral("Basic ") + userInfo.toBase64());
        } else {
            qCWarning(lcWebFlowCredentials) << "Not sending the app password to another server:"
                                            << req.url().toString(QUrl::RemoveUserInfo | QUrl::RemovePath
                                                                  | QUrl::RemoveQuery | QUrl::RemoveFragment);
        }
    }
    // Manual control keeps the cookie jar out of the request in both directions: the account's
    // session cookies are not sent to another host, and that host's cookies are not stored among
    // them.
    if (!toAccountServer) {
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    // Certificate and key work only as a pair, so with one of them missing the TLS configuration
    // stays as it was.
    if (_credentials && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
        // The extra certificates are the intermediates between the client certificate and the
        // authority the server trusts: they are sent with it, and are no trust anchors of ours.
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        // The chain must begin with the client's own certificate, followed by its intermediates.
        sslConfiguration.setLocalCertificateChain(QList<QSslCertificate>{_credentials->_clientSslCertificate}
                                                  + _credentials->_clientSslCaCertificates);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

WebFlowCredentials::WebFlowCredentials() = default;

// For credentials fresh from a login: being ready from the start, they answer fetchFromKeychain()
// without reading, and persist() will write them.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
                                       const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{ }

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    // A user given to the constructor wins over the stored one, which may not have been written
    // yet. The base call comes first because _account is needed here.
    if (_user.isEmpty())
        _user = _account->credentialSetting(userC).toString();
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *qnam = new WebFlowCredentialsAccessManager(this);
    // Both signals cover all replies of this manager: one answers challenges, the other notes that
    // the credentials have worked.
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _keychainAppName = appName;
    _user = _account->credentialSetting(userC).toString();
    // The password is already in memory, so fetched() is emitted before this call returns. Callers
    // must connect to it beforehand.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

void WebFlowCredentials::askFromUser()
{
    // One window at a time: asking again brings the open one to the front, and its outcome answers
    // both requests.
    if (_askDialog) {
        _askDialog->show();
        return;
    }
    _askDialog = new BrowserReAuthWindow(_account->sharedFromThis(), this);
    _askDialog->setInfoText(tr("You have been logged out of your account %1 at %2. Please login again.")
                                    .arg(_account->prettyName(), _account->url().toDisplayString()));
    connect(_askDialog, &BrowserReAuthWindow::credentialsReady, this,
            &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_askDialog, &BrowserReAuthWindow::cancelled, this, &WebFlowCredentials::slotAskFromUserCancelled);
    _askDialog->show();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass)
{
    // Only the current window counts; a late signal from an earlier one is ignored. The pointer is
    // cleared first because the window deletes itself after this signal, and the next
    // askFromUser() must create a new one.
    if (!_askDialog || sender() != _askDialog)
        return;
    _askDialog.clear();
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    // The state is complete before persist() runs, which would skip the keychain while _ready is
    // false.
    _user = user;
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    Q_EMIT asked();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    if (!_askDialog || sender() != _askDialog)
        return;
    _askDialog.clear();
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    // Emitted after a cancel too, with the credentials unchanged, so that whoever waits for the
    // answer can go on.
    Q_EMIT asked();
}

// False only when the server refused a request that carried the credentials. A timeout gives true,
// and so does an authentication error on a request sent without them; other errors are logged but
// say nothing about the password.
bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << HttpLogger::loggedErrorString(*reply);
    }
    // A refusal of a request that went out before the app password was read, or without it,
    // says nothing about the app password: signing out for it would delete a good one.
    return reply->error() != QNetworkReply::AuthenticationRequiredError || !sentCredentials(reply);
}

// The key under which the password is read. During migration the account id is left empty, which
// gives the older form of the key.
QString WebFlowCredentials::passwordKey() const
{
    return keychainKey(_account->url().toString(), _user, _keychainMigration ? QString() : _account->id());
}

// Starts the chain of writes. An empty user stops it before anything is written, as the keys could
// not be built. The user name itself goes to the account's settings at once, even when the
// password is not known yet.
void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    _account->setCredentialSetting(userC, _user);
    // Not read from the keychain yet (a restored account that has not connected): what is held
    // here is no password, and writing it would empty the account's entry.
    if (!_ready) {
        Q_EMIT credentialsPersisted();
        return;
    }

    // With no certificate to write, the next step is called directly. The handlers for certificate
    // and key do not look at their job argument, so null will do.
    if (!_clientSslCertificate.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _user + clientCertificatePEMC, _clientSslCertificate.toPem(),
                                                this);
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        job->start();
        return;
    }
    slotWriteClientCertPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *)
{
    if (!_clientSslKey.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _user + clientKeyPEMC, _clientSslKey.toPem(), this);
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        job->start();
        return;
    }
    slotWriteClientKeyPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *)
{
    // Works on a copy: the full list must stay intact, both for later requests and for working out
    // the slot numbers.
    _clientSslCaCertificatesWriteQueue = _clientSslCaCertificates;
    writeSingleClientCaCertPEM();
}

// Writes the next certificate in the queue; its finished handler comes back here until the queue
// is empty, and then the password is written.
void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }
    const QSslCertificate certificate = _clientSslCaCertificatesWriteQueue.takeFirst();
    // The slot number follows from how many are left. With three certificates, taking the first
    // leaves two, so 3 - 2 - 1 = 0; the next ones get 1 and 2.
    const auto index = _clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size() - 1;
    // Slots from 0 up to one below the maximum are written. Anything beyond is dropped, but the
    // chain still goes on to the password.
    if (index >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << index
                                        << "cutting off after" << maxClientCaCertificates << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }
    auto *job = new KeychainChunk::WriteJob(_account, _user + clientCaCertificatePEMC + QString::number(index),
                                            certificate.toPem(), this);
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (!_clientSslCaCertificates.isEmpty()) {
        // A failed slot is only logged: the remaining certificates and the password are still
        // written.
        if (writeJob && writeJob->error() != QKeychain::NoError)
            qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
        if (!_clientSslCaCertificatesWriteQueue.isEmpty()) {
            writeSingleClientCaCertPEM();
            return;
        }
    }
    writePassword();
}

void WebFlowCredentials::writePassword()
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // Built with the account id in every case, unlike passwordKey(), so a password read under the
    // older key is written back in the current form.
    job->setKey(keychainKey(_account->url().toString(), _user, _account->id()));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    // Assigned on success too, which clears the error of an earlier attempt. The signal follows
    // either way, so receivers need _persistError to learn of a failure.
    _persistError = job->error() != QKeychain::NoError ? job->errorString() : QString();
    if (!_persistError.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << _persistError;
    Q_EMIT credentialsPersisted();
}

// Drops what could still authenticate without the password: the session cookies and the network
// manager's cached login.
void WebFlowCredentials::invalidateToken()
{
    _account->clearCookieJar();
    // The cache holds the last authentication; the manager may be in the middle of a reply here.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    // With _ready false, persist() will not write the emptied password and the next
    // fetchFromKeychain() reads the keychain again.
    _password.clear();
    _ready = false;
    // The entries were stored under the user name in the settings, so the keys for deleting them
    // are built from that one.
    _user = _account->credentialSetting(userC).toString();

    _account->deleteAppPassword();

    const QString key = keychainKey(_account->url().toString(), _user, _account->id());
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();

    invalidateToken();
    removeKeychainEntries(false);
}

// Deletes the entry under the plain user name, and the client certificate data only when a remote
// wipe was requested; an ordinary sign-out keeps it for the next login. In a wipe with two CA
// certificates, five keys go: the user's, key, certificate and slots 0 and 1.
void WebFlowCredentials::removeKeychainEntries(bool oldEntries)
{
    QStringList keys{_user};
    if (_account->remoteWipeRequested()) {
        keys << _user + clientKeyPEMC << _user + clientCertificatePEMC;
        for (qsizetype i = 0; i < _clientSslCaCertificates.size(); ++i)
            keys << _user + clientCaCertificatePEMC + QString::number(i);
    }
    for (const auto &key : std::as_const(keys)) {
        auto *job = new KeychainChunk::DeleteJob(_account, key, oldEntries, this);
        job->start();
    }
}

// Common setup of the chunked reads. A missing entry is normal, since most of what is read is
// optional and the CA list is read until a slot is missing.
KeychainChunk::ReadJob *WebFlowCredentials::createReadJob(const QString &suffix)
{
    auto *job = new KeychainChunk::ReadJob(_account, _user + suffix, _keychainMigration, this);
    job->setAppName(_keychainAppName);
    job->setEntryNotFoundExpected(true);
    return job;
}

// First step of the read chain. It runs a second time, with the older keys, when
// slotReadPasswordJobDone() finds no password under the current one.
void WebFlowCredentials::fetchFromKeychainHelper()
{
    auto *job = createReadJob(clientCertificatePEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // A missing or unreadable certificate does not stop the chain: the member keeps its value and
    // the private key is read next.
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }
    auto *job = createReadJob(clientKeyPEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        QByteArray pem = readJob->binaryData();
        _clientSslKey = parsePrivateKey(pem);
        if (_clientSslKey.isNull())
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        pem.fill('\0');
    } else if (readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
        // Only real keychain errors are logged; a missing key simply means that no client
        // certificate is in use.
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }
    // The reads below append, and the size of the list is the number of the next slot. Without
    // clearing, a second pass would start at the wrong slot and keep the old certificates.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

// Reads the slot after those already held: with two certificates in the list it asks for slot 2.
// The handler returns here after each success, until a slot yields nothing or the limit is
// reached.
void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_clientSslCaCertificates.size() >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxClientCaCertificates;
        // Null stands for "no more slots" and sends the handler straight on to the password.
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    auto *job = createReadJob(clientCaCertificatePEMC + QString::number(_clientSslCaCertificates.size()));
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // Success loops back for the next slot. Everything else, including a read error, ends the list
    // and falls through to the password with the certificates read so far.
    if (readJob) {
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
            // A slot without a certificate ends the list, or it would be read again and again.
            if (!certificates.isEmpty()) {
                _clientSslCaCertificates.append(certificates.first());
                readSingleClientCaCertPEM();
                return;
            }
        } else if (readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
            qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _clientSslCaCertificates.size()
                                            << readJob->errorString();
        }
    }

    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without this, QtKeychain may fall back to unencrypted storage where no keychain is
    // available.
    job->setInsecureFallback(false);
    job->setKey(passwordKey());
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

// Ends the read chain, or starts it once more. If no password lies under the current key,
// everything is read again with the older keys; if that finds none either, fetched() follows with
// _ready false.
void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *job)
{
    // The flag also bounds the retry: the second pass arrives with it set and cannot start a
    // third.
    if (!_keychainMigration && job->error() == QKeychain::EntryNotFound) {
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    if (job->error() != QKeychain::NoError) {
        _ready = false;
    } else {
        _password = static_cast<QKeychain::ReadPasswordJob *>(job)->textData();
        _ready = true;
        _credentialsValid = true;
        persist();
    }
    // Emitted on failure as well, so receivers must check whether the credentials are ready.
    Q_EMIT fetched();

    // Reached with both flags set only when the password came from the older key. The flag is
    // cleared first because it decides which form of key later reads use; then the current entries
    // are written and the old ones removed.
    if (_keychainMigration && _ready) {
        _keychainMigration = false;
        persist();
        removeKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// Answers a server challenge with the stored login, once per success. Leaving the authenticator
// untouched makes Qt finish the request with an authentication error.
void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!_ready || !_credentialsValid)
        return;
    // A request that must go without credentials, or to another server, gets none through a
    // challenge either.
    if (reply->request().attribute(HttpCredentials::SkipCredentialsAttribute).toBool()
        || !isAccountServer(_account, reply->url())) {
        return;
    }
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // If the same password is refused, the next challenge stops at the first test instead of
    // offering it again. A request that succeeds sets the flag back in slotFinished().
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished" << HttpLogger::loggedUrl(*reply) << "with request id"
                                 << reply->request().rawHeader("X-Request-ID");
    // Failures leave the flag alone: a network error proves nothing about the password, and after
    // a refused challenge it must stay false.
    if (reply->error() == QNetworkReply::NoError) {
        _credentialsValid = true;
        _account->writeAppPasswordOnce(_password);
    }
}

} // namespace HKV
