/*
 * Signs in with user name and password, optionally with a client certificate, and keeps the
 * secrets in the system keychain. Reading is a chain of asynchronous jobs, each slot starting the
 * next: certificate material first, the password last, then fetched(). If the password entry is
 * missing, the whole chain runs once more with the older keys that lack the account id, and what
 * it finds is written under the new ones. Writing is a similar chain, started by persist(). The
 * access manager adds the secrets to each request and decides which servers may receive them.
 */
#include "httpcredentials.h"

#include "account.h"
#include "asserts.h"
#include "clientcertificatebundle.h"
#include "configfile.h"
#include "effectiveport.h"
#include "theme.h"

#include <QAuthenticator>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <utility>

#include <qt6keychain/keychain.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcHttpCredentials, "brackwind.sync.credentials.http", QtInfoMsg)

namespace {

// Name of the mark that slotAuthentication() puts on a reply and stillValid() looks for.
const char authenticationFailedC[] = "quenmark-authentication-failed";
// This one and userC name account settings; the three constants between them are suffixes of the
// user name in keychain keys. Changing any of them would make existing data unfindable.
const QString clientCertBundleC = QStringLiteral("clientCertPkcs12");
const QString clientCertPasswordC = QStringLiteral("_clientCertPassword");
const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
const QString userC = QStringLiteral("user");

// Every job of these credentials uses the application's service and settings store.
template<typename JobType>
JobType *makeJob(bool insecureFallback)
{
    const QString appName = Theme::instance()->appName();
    auto *job = new JobType(appName);
    job->setInsecureFallback(insecureFallback);
    // release() ends the smart pointer's ownership, so the settings object survives this function
    // for the job to use.
    job->setSettings(ConfigFile::settingsWithGroup(appName, job).release());
    return job;
}

// "me:pw" becomes "Basic bWU6cHc=". The input must already hold both parts joined by a colon.
QByteArray basicAuthorization(const QByteArray &userInfo)
{
    return QByteArrayLiteral("Basic ") + userInfo.toBase64();
}

} // namespace

