/*
 * Sets up, checks and forgets the keys of an account's end-to-end encryption. initialize() starts
 * a chain of asynchronous steps in which a reply handler starts the next step: the keychain is
 * read first, then the server is asked, and a new key pair is made if the server has none. The
 * steps share the certificate record, the mnemonic and _forgetCount. forgetSensitiveData() raises
 * that counter, and a reply requested before then ends the chain instead of bringing keys back.
 * The outcome is announced with initializationFinished, which also allows the next start.
 */
#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "bio.h"
#include "encryptionhelper.h"
#include "encryptionprompter.h"
#include "jsonapijob.h"
#include "openssltools.h"
#include "pkeyctx.h"
#include "signpublickeyapijob.h"
#include "storeprivatekeyapijob.h"
#include "storepublickeyapijob.h"
#include "theme.h"
#include "wordlist.h"
#include "x509holder.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <qt6keychain/keychain.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace HKV {

namespace {

// Appended to the user name to form the names of the keychain entries. With a changed suffix,
// entries stored earlier would read as missing and the set-up would turn to the server.
const auto certificateSuffixC = QStringLiteral("_e2e-certificate");
const auto privateKeySuffixC = QStringLiteral("_e2e-private");
const auto mnemonicSuffixC = QStringLiteral("_e2e-mnemonic");
const auto publicKeySuffixC = QStringLiteral("_e2e-public");

// 24 hours are 86,400,000 ms, which fits the int that QTimer takes.
constexpr int pinLifetimeMs = 24 * 60 * 60 * 1000;
// A server that keeps handing out a certificate its own key does not verify is not asked for
// ever.
constexpr int maxCertificateRounds = 3;

// The difference between Missing and Failed decides whether keys may be replaced: Missing moves on
// to the next source, while Failed ends the set-up with the entries untouched.
enum class ReadOutcome {
    Found,
    Missing,
    // The keychain did not answer (locked, absent, broken): says nothing about the entry.
    Failed,
};

// An entry that was read without error but is empty counts as missing, since there is no key in it
// to use.
ReadOutcome readOutcome(const QKeychain::Job *job, bool empty)
{
    switch (job->error()) {
    case QKeychain::NoError:
        return empty ? ReadOutcome::Missing : ReadOutcome::Found;
    case QKeychain::EntryNotFound:
        return ReadOutcome::Missing;
    default:
        return ReadOutcome::Failed;
    }
}

// Whether the entry is gone, an entry that was never there included; a failure is logged after
// its text, success after doneText when there is one.
bool deletionDone(const QKeychain::Job *job, const char *failureText, const char *doneText = nullptr)
{
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        qCWarning(lcCse) << failureText << job->errorString();
        return false;
    }
    if (doneText)
        qCDebug(lcCse) << doneText;
    return true;
}

// Empty without an account or credentials, because the user name is part of the entry's name.
// Reading, writing and deleting must build the name here, or they would not meet the same entry.
QString keychainKey(const AccountPtr &account, const QString &suffix)
{
    if (!account || !account->credentials())
        return {};
    return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user() + suffix,
                                            account->id());
}

// The caller connects to the job and starts it; QtKeychain jobs delete themselves once finished.
// With the insecure fallback off, a missing keychain gives an error and no plain-text store is
// used.
template<typename JobType>
JobType *keychainJob(const QString &key)
{
    auto *job = new JobType(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// A missing level or a wrong type gives an empty object, so callers see empty strings for a
// malformed reply and need no checks on the way down.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

// Takes the writer as a parameter so that private and public keys share the BIO handling. Empty
// bytes mean failure, which callers have to test.
QByteArray pemOf(int (*write)(BIO *, const EVP_PKEY *), const PKey &key)
{
    Bio bio;
    if (write(bio, key) != 1)
        return {};
    return readAllFromBio(bio);
}

int writePrivateKeyPem(BIO *bio, const EVP_PKEY *key)
{
    // The null cipher writes the PEM unencrypted. The server gets it only after
    // encryptPrivateKey() has wrapped it.
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int writePublicKeyPem(BIO *bio, const EVP_PKEY *key)
{
    return PEM_write_bio_PUBKEY(bio, key);
}

// Whether the certificate's public key is the one of the key pair.
bool certificateHoldsKey(const QSslCertificate &certificate, const PKey &key)
{
    Bio bio(certificate.toPem());
    const X509Holder x509 = X509Holder::fromPem(bio);
    // OpenSSL compares the public parts of the two. Null on either side gives false, and a
    // mismatch can leave entries in OpenSSL's error queue, which callers clear or log.
    return x509 && key && X509_check_private_key(x509, key) == 1;
}

// Whether a job that ended with 404 carries the server's OCS document saying so. Without a
// network error the code was read from that document; after one the job leaves the body unread.
bool serverSaysNotFound(const JsonApiJob &job)
{
    QNetworkReply *reply = job.reply();
    if (!reply)
        return false;
    if (reply->error() == QNetworkReply::NoError)
        return true;
    const QByteArray body = reply->readAll();
    return JsonApiJob::ocsStatusCode(body, QJsonDocument::fromJson(body)) == 404;
}

QByteArray sha256Fingerprint(const QSslCertificate &certificate)
{
    // The same form as CertificateInformation's fingerprint, so that confirmServerCertificate()
    // can compare the two as bytes.
    return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toBase64();
}

} // namespace

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
    _pinExpiry.setSingleShot(true);
    _pinExpiry.setTimerType(Qt::CoarseTimer);
    _pinExpiry.setInterval(pinLifetimeMs);
    // Single-shot and restarted by cacheTokenPin(): the PIN is dropped 24 hours after it was last
    // cached, not after it was last used.
    connect(&_pinExpiry, &QTimer::timeout, this, [this] { _cachedPin.clear(); });
    // The signal itself lowers the flag, so a path that emits it also allows the next
    // initialize(). A path that ended without the signal would block later starts. Connected in
    // the constructor, this runs before the slots that others connect directly, so one of those
    // may start again at once.
    connect(this, &ClientSideEncryption::initializationFinished, this, [this] { _initializing = false; });
}

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    // The account owns this object, so a strong reference would keep both alive for ever. Methods
    // therefore fetch account() anew and handle null.
    _account = account.toWeakRef();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    // Asks for the key on every call and caches nothing, so the answer turns false once the slot
    // list behind the record is released.
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

bool ClientSideEncryption::isInitialized() const
{
    // For software keys the mnemonic decides, not the private key. decryptPrivateKey() relies on
    // this when it puts the entered mnemonic in place for its trial run.
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized())
        return false;
    // The certificate's verification flags count for a token alone; with software keys, being
    // initialised is enough.
    return useTokenBasedEncryption() ? _encryptionCertificate.canEncrypt() : true;
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

int ClientSideEncryption::paddingMode() const
{
    // The older padding is used for encrypting only with a token that is marked as needing it.
    // Software keys get OAEP even if the mark is set.
    return useTokenBasedEncryption() && _tokenNeedsPkcs1Padding ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    // The type is chosen and the private key copied from the old record before the assignment
    // replaces it, so a key set earlier survives a new certificate. No signal is emitted here.
    _encryptionCertificate
            = CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                               : CertificateInformation::SoftwareBrackwindCertificate,
                                     _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (certificateInfo == _encryptionCertificate)
        return;
    // Taken before the record is replaced; afterwards the old answer could not be had, and the
    // change signal needs both.
    const bool neededMigration = userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (userCertificateNeedsMigration() != neededMigration)
        Q_EMIT userCertificateNeedsMigrationChanged();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    // The colons belong to the match: they delimit the fields of an OpenSSL error line, so the
    // same words inside a longer field do not count as a lost token.
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
            || errorString.contains(":Object handle invalid:");
}

// Encrypts 64 random bytes and decrypts them again with the given record. It needs isInitialized()
// to be true, because both helpers refuse otherwise. The 64 bytes stay below the 190 that a
// 2048-bit key takes with OAEP and SHA-256.
bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificateInfo)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    if (data.isEmpty())
        return false;
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificateInfo, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << certificateInfo.sha256Fingerprint();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificateInfo, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << certificateInfo.sha256Fingerprint();
    // The decrypted value is Base64 and the original is raw, so it is decoded before the
    // comparison. This also catches a private key that decrypts to something else without an
    // error.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << certificateInfo.sha256Fingerprint();
    return true;
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (mnemonic == _mnemonic)
        return;
    // The value must be stored before the signals go out, as a listener that asks canEncrypt() or
    // canDecrypt() gets its answer from it.
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    // The current record is tried before the token's other certificates. An unknown fingerprint
    // gives an empty record, which holds no private key.
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint)
        return _encryptionCertificate;
    for (const auto &certificate : _tokenCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint)
            return certificate;
    }
    return {};
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    return getCertificateInformationByFingerprint(fingerprint);
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    // The fingerprint saved is the one of the token information, not of the current certificate
    // record.
    if (const auto acc = account())
        acc->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    _cachedPin = pin;
    _pinExpiry.start();
}

void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCse) << "existing CA certificates";
    const auto caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &certificate : caCertificates)
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

// --- Initialisation ---

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    const auto acc = account();
    if (!acc) {
        qCWarning(lcCse) << "No account to initialize the end-to-end encryption of";
        Q_EMIT initializationFinished(false);
        return;
    }
    // Both early exits emit the signal before _initializing is raised, so the caller gets an
    // answer although no chain was started.
    if (!acc->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        Q_EMIT initializationFinished(false);
        return;
    }
    // A second chain beside a running one would make a second key pair over the first, or
    // forget the keys the first one is storing; the running one answers both callers.
    if (_initializing) {
        qCInfo(lcCse) << "An initialization is already running";
        return;
    }
    _initializing = true;

    if (acc->enforceUseHardwareTokenEncryption()) {
        addExtraRootCertificates();
        // A token that was set up before is opened directly. Otherwise the search for certificates
        // starts only if the account allows both generating keys and asking the user; without that
        // the set-up ends here.
        if (_usbTokenInformation.isSetup()) {
            initializeHardwareTokenEncryption(settingsDialog);
        } else if (acc->e2eEncryptionKeysGenerationAllowed() && acc->askUserForMnemonic()) {
            Q_EMIT startingDiscoveryEncryptionUsbToken();
            auto *watcher = new QFutureWatcher<void>(this);
            // The set-up goes on when the search has finished. The watcher is released with
            // deleteLater() because this code runs inside its own signal.
            connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, settingsDialog] {
                completeHardwareTokenInitialization(settingsDialog);
                watcher->deleteLater();
                Q_EMIT finishedDiscoveryEncryptionUsbToken();
            });
            watcher->setFuture(_usbTokenInformation.searchForCertificates(acc));
        } else {
            Q_EMIT initializationFinished(false);
        }
        return;
    }

    // Tested up front, since keychainKey() has no name to give without credentials and the whole
    // software path depends on the keychain.
    if (!acc->credentials()) {
        qCWarning(lcCse) << "The account has no credentials to name its keychain entries";
        Q_EMIT initializationFinished(false);
        return;
    }
    // The rounds are counted per start, so a set-up that gave up gets its full number again next
    // time.
    _certificateRounds = 0;
    fetchCertificateFromKeyChain();
}

// Ends the set-up and also deletes the stored keys. It is meant for keys that are of no use or not
// wanted; where the only copy of a signed key may be held here, abandonSetUp() is the way out.
void ClientSideEncryption::failedToInitialize()
{
    forgetSensitiveData();
    Q_EMIT initializationFinished(false);
}