// The password belongs to the account's server. URLs the server hands out (icons of actions,
// links) may name any host, and must not receive it; neither may plain HTTP on an HTTPS account.
bool isAccountServer(const Account *account, const QUrl &target)
{
    // Without an account no server is the right one, so the caller withholds the secrets.
    if (!account) {
        return false;
    }
    const QUrl server = account->url();
    // An account without a host would otherwise match a target that has none either. Host names
    // ignore case.
    if (server.host().isEmpty() || target.host().compare(server.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    // Refuses only the step down: an account on https rejects an http target, while an account on
    // http still accepts https if the explicit ports agree. For an https account without a port,
    // an https target on port 443 passes through the second half of the test below.
    if (server.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
        return false;
    }
    // Same explicit port (also an upgrade from http to https), or the same default port spelled out.
    return target.port(-1) == server.port(-1)
            || (target.scheme() == server.scheme() && effectivePort(target) == effectivePort(server));
}

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{ }

// Decides separately on password, cookies and client certificate, as each has its own rule about
// which server may get it.
QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // A request can opt out of the Authorization header through this attribute. The cookie and
    // certificate steps below still apply to it.
    if (!req.attribute(HttpCredentials::SkipCredentialsAttribute).toBool()) {
        const bool havePassword = _credentials && !_credentials->password().isEmpty();
        const bool toAccountServer = havePassword && isAccountServer(_credentials->account(), req.url());
        // Sending goes on without the password; the log names the target without user info, path
        // or query, as those may hold secrets.
        if (havePassword && !toAccountServer) {
            qCWarning(lcHttpCredentials) << "Not sending the account's credentials to another server:"
                                         << req.url().toString(QUrl::RemoveUserInfo | QUrl::RemovePath
                                                               | QUrl::RemoveQuery | QUrl::RemoveFragment);
        }
        if (toAccountServer) {
            req.setRawHeader(
                    "Authorization",
                    basicAuthorization(_credentials->user().toUtf8() + ':' + _credentials->password().toUtf8()));
        } else if (!req.url().password(QUrl::FullyDecoded).isEmpty()) {
            // Reached when there is no password or the target is another server: a password
            // written into the URL itself is meant for that URL's host, so it may be used there.
            req.setRawHeader("Authorization", basicAuthorization(req.url().userInfo().toUtf8()));
        }
    }

    // Session cookies are credentials too, and the jar keys them by host alone: another port of
    // the same host would get them. Only the account's server is sent cookies or may set them.
    if (!isAccountServer(_credentials ? _credentials->account() : nullptr, req.url())) {
        // Manual for both directions: no stored cookies are added to the request, and none from
        // the reply are stored.
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    // The client certificate identifies the device even where the password must stay off.
    if (_credentials && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
        // Starts from the request's own configuration, so its other TLS settings survive. Key and
        // certificate are set together, since one is useless without the other.
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        // The intermediates are sent with the certificate; they are no trust anchors of ours.
        sslConfiguration.setLocalCertificateChain(QList<QSslCertificate>{_credentials->_clientSslCertificate}
                                                  + _credentials->_clientSslCaCertificates);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

HttpCredentials::HttpCredentials() = default;

// Made from known secrets, so the object is ready at once and fetchFromKeychain() will not read
// the keychain.
HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                                 const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
    , _retryOnKeyChainError(false)
{
    // Kept outside the assertion so that the unpacking does not depend on how the macro treats its
    // argument.
    const bool unpacked = unpackClientCertBundle();
    HKV_ASSERT_X(unpacked, "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

void HttpCredentials::setAccount(Account *account)
{
    // Must come first, because fetchUser() reads the account's settings through _account.
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto *qnam = new HttpCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &HttpCredentials::slotAuthentication);
    return qnam;
}

QString HttpCredentials::fetchUser()
{
    // Credentials made with a user name keep it until persist() has stored it.
    const QString stored = _account->credentialSetting(userC).toString();
    // The stored name wins: stored "a" replaces a held "b". With nothing stored, a held "b" stays,
    // as it may not have been saved yet.
    if (!stored.isEmpty() || _user.isEmpty()) {
        _user = stored;
    }
    return _user;
}

// For user "me", suffix "_clientKeyPEM", url "u" and id "7" this gives "me_clientKeyPEM:u/:7", or
// "me_clientKeyPEM:u/" in the older form without the id. An empty suffix names the entry of the
// password itself.
QString HttpCredentials::entryKey(const QString &suffix, bool withAccountId) const
{
    return keychainKey(_account->url().toString(), _user + suffix, withAccountId ? _account->id() : QString());
}

void HttpCredentials::startRead(const QString &suffix, void (HttpCredentials::*done)(QKeychain::Job *))
{
    // The bundle password was always stored with the account id.
    const bool withAccountId = !_keychainMigration || suffix == clientCertPasswordC;
    // Reads and writes turn the insecure fallback off, so a missing keychain is reported as an
    // error and no secret is put into the plain settings.
    auto *job = makeJob<QKeychain::ReadPasswordJob>(false);
    job->setKey(entryKey(suffix, withAccountId));
    // Connected before the start, so the result cannot be missed. The slot must carry the chain on
    // or emit fetched(), or the caller would wait forever.
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

// Writes use the form with the account id in every case, so a migration moves the entries merely
// by writing them.
void HttpCredentials::startWrite(const QString &suffix, const QByteArray &data, bool asText,
                                 void (HttpCredentials::*done)(QKeychain::Job *))
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(false);
    job->setKey(entryKey(suffix, true));
    if (asText) {
        job->setTextData(QString::fromUtf8(data));
    } else {
        job->setBinaryData(data);
    }
    connect(job, &QKeychain::Job::finished, this, done);
    job->start();
}

// Takes a finished key, as migration has to delete keys of the older form. No slot is connected,
// so a failed deletion goes unnoticed. The fallback is on here so that an entry in the plain
// settings can be removed too.
void HttpCredentials::startDelete(const QString &key)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(true);
    job->setKey(key);
    job->start();
}

void HttpCredentials::fetchFromKeychain(const QString &)
{
    fetchUser();
    // The secrets are already held, so the signal comes before this call returns; callers must
    // have connected to it by then.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    // Each new fetch begins with the current key form. The helper leaves the flag alone, because a
    // retry or the migration enters there with the flag as it stands.
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    // A bundle in the settings means the keychain holds its password. Without one, certificate and
    // key are looked for as separate PEM entries.
    _clientCertBundle = _account->credentialSetting(clientCertBundleC).toByteArray();
    if (!_clientCertBundle.isEmpty()) {
        startRead(clientCertPasswordC, &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    startRead(clientCertificatePEMC, &HttpCredentials::slotReadClientCertPEMJobDone);
}

// When this returns true the whole chain has been scheduled again, and the calling slot must
// return without starting its next step.
bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::Job *job)
{
    bool retry = false;
    if (_retryOnKeyChainError
        && (job->error() == QKeychain::NoBackendAvailable || job->error() == QKeychain::OtherError)) {
        qCInfo(lcHttpCredentials) << "Backend unavailable (yet?) Retrying in a few seconds." << job->errorString();
        // Ten seconds, to give a keychain service that is still starting time to appear. The
        // credentials are the timer's context, so nothing fires once they are gone.
        QTimer::singleShot(10000, this, &HttpCredentials::fetchFromKeychainHelper);
        retry = true;
    }
    // Cleared after the first answer, good or bad: there is at most one retry, and a later error
    // in the chain counts as final.
    _retryOnKeyChainError = false;
    return retry;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *job)
{
    if (keychainUnavailableRetryLater(job)) {
        return;
    }
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job->errorString();
    } else {
        // The cast holds because startRead() creates nothing but read jobs.
        _clientCertPassword = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
    }
    // Tried even when the password could not be read, as a bundle may have none. On failure the
    // login goes on without a certificate.
    if (!unpackClientCertBundle()) {
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    }
    // Bundle and password are needed only for unpacking. With them gone, a later persist() leaves
    // their stored copies as they are.
    _clientCertBundle.clear();
    _clientCertPassword.clear();
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *job)
{
    if (keychainUnavailableRetryLater(job)) {
        return;
    }
    const QByteArray data = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        const auto certificates = QSslCertificate::fromData(data, QSsl::Pem);
        // A PEM entry may hold several certificates; the first is taken as the client's own.
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }
    // The key is read even when no certificate was found; the access manager uses neither unless
    // it has both.
    startRead(clientKeyPEMC, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *job)
{
    const QByteArray data = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
    if (job->error() == QKeychain::NoError && !data.isEmpty()) {
        // Qt must be told the algorithm of a key and the PEM entry does not record it here, so
        // each is tried until one gives a usable key.
        for (const auto algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientSslKey = QSslKey(data, algorithm, QSsl::Pem, QSsl::PrivateKey, {});
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }
    slotReadPasswordFromKeychain();
}

// Both certificate paths meet here; the password is the last thing read.
void HttpCredentials::slotReadPasswordFromKeychain()
{
    startRead(QString(), &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incoming)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QKeychain::Error error = job->error();

    // The flag allows one pass over the older keys: set here, it makes a second EntryNotFound fall
    // through to the failure branch instead of looping.
    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = job->textData();
    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }

    if (!_password.isEmpty() && error == QKeychain::NoError) {
        _ready = true;
    } else {
        // An absent entry is the normal state before the first login, so it leaves no error text;
        // other failures keep theirs.
        _fetchErrorString = error == QKeychain::EntryNotFound ? QString() : job->errorString();
        _password.clear();
        _ready = false;
    }
    // Emitted for success and failure alike; receivers tell them apart by ready(). The migration
    // starts afterwards, so nobody waits for its writes.
    Q_EMIT fetched();

    if (_keychainMigration && _ready) {
        // Until every new entry is written the old ones are the only copy: they go at the end
        // of the write chain, and only when nothing failed.
        _migrationPending = true;
        // Writes everything under the new keys; slotWriteJobDone() at the end of that chain acts
        // on the flag set above.
        persist();
    }
}

bool HttpCredentials::unpackClientCertBundle()
{
    // Having no bundle is normal and counts as success; false means a bundle that could not be
    // opened, and the certificate fields then keep their former values.
    if (_clientCertBundle.isEmpty()) {
        return true;
    }
    const auto bundle = ClientCertificateBundle::import(_clientCertBundle, _clientCertPassword);
    if (!bundle)
        return false;
    _clientSslKey = bundle->key;
    _clientSslCertificate = bundle->certificate;
    _clientSslCaCertificates = bundle->caCertificates;
    // A bundle with the legacy ciphers is kept as the current ciphers protect it.
    _clientCertBundle = bundle->bundle;
    return true;
}

void HttpCredentials::persist()
{
    // Without a name there is no valid key for the password. The pending migration is dropped too,
    // so that a later persist() does not delete old entries on its behalf.
    if (_user.isEmpty()) {
        _migrationPending = false;
        return;
    }
    // Not read from the keychain yet: what is held here is no password, and writing it would
    // empty the account's entry.
    if (!_ready) {
        // Only the name is saved, which needs no keychain.
        _account->setCredentialSetting(userC, _user);
        Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
        return;
    }
    // Calls may overlap, as the jobs run asynchronously. Only the first of a group clears the
    // failure mark, so a second call cannot wipe out a failure of the first.
    if (_runningWriteChains++ == 0) {
        _keychainWriteFailed = false;
    }
    _account->setCredentialSetting(userC, _user);
    if (!_clientCertBundle.isEmpty()) {
        _account->setCredentialSetting(clientCertBundleC, _clientCertBundle);
    }
    // Asks for the account to be saved once the settings above are in place; the keychain jobs
    // follow and finish later.
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());

    if (!_clientCertBundle.isEmpty()) {
        startWrite(clientCertPasswordC, _clientCertPassword, false,
                   &HttpCredentials::slotWriteClientCertPasswordJobDone);
        // startWrite() has handed the password to its job by now, so both can go; the bundle
        // remains in the account's settings.
        _clientCertBundle.clear();
        _clientCertPassword.clear();
    } else if (_account->credentialSetting(clientCertBundleC).isNull() && !_clientSslCertificate.isNull()) {
        // Reached only if the settings hold no bundle: a stored bundle already contains
        // certificate and key, and PEM entries would duplicate them.
        startWrite(clientCertificatePEMC, _clientSslCertificate.toPem(), false,
                   &HttpCredentials::slotWriteClientCertPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << job->error()
                                     << job->errorString();
        _keychainWriteFailed = true;
    }
    // A failure is recorded but does not end the chain, so the password still gets its chance to
    // be stored.
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job->error()
                                     << job->errorString();
        _keychainWriteFailed = true;
    }
    if (_clientSslKey.isNull()) {
        // Without a key there is nothing to write, so the next slot is called directly; null tells
        // it that no job ran.
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    startWrite(clientKeyPEMC, _clientSslKey.toPem(), false, &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job->error()
                                     << job->errorString();
        _keychainWriteFailed = true;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    // Stored as text, to match textData() in slotReadJobDone(); the certificate entries are stored
    // and read as binary.
    startWrite(QString(), _password.toUtf8(), true, &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << job->error() << job->errorString();
        _keychainWriteFailed = true;
    }
    // The order matters: with two chains running, the first to end lowers the count to 1 and
    // returns before exchange() is evaluated, so the migration stays pending. The last one brings
    // it to 0 and takes the flag.
    if (--_runningWriteChains > 0 || !std::exchange(_migrationPending, false)) {
        return;
    }
    // The old entries may still be the only complete copy, so one failed write is enough to keep
    // them all. The migration is tried again when a later fetch finds no new password entry.
    if (_keychainWriteFailed) {
        qCWarning(lcHttpCredentials) << "Keeping old keychain entries: the new ones could not be written";
        return;
    }
    deleteOldKeychainEntries();
    qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
}

void HttpCredentials::deleteOldKeychainEntries()
{
    // The bundle's password is missing from this list because it never had a key without the
    // account id.
    for (const auto &suffix : {QString(), clientKeyPEMC, clientCertificatePEMC}) {
        startDelete(entryKey(suffix, false));
    }
}

void HttpCredentials::invalidateToken()
{
    // A second call finds the password already empty and must not overwrite the remembered one
    // with nothing.
    if (!_password.isEmpty()) {
        _previousPassword = _password;
    }
    _password.clear();
    _ready = false;
    // Brings the name up to date first, because the key to delete is built from it.
    fetchUser();

    const QString key = entryKey(QString(), true);
    // Also empty when the account has no URL. The password in memory is gone by now in either
    // case.
    if (key.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    // A session cookie could keep the old login alive without a password, so the cookies have to
    // go too.
    _account->clearCookieJar();
    startDelete(key);
    // Replies still running must not reuse the connections that carried the old password.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    // This order is required: invalidateToken() saves the current password as the previous one,
    // which is then erased as well.
    invalidateToken();
    _previousPassword.clear();
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    if (!_ready) {
        // The password has not been read yet, so this challenge is no verdict on it and the reply
        // stays unmarked.
        return;
    }
    // The URL's user info may hold a password.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for "
                                 << reply->url().toString(QUrl::RemoveUserInfo);
    // The authenticator is left unfilled on purpose: the same password was already sent in the
    // header, and offering it again would gain nothing. The mark lets stillValid() recognise the
    // refusal later.
    reply->setProperty(authenticationFailedC, true);
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    // A refusal of a request that went out before the password was read, or without it,
    // says nothing about the password.
    if (!sentCredentials(reply)) {
        return true;
    }
    // The server's plain answer that the credentials it was sent are not accepted.
    if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
        return false;
    }
    // Requests are also cancelled for other reasons, such as a timeout, so a cancelled reply
    // counts as refused only if it bears the mark. Other errors say nothing about the password and
    // leave it valid.
    return !(reply->error() == QNetworkReply::OperationCanceledError
             && reply->property(authenticationFailedC).toBool());
}

} // namespace HKV