// Drops the keys from memory and leaves the keychain alone, so the next initialize() can read them
// again and continue.
void ClientSideEncryption::abandonSetUp()
{
    // Noted before the record is cleared, or the second branch below could not tell that there was
    // something to lose. setMnemonic() emits the same two signals itself, hence the else.
    const bool keyHeld = !getPrivateKey().isEmpty() || !getCertificate().isNull();
    _encryptionCertificate.clear();
    if (!_mnemonic.isEmpty()) {
        setMnemonic(QString());
    } else if (keyHeld) {
        Q_EMIT canEncryptChanged();
        Q_EMIT canDecryptChanged();
    }
    Q_EMIT initializationFinished(false);
}

void ClientSideEncryption::keychainUnreadable(const QKeychain::Job *job)
{
    qCWarning(lcCse) << "The keychain could not be read, the keys stay as they are:" << job->error()
                     << job->errorString();
    Q_EMIT initializationFinished(false);
}

// Called first in replies and completions. After true the caller has to return at once: the end of
// the set-up has been announced and the keys it would work with are gone.
bool ClientSideEncryption::forgottenSince(int forgetCount)
{
    if (_forgetCount == forgetCount)
        return false;
    qCInfo(lcCse) << "The keys were forgotten while the set-up waited; it ends here";
    Q_EMIT initializationFinished(false);
    return true;
}

void ClientSideEncryption::forgetSensitiveData()
{
    // Raised before the early returns below, so that replies still on their way are turned down
    // even when there is nothing left to delete. A request started after this call takes the new
    // count and runs normally.
    ++_forgetCount;
    // The PIN opens the token the forgotten keys were on.
    _cachedPin.clear();
    _pinExpiry.stop();

    if (!sensitiveDataRemaining()) {
        // With nothing stored no deletion job will report back, so the completion signal is sent
        // from here.
        checkAllSensitiveDataDeleted();
        return;
    }
    const auto acc = account();
    if (!acc || !acc->credentials())
        return;

    const auto startDeletion
            = [this, &acc](const QString &suffix, void (ClientSideEncryption::*handler)(const QKeychain::Job *)) {
                  auto *job = keychainJob<QKeychain::DeletePasswordJob>(keychainKey(acc, suffix));
                  connect(job, &QKeychain::Job::finished, this, handler);
                  job->start();
              };
    // The mnemonic stays set until its entry is deleted. The copy lets handleMnemonicDeleted()
    // tell the old value from one entered while the job ran.
    _mnemonicBeingDeleted = _mnemonic;
    // The three deletions run side by side and may end in a different order, so each handler
    // checks again what is left. The entry names are built now, while the account and its
    // credentials are at hand.
    startDeletion(privateKeySuffixC, &ClientSideEncryption::handlePrivateKeyDeleted);
    startDeletion(certificateSuffixC, &ClientSideEncryption::handleCertificateDeleted);
    startDeletion(mnemonicSuffixC, &ClientSideEncryption::handleMnemonicDeleted);

    // Both copies of the token fingerprint have to go: sensitiveDataRemaining() looks at the
    // first, and the account keeps the second.
    _usbTokenInformation.setSha256Fingerprint({});
    acc->setEncryptionCertificateFingerprint({});

    // The records refer into the slots, which own their context: released in that order.
    _encryptionCertificate.clear();
    _tokenCertificates.clear();
    _tokenSlots.reset();

    Q_EMIT canDecryptChanged();
    Q_EMIT canEncryptChanged();
    Q_EMIT userCertificateNeedsMigrationChanged();
}

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !getPrivateKey().isEmpty() || !getCertificate().isNull() || !_mnemonic.isEmpty()
            || !_usbTokenInformation.sha256Fingerprint().isEmpty() || _encryptionCertificate.sensitiveDataRemaining();
}

// Runs after each successful deletion and announces the end once nothing is left. If the private
// key's entry goes first while the mnemonic is still set, this only logs what remains.
void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        Q_EMIT sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

// --- Keychain ---

void ClientSideEncryption::startKeychainRead(const AccountPtr &acc, const QString &suffix,
                                             void (ClientSideEncryption::*handler)(QKeychain::Job *))
{
    auto *job = keychainJob<QKeychain::ReadPasswordJob>(keychainKey(acc, suffix));
    // The account is held by the job as a strong pointer, so neither it nor this object, which it
    // owns, goes away during the read. Handlers take it back from the property for the next read.
    job->setProperty("account", QVariant::fromValue(acc));
    // The count is captured when the read starts. If the keys are forgotten before the answer
    // comes, the handler is not called and no old key gets back into memory.
    connect(job, &QKeychain::Job::finished, this, [this, handler, forgets = _forgetCount](QKeychain::Job *done) {
        if (!forgottenSince(forgets))
            (this->*handler)(done);
    });
    job->start();
}

// An entry has to be read the way it was written: the PEM entries as binary data, the mnemonic as
// text. onDone(false) covers a refused write as well as keys forgotten meanwhile.
void ClientSideEncryption::writeKeychainEntry(const QString &suffix, const QByteArray &data, bool binary,
                                              std::function<void(bool succeeded)> onDone)
{
    const QString key = keychainKey(account(), suffix);
    auto *job = keychainJob<QKeychain::WritePasswordJob>(key);
    if (binary)
        job->setBinaryData(data);
    else
        job->setTextData(QString::fromUtf8(data));
    connect(job, &QKeychain::Job::finished, this,
            [this, key, forgets = _forgetCount, onDone = std::move(onDone)](QKeychain::Job *done) {
                // The keys were forgotten while this was written: the deletion may have come
                // first, so the entry goes again.
                if (_forgetCount != forgets) {
                    qCInfo(lcCse) << "An entry was written while the keys were forgotten; deleting it";
                    // The name was captured when the write began, so the entry can be deleted even
                    // if the account can no longer supply it.
                    keychainJob<QKeychain::DeletePasswordJob>(key)->start();
                    onDone(false);
                    return;
                }
                onDone(done->error() == QKeychain::NoError);
            });
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    // The first step of the software path. With nothing missing, the order is certificate, private
    // key, mnemonic and then the check that the server still has its copies.
    startKeychainRead(account(), certificateSuffixC, &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    // Tried when there is no usable certificate. writeKeyPair() stores this entry before the
    // server signs, so finding it hints at a set-up that was cut short in between.
    startKeychainRead(account(), publicKeySuffixC, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto acc = readJob->property("account").value<AccountPtr>();
    switch (readOutcome(readJob, readJob->binaryData().isEmpty())) {
    case ReadOutcome::Failed:
        keychainUnreadable(readJob);
        return;
    case ReadOutcome::Missing:
        fetchPublicKeyFromKeyChain();
        return;
    case ReadOutcome::Found:
        break;
    }
    setCertificate(QSslCertificate(readJob->binaryData(), QSsl::Pem));
    // An entry that is not a readable certificate is treated like a missing one, and the set-up
    // goes on with the public key.
    if (getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    startKeychainRead(acc, privateKeySuffixC, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto acc = readJob->property("account").value<AccountPtr>();
    switch (readOutcome(readJob, readJob->binaryData().isEmpty())) {
    case ReadOutcome::Failed:
        keychainUnreadable(readJob);
        return;
    case ReadOutcome::Missing:
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }
    Bio bio(readJob->binaryData());
    // The public key is parsed as a test and then dropped. It shows that a key pair was stored
    // here, so the private key is worth reading although no certificate is known yet.
    if (!PKey::readPublicKey(bio)) {
        ERR_clear_error();
        getPublicKeyFromServer();
        return;
    }
    startKeychainRead(acc, privateKeySuffixC, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto acc = readJob->property("account").value<AccountPtr>();
    switch (readOutcome(readJob, readJob->binaryData().isEmpty())) {
    case ReadOutcome::Failed:
        keychainUnreadable(readJob);
        return;
    case ReadOutcome::Missing:
        // Half a set of keys is of no use, so the rest is deleted before the server is asked. The
        // order matters: a request started before the counter is raised would be dropped on its
        // reply.
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }
    // A key that is not the certificate's would encrypt for others what it cannot open, and
    // sign what others refuse. Neither entry is known to be the wrong one: both stay.
    if (!getCertificate().isNull()) {
        Bio bio(readJob->binaryData());
        if (!certificateHoldsKey(getCertificate(), PKey::readPrivateKey(bio))) {
            ERR_clear_error();
            qCWarning(lcCse) << "The private key in the keychain is not the one of the certificate"
                             << certificateSha256Fingerprint() << "; the keys are not used";
            abandonSetUp();
            return;
        }
    }
    setPrivateKey(readJob->binaryData());
    qCInfo(lcCse) << "Private key fetched from keychain";
    startKeychainRead(acc, mnemonicSuffixC, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    // Read as text, matching writeMnemonic(), which stores this entry with the binary flag off.
    switch (readOutcome(readJob, readJob->textData().isEmpty())) {
    case ReadOutcome::Failed:
        keychainUnreadable(readJob);
        return;
    case ReadOutcome::Missing:
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }
    // From here on isInitialized() is true for software keys. Certificate and private key were set
    // in the steps before, so a listener to these signals finds them in place.
    setMnemonic(readJob->textData());
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

// Takes the key from the record and not from a parameter, so setPrivateKey() must have run before.
// A failure is not passed on to the caller.
void ClientSideEncryption::writePrivateKey()
{
    writeKeychainEntry(privateKeySuffixC, getPrivateKey(), true, [](bool succeeded) {
        if (succeeded)
            qCInfo(lcCse) << "Private key stored in keychain";
    });
}

void ClientSideEncryption::writeCertificate()
{
    writeKeychainEntry(certificateSuffixC, getCertificate().toPem(), true, [](bool succeeded) {
        if (succeeded)
            qCInfo(lcCse) << "Certificate stored in keychain";
    });
}

void ClientSideEncryption::writeMnemonic(std::function<void(bool succeeded)> onDone)
{
    writeKeychainEntry(mnemonicSuffixC, _mnemonic.toUtf8(), false, std::move(onDone));
}

// The record was cleared when the deletions started; what it holds now came afterwards, from
// the server or the user, and stays.
void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *incoming)
{
    // After a failed deletion neither signal is sent and the entry stays in the keychain.
    if (!deletionDone(incoming,
                      "Private key could not be deleted:", "Private key successfully deleted from keychain. Clearing."))
        return;
    Q_EMIT privateKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *incoming)
{
    if (!deletionDone(incoming,
                      "Certificate could not be deleted:", "Certificate successfully deleted from keychain. Clearing."))
        return;
    Q_EMIT certificateDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *incoming)
{
    if (!deletionDone(incoming,
                      "Mnemonic could not be deleted:", "Mnemonic successfully deleted from keychain. Clearing."))
        return;
    // A mnemonic the user typed in the meantime is not the deleted one.
    if (_mnemonic == _mnemonicBeingDeleted)
        setMnemonic(QString());
    _mnemonicBeingDeleted.clear();
    Q_EMIT mnemonicDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *incoming)
{
    if (!deletionDone(incoming, "Public key could not be deleted:"))
        return;
    Q_EMIT publicKeyDeleted();
    checkAllSensitiveDataDeleted();
}

// --- Server ---

template<typename Job>
void ClientSideEncryption::handleReply(Job *job, std::function<void(const QJsonDocument &, int)> onReply)
{
    connect(job, &Job::jsonReceived, this,
            [this, forgets = _forgetCount, onReply = std::move(onReply)](const QJsonDocument &json, int statusCode) {
                if (!forgottenSince(forgets))
                    onReply(json, statusCode);
            });
}

void ClientSideEncryption::startKeyRequest(const QString &endpoint,
                                           std::function<void(const QJsonDocument &, int)> onReply)
{
    const auto acc = account();
    // Without a parent: the job holds the account, which owns this object, and must not be
    // deleted a second time with it when its own release frees the account.
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + endpoint);
    // Wrapped with the mnemonic, the private key still must not reach the log.
    job->setBodyRedacted(endpoint == QLatin1String("private-key"));
    // The job is captured as a raw pointer, which is valid here because this runs from the job's
    // own signal.
    handleReply(job, [job, onReply = std::move(onReply)](const QJsonDocument &json, int statusCode) {
        // Only the server's own answer says that a key does not exist: a 404 page of anything
        // on the way (a proxy, a gateway) says nothing about the keys.
        if (statusCode == 404 && !serverSaysNotFound(*job)) {
            qCWarning(lcCse) << "A 404 without the server's answer for" << job->path() << "; taken as no answer";
            // With 0 the callers take their branch for an unclear answer. A proxy's 404 for the
            // public key thus ends in abandonSetUp(), where a real one would lead to a new key
            // pair.
            statusCode = 0;
        }
        onReply(json, statusCode);
    });
    job->start();
}

void ClientSideEncryption::getPublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT initializationFinished(false);
        return;
    }
    // Three outcomes: a certificate to validate, the server's word that there is none, or no clear
    // answer. Only the second may lead to new keys.
    startKeyRequest(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
        const auto acc = account();
        if (!acc) {
            Q_EMIT initializationFinished(false);
            return;
        }
        if (statusCode == 200) {
            // A reply without an entry for this user gives an empty string and so a null
            // certificate, which the validation that follows turns down.
            const QString pem
                    = ocsData(json).value(QLatin1String("public-keys")).toObject().value(acc->davUser()).toString();
            setCertificate(QSslCertificate(pem.toLocal8Bit(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
        } else if (statusCode == 404) {
            qCDebug(lcCse) << "No public key on the server";
            // The server has no key and the account must not make one, so the set-up cannot
            // succeed; leftovers of earlier keys are deleted.
            if (!acc->e2eEncryptionKeysGenerationAllowed()) {
                qCDebug(lcCse) << "User did not allow E2E keys generation.";
                failedToInitialize();
                return;
            }
            generateKeyPair();
        } else {
            qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
            abandonSetUp();
        }
    });
}

void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    // Reached with a certificate from the public-key reply, from the signing request or from a
    // resumed upload. It decides between fetching the wrapped private key and uploading one.
    startKeyRequest(QStringLiteral("server-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            abandonSetUp();
            return;
        }
        const QByteArray serverKey = ocsData(json).value(QLatin1String("public-key")).toString().toLatin1();
        // A reply without a readable key says nothing about our certificate: forgetting the keys
        // for it would delete the only copy of a key the server has signed.
        if (verifyCertificateSignature(getCertificate(), serverKey) == CertificateSignature::UnreadableKey) {
            qCWarning(lcCse) << "The server's public key is unreadable; the keys stay";
            abandonSetUp();
            return;
        }
        if (checkServerPublicKeyValidity(serverKey)) {
            // No private key here means that the certificate came from the server, so its private
            // key is there too, wrapped. A key held here has still to be wrapped and uploaded.
            if (getPrivateKey().isEmpty())
                getPrivateKeyFromServer();
            else
                encryptPrivateKey();
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // A private key held here belongs to the certificate (it was just signed, or the
        // set-up is being resumed) and the server does not keep it wrapped yet: it exists only
        // here. The next start takes the set-up up again.
        if (!getPrivateKey().isEmpty()) {
            qCWarning(lcCse) << "The certificate of the key pair kept here does not verify against the server's key;"
                             << "the keys stay";
            abandonSetUp();
            return;
        }
        // Counted before the comparison: the first and second mismatch fetch the certificate
        // again, and the third reaches 3 and gives up.
        if (++_certificateRounds >= maxCertificateRounds) {
            qCWarning(lcCse) << "The server's certificate for the user did not verify against its key"
                             << _certificateRounds << "times; giving up";
            failedToInitialize();
            return;
        }
        // Forgotten first, then asked again, so that the new request carries the raised counter
        // and its reply is accepted.
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
}

// Folds the four results into yes or no. A caller that must tell an unreadable server key from a
// failed signature has to ask verifyCertificateSignature() itself.
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    switch (verifyCertificateSignature(getCertificate(), serverPublicKeyString)) {
    case CertificateSignature::UnreadableCertificate:
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    case CertificateSignature::UnreadableKey:
    case CertificateSignature::NotVerified:
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    case CertificateSignature::Verified:
        break;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    startKeyRequest(QStringLiteral("private-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200) {
            const QByteArray envelope = ocsData(json).value(QLatin1String("private-key")).toString().toLocal8Bit();
            // No mnemonic opens an answer without a wrapped key: the user is not asked for one.
            // Older envelopes have no salt.
            const QByteArrayList parts = splitCipherParts(envelope);
            if (parts.size() < 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty()) {
                qCWarning(lcCse) << "The server's answer holds no wrapped private key";
                Q_EMIT initializationFinished(false);
                return;
            }
            decryptPrivateKey(envelope);
        } else if (statusCode == 404) {
            // The certificate verified but its private key is not on the server, so nothing can be
            // unwrapped. The set-up ends without deleting or generating keys.
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
            Q_EMIT initializationFinished(false);
        } else {
            qCWarning(lcCse) << "Error while requesting the private key:" << statusCode;
            Q_EMIT initializationFinished(false);
        }
    });
}

void ClientSideEncryption::checkServerHasSavedKeys()
{
    // Only the server's word that a key is gone (404) lets the local copy go; a server that
    // cannot answer now says nothing about the keys.
    const auto onMissingOrFailed = [this](const char *which, int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
        } else {
            qCWarning(lcCse) << "Could not check that the server holds the" << which << "key, status" << statusCode
                             << "; the local keys stay";
            Q_EMIT initializationFinished(false);
        }
    };
    // The two keys are asked for one after the other. The certificate from the first reply is
    // carried into the second, where it is needed if the private key turns out to be missing.
    startKeyRequest(QStringLiteral("public-key"), [this, onMissingOrFailed](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            onMissingOrFailed("public", statusCode);
            return;
        }
        const auto acc = account();
        if (!acc) {
            Q_EMIT initializationFinished(false);
            return;
        }
        const QSslCertificate serverCertificate(ocsData(json)
                                                        .value(QLatin1String("public-keys"))
                                                        .toObject()
                                                        .value(acc->davUser())
                                                        .toString()
                                                        .toLocal8Bit(),
                                                QSsl::Pem);
        startKeyRequest(QStringLiteral("private-key"),
                        [this, onMissingOrFailed, serverCertificate](const QJsonDocument &, int code) {
                            // The resumed upload gets its chance before a 404 is allowed to delete
                            // the local keys. If it starts, it announces the end of the set-up
                            // itself.
                            if (code == 404 && resumeKeyUpload(serverCertificate))
                                return;
                            if (code != 200) {
                                onMissingOrFailed("private", code);
                                return;
                            }
                            // False is no sign of failure here: both keys exist on the server, and
                            // those read from the keychain are in use.
                            Q_EMIT initializationFinished(false);
                        });
    });
}

bool ClientSideEncryption::resumeKeyUpload(const QSslCertificate &serverCertificate)
{
    // A set-up cut short after the server signed our key but before it took the wrapped key:
    // the server's certificate holds the key kept here, so the upload is made now. Deleting the
    // key instead would leave a certificate on the server whose key is nowhere.
    Bio bio(getPrivateKey());
    // A null server certificate or an unreadable local key also gives false here, and the caller
    // then treats the 404 as it stands.
    if (!certificateHoldsKey(serverCertificate, PKey::readPrivateKey(bio))) {
        ERR_clear_error();
        return false;
    }
    qCInfo(lcCse) << "The server holds our certificate but not the wrapped private key: uploading it";
    // setCertificate() keeps the private key in the record. The validation therefore finds one and
    // goes on to encryptPrivateKey() instead of asking the server for the key it lacks.
    setCertificate(serverCertificate);
    fetchAndValidatePublicKeyFromServer();
    return true;
}

// --- Key pair and signing request ---

void ClientSideEncryption::generateKeyPair()
{
    // Reached only after the server itself said that it has no key for the user. A failure up to
    // the signing request deletes what was made, since the server knows nothing of it yet.
    qCInfo(lcCse) << "No public key, generating a pair.";
    PKeyCtx ctx(EVP_PKEY_RSA);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    PKey keyPair = PKey::generate(ctx);
    if (!keyPair) {
        qCWarning(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }
    const QByteArray privateKeyPem = pemOf(writePrivateKeyPem, keyPair);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // Put into the record now, so that the certificate which comes back from signing joins it and
    // encryptPrivateKey() finds the key to wrap.
    setPrivateKey(privateKeyPem);

    // A second handle is parsed from the PEM, which proves that the stored form can be read before
    // anything relies on it. generateCSR() signs with this handle and gives the other one back.
    Bio readBack(privateKeyPem);
    PKey signingKey = PKey::readPrivateKey(readBack);
    if (!signingKey) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    qCDebug(lcCse) << "Key correctly generated";

    auto [csr, key] = generateCSR(std::move(keyPair), std::move(signingKey));
    if (csr.isEmpty()) {
        failedToInitialize();
        return;
    }
    // Move-only, and the keychain's completion is copied around.
    auto heldKey = std::make_shared<PKey>(std::move(key));
    // Mnemonic, private key and public key are stored in that order before the server sees the
    // request. Once it has signed, the next start thus finds what it needs to finish. The
    // init-capture of csr copies the structured binding into the lambda.
    writeMnemonic([this, heldKey, csr = csr](bool succeeded) {
        if (!succeeded) {
            qCWarning(lcCse) << "The mnemonic could not be stored in the keychain";
            failedToInitialize();
            return;
        }
        writeKeyPair(std::move(*heldKey), csr);
    });
}

// Builds and signs the request. An empty first member means failure; the key pair is handed back
// in both cases, because it was moved in.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey signingKey)
{
    // The unique_ptr frees the request on the many early returns. A failed allocation is caught by
    // the version check, which then sees 0.
    const std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
    // The encoded value 0 stands for version 1 of the request format.
    constexpr long version = 0;
    const int versionResult = request ? X509_REQ_set_version(request.get(), version) : 0;
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << version << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }

    const auto acc = account();
    const auto *theme = Theme::instance();
    // The common name is the user id as UTF-8, whatever the locale: the server compares it
    // with the user's id.
    const std::pair<const char *, QString> entries[] = {
            {"C", theme->e2eeCsrCountry()},           {"ST", theme->e2eeCsrState()},
            {"L", theme->e2eeCsrLocality()},          {"O", theme->e2eeCsrOrganisation()},
            {"CN", acc ? acc->davUser() : QString()},
    };
    // The name belongs to the request and is edited in place, so it must not be freed here.
    X509_NAME *subject = X509_REQ_get_subject_name(request.get());
    for (const auto &[field, value] : entries) {
        const QByteArray utf8 = value.toUtf8();
        // The arguments -1 and 0 append the entry as a new component at the end, so the subject
        // keeps the order of the table: C, ST, L, O, CN.
        if (X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), -1,
                                       0)
            != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            ERR_clear_error();
            return {QByteArray(), std::move(keyPair)};
        }
    }
    if (X509_REQ_set_subject_name(request.get(), subject) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }
    // Returns the length of the signature and not 1 on success, 256 for a 2048-bit key, hence the
    // test for <= 0.
    if (X509_REQ_sign(request.get(), signingKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }
    Bio out;
    if (PEM_write_bio_X509_REQ(out, request.get()) != 1) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }
    const QByteArray csr = readAllFromBio(out);
    qCDebug(lcCse) << "CSR generated";

    // A mnemonic that is already set is kept. A new one is drawn only after the request is
    // complete, so an earlier failure does not leave one behind.
    if (_mnemonic.isEmpty())
        generateMnemonic();
    if (_mnemonic.isEmpty()) {
        qCWarning(lcCse) << "No mnemonic could be made for the new key";
        return {QByteArray(), std::move(keyPair)};
    }
    return {csr, std::move(keyPair)};
}

// Stores the private key, then the public key, and sends the request last. Each step waits for the
// keychain's answer to the one before; a refused write ends the set-up before the server has
// signed anything.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csrContent)
{
    const QByteArray privateKeyPem = pemOf(writePrivateKeyPem, keyPair);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // std::function needs copyable captures and PKey can only be moved, so the key travels through
    // the callbacks in a shared pointer.
    auto heldKey = std::make_shared<PKey>(std::move(keyPair));
    writeKeychainEntry(privateKeySuffixC, privateKeyPem, true, [this, heldKey, csrContent](bool succeeded) {
        if (!succeeded) {
            qCWarning(lcCse) << "The private key could not be stored in the keychain";
            failedToInitialize();
            return;
        }
        const QByteArray publicKeyPem = pemOf(writePublicKeyPem, *heldKey);
        if (publicKeyPem.isEmpty()) {
            qCWarning(lcCse) << "Could not read public key from bio.";
            failedToInitialize();
            return;
        }
        writeKeychainEntry(publicKeySuffixC, publicKeyPem, true, [this, heldKey, csrContent](bool written) {
            if (!written) {
                qCWarning(lcCse) << "The public key could not be stored in the keychain";
                failedToInitialize();
                return;
            }
            // The key is moved out of the shared holder, which is empty afterwards; this callback
            // is the last to use it.
            sendSignRequestCSR(std::move(*heldKey), csrContent);
        });
    });
}

void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT initializationFinished(false);
        return;
    }
    auto *job = new SignPublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setCsr(csrContent);
    auto heldKey = std::make_shared<PKey>(std::move(keyPair));
    handleReply(job, [this, heldKey](const QJsonDocument &json, int statusCode) {
        // A refusal leaves the stored keys alone, since a status other than 200 does not prove
        // that the server signed nothing.
        if (statusCode != 200) {
            qCWarning(lcCse) << "The server did not sign the certificate request:" << statusCode;
            abandonSetUp();
            return;
        }
        const QString pem = ocsData(json).value(QLatin1String("public-key")).toString();
        const QSslCertificate signedCertificate(pem.toLocal8Bit(), QSsl::Pem);
        if (signedCertificate.isNull()) {
            // An answer cut short may follow a signing the server kept: the keys stay, so that
            // the next start can finish the set-up.
            qCWarning(lcCse) << "The answer to the signing request holds no certificate; the keys stay";
            abandonSetUp();
            return;
        }
        setCertificate(signedCertificate);
        // The certificate must belong to the pair generated here, or data encrypted to it could
        // not be opened. A mismatch makes the pair worthless, so unlike the cases above it is
        // deleted.
        if (!certificateHoldsKey(getCertificate(), *heldKey)) {
            // Taking the errors one by one logs them and also empties the queue for later calls.
            while (const unsigned long error = ERR_get_error())
                qCWarning(lcCse) << ERR_lib_error_string(error);
            qCWarning(lcCse) << "The signed certificate does not hold the new key";
            failedToInitialize();
            return;
        }
        // Holding the right key is not enough: the signature is checked against the server's key
        // before the private key is uploaded.
        fetchAndValidatePublicKeyFromServer();
    });
    job->start();
}

void ClientSideEncryption::sendPublicKey()
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT initializationFinished(false);
        return;
    }
    auto *job = new StorePublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setPublicKey(getCertificate().toPem());
    handleReply(job, [this](const QJsonDocument &, int statusCode) {
        if (statusCode == 200) {
            saveCertificateIdentification();
            Q_EMIT initializationFinished(false);
        } else if (statusCode == 409) {
            confirmServerCertificate();
        } else {
            qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
            failedToInitialize();
        }
    });
    job->start();
}

void ClientSideEncryption::confirmServerCertificate()
{
    // The server already keeps a certificate for the user: only the same one is success.
    startKeyRequest(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
        const auto acc = account();
        if (!acc) {
            Q_EMIT initializationFinished(false);
            return;
        }
        if (statusCode != 200) {
            qCWarning(lcCse) << "Could not read the certificate the server keeps for the user:" << statusCode;
            failedToInitialize();
            return;
        }
        const QString pem
                = ocsData(json).value(QLatin1String("public-keys")).toObject().value(acc->davUser()).toString();
        const QSslCertificate serverCertificate(pem.toUtf8(), QSsl::Pem);
        // The null test comes first, because a null certificate has a fingerprint too: the hash of
        // no bytes.
        if (serverCertificate.isNull() || sha256Fingerprint(serverCertificate) != certificateSha256Fingerprint()) {
            qCWarning(lcCse) << "The server keeps another certificate for the user than"
                             << certificateSha256Fingerprint();
            failedToInitialize();
            return;
        }
        saveCertificateIdentification();
        Q_EMIT initializationFinished(false);
    });
}

// --- Mnemonic and passphrase ---

QString ClientSideEncryption::passphraseText(const QString &mnemonic)
{
    // Makes the passphrase independent of how the words were typed: "Apple Tree" and "apple  tree"
    // both give "appletree". Only the plain space is removed, so tabs and line breaks stay.
    // Wrapping and unwrapping must both go through here, or the derived keys would differ.
    QString text = mnemonic;
    text.remove(QLatin1Char(' '));
    return text.toLower();
}

void ClientSideEncryption::generateMnemonic()
{
    const QStringList words = WordList::getRandomWords(12);
    // With too few words the mnemonic stays as it was; callers test it for being empty to notice
    // the failure.
    if (words.size() != 12) {
        qCWarning(lcCse) << "Could not draw the words of a mnemonic";
        return;
    }
    setMnemonic(words.join(QLatin1Char(' ')));
}

// Wraps the private key with a key derived from the mnemonic and uploads it. The keychain entries
// are written again once the server has accepted the envelope.
void ClientSideEncryption::encryptPrivateKey()
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT initializationFinished(false);
        return;
    }
    // The server has signed the key pair and may keep it only here: a failure to wrap it ends
    // this set-up, keeping the keychain's copy for the next start.
    if (_mnemonic.isEmpty())
        generateMnemonic();
    if (_mnemonic.isEmpty()) {
        abandonSetUp();
        return;
    }
    const QString passphrase = passphraseText(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";
    // A failure travels on as empty bytes: no salt gives no key, and no key gives no envelope. The
    // one test below therefore covers all three steps.
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    const QByteArray key = salt.isEmpty() ? QByteArray() : EncryptionHelper::generatePassword(passphrase, salt);
    const QByteArray envelope = key.isEmpty()
            ? QByteArray()
            : EncryptionHelper::encryptPrivateKey(key, EncryptionHelper::privateKeyToPem(getPrivateKey()), salt);
    if (envelope.isEmpty()) {
        qCWarning(lcCse) << "Could not wrap the private key";
        abandonSetUp();
        return;
    }

    auto *job = new StorePrivateKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    job->setPrivateKey(envelope);
    handleReply(job, [this](const QJsonDocument &, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
            abandonSetUp();
            return;
        }
        // Only now is the certificate stored, after the server has both halves. A start that finds
        // it in the keychain goes on to the private key and the mnemonic.
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this, forgets = _forgetCount](bool succeeded) {
            if (forgottenSince(forgets))
                return;
            // The server keeps the key wrapped with this mnemonic now: forgetting the keys for
            // a keychain that refused it would leave nobody able to open it. The user is shown
            // the mnemonic; the entry stored when the key pair was made still holds it.
            if (!succeeded)
                qCWarning(lcCse) << "The keychain did not store the mnemonic again; the keys stay";
            // True marks that a private key was newly wrapped and uploaded with the mnemonic held
            // here; restoring an existing key in decryptPrivateKey() ends with false.
            Q_EMIT initializationFinished(true);
        });
    });
    job->start();
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT initializationFinished(false);
        return;
    }
    if (!acc->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        // The server's key cannot be opened without the mnemonic, and the user may not be asked
        // for it, so the set-up cannot go on.
        failedToInitialize();
        return;
    }
    const QString userName = acc->credentials() ? acc->credentials()->user() : QString();
    // Taken from the envelope once, as it is the same for each entry the user tries.
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);
    QString previousEntry;
    // Asks until an entry yields a working key. The other ways out are a cancelled question and
    // keys that were forgotten meanwhile; a wrong entry goes round again and is handed back to the
    // prompter.
    forever {
        const int forgetCount = _forgetCount;
        const std::optional<QString> entry
                = _prompter ? _prompter->askMnemonic(userName, acc->displayName(), previousEntry) : std::nullopt;
        // Other events run while the question is open: keys forgotten meanwhile, with the
        // account removed say, are not stored again.
        if (forgottenSince(forgetCount))
            return;
        if (!entry) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        previousEntry = *entry;
        const QString passphrase = passphraseText(*entry);
        QByteArray privateKey;
        for (const auto derive :
             {&EncryptionHelper::generatePassword, &EncryptionHelper::deprecatedSha1GeneratePassword,
              &EncryptionHelper::deprecatedGeneratePassword}) {
            // The current derivation is tried first, then the two deprecated ones, so envelopes
            // wrapped by older clients still open. A wrong mnemonic fails with all three and
            // leaves privateKey empty.
            privateKey = EncryptionHelper::decryptPrivateKey(derive(passphrase, salt), key);
            if (!privateKey.isEmpty())
                break;
        }
        if (privateKey.isEmpty())
            continue;
        // Only a key that works makes the account initialised: a wrong entry leaves nothing.
        const CertificateInformation candidate(useTokenBasedEncryption()
                                                       ? CertificateInformation::HardwareCertificate
                                                       : CertificateInformation::SoftwareBrackwindCertificate,
                                               privateKey, getCertificate());
        // The round trip runs only while encryption counts as on: it is, for that moment alone.
        const QString held = std::exchange(_mnemonic, *entry);
        const bool working = checkEncryptionIsWorking(candidate);
        _mnemonic = held;
        if (!working)
            continue;
        setPrivateKey(privateKey);
        setMnemonic(*entry);
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this](bool succeeded) {
            // Here the keys may be forgotten when the mnemonic cannot be stored: the server still
            // has the wrapped key and the user has just typed the words that open it.
            // encryptPrivateKey() keeps them in the same case.
            if (!succeeded)
                failedToInitialize();
        });
        Q_EMIT initializationFinished(false);
        return;
    }
}

// The trailing slash lets callers append the endpoint directly. The version follows the server's
// capability: 2.0 and above use v2, while 1.2, for one, uses v1. Without an account the path is
// still built, with v1, and a warning is logged.
QString e2eeBaseUrl(const AccountPtr &account)
{
    QString version = QStringLiteral("v1");
    if (!account)
        qCWarning(lcCse) << "Account must be not null!";
    else if (account->capabilities().clientSideEncryptionVersion() >= 2.0)
        version = QStringLiteral("v2");
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version);
}

} // namespace HKV
