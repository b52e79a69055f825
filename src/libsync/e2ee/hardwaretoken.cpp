// The account's key pair on a PKCS#11 token: log in, collect the certificates that have a key,
// take the chosen one and prove that it works before it is put to use.

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "encryptionprompter.h"
#include "openssltools.h"
#include "pkcs11slotlist.h"

#include <QCryptographicHash>

#include <libp11.h>

#include <algorithm>

namespace HKV {

void ClientSideEncryption::releaseTokenState()
{
    _tokenSlots.reset();
    _encryptionCertificate.clear();
    _tokenCertificates.clear();
    _tokenNeedsPkcs1Padding = false;
}

ClientSideEncryption::TokenLogin ClientSideEncryption::loginToToken(PKCS11_slot_st *slot, QWidget *settingsDialog)
{
    for (;;) {
        QString pin = _cachedPin;
        const bool asked = pin.isEmpty();
        if (asked) {
            const std::optional<QString> answer = _prompter ? _prompter->askTokenPin(settingsDialog) : std::nullopt;
            if (!answer || answer->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                return TokenLogin::Cancelled;
            }
            pin = *answer;
        }
        if (PKCS11_login(slot, 0, pin.toLatin1().constData()) != 0) {
            // The token's error says nothing the user can act on beyond the message.
            firstOpenSslErrorReason();
            if (_prompter)
                _prompter->showInvalidTokenPin(settingsDialog);
            _cachedPin.clear();
            continue;
        }
        int loggedIn = 0;
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << firstOpenSslErrorReason();
            _cachedPin.clear();
            return TokenLogin::Failed;
        }
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            _cachedPin.clear();
            return TokenLogin::Failed;
        }
        if (asked)
            cacheTokenPin(pin);
        return TokenLogin::LoggedIn;
    }
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Pkcs11Context context(Pkcs11Context::State::CreateContext);
    releaseTokenState();

    const auto fail = [this](const char *message, const QByteArray &reason = {}) {
        qCWarning(lcCse) << message << reason;
        releaseTokenState();
        failedToInitialize();
    };

    const AccountPtr acc = account();
    const QByteArray modulePath = acc ? acc->encryptionHardwareTokenDriverPath().toLatin1() : QByteArray();
    // An empty path would make the loader look for the module's functions in the program itself.
    if (!context || modulePath.isEmpty() || PKCS11_CTX_load(context, modulePath.constData()) != 0) {
        fail("loading pkcs11 engine failed:", firstOpenSslErrorReason());
        return;
    }
    const auto tokenSlots = std::make_shared<Pkcs11SlotList>(std::move(context));
    if (!tokenSlots->enumerate()) {
        fail("no slots available", firstOpenSslErrorReason());
        return;
    }

    PKCS11_SLOT *slot = nullptr;
    for (unsigned int tokenIndex = 0; tokenIndex < tokenSlots->count(); ++tokenIndex) {
        slot = tokenSlots->findNextToken(slot);
        if (!slot)
            break;
        Pkcs11SlotList::logSlot(slot, lcCse);
        if (PKCS11_open_session(slot, 0) != 0) {
            fail("PKCS11_open_session failed", firstOpenSslErrorReason());
            return;
        }
        // Only whether the question can be asked matters: the login follows in any case.
        int loggedIn = 0;
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            fail("PKCS11_is_logged_in failed", firstOpenSslErrorReason());
            return;
        }
        switch (loginToToken(slot, settingsDialog)) {
        case TokenLogin::LoggedIn:
            break;
        case TokenLogin::Cancelled:
            _tokenCertificates.clear();
            Q_EMIT initializationFinished(false);
            return;
        case TokenLogin::Failed:
            releaseTokenState();
            failedToInitialize();
            return;
        }

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            fail("PKCS11_enumerate_certs failed", firstOpenSslErrorReason());
            return;
        }
        for (unsigned int index = 0; index < certificateCount; ++index) {
            PKCS11_CERT *entry = &certificates[index];
            std::optional<QSslCertificate> certificate = Pkcs11SlotList::certificateOf(entry);
            if (!certificate) {
                fail("PEM_write_bio_X509 failed", firstOpenSslErrorReason());
                return;
            }
            if (certificate->isSelfSigned()) {
                qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            PKCS11_KEY *key = PKCS11_find_key(entry);
            if (!key) {
                // One certificate without its key (left from an old key pair, say) does not make
                // the others on the token unusable.
                qCWarning(lcCse) << "PKCS11_find_key failed" << firstOpenSslErrorReason() << "skipping the certificate"
                                 << certificate->subjectDisplayName();
                continue;
            }
            qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                           << certificate->digest(QCryptographicHash::Sha256).toBase64();
            qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << static_cast<const void *>(key);
            CertificateInformation record(entry, std::move(*certificate), tokenSlots);
            const QList<QSslError> errors = record.verify();
            for (const QSslError &error : errors)
                qCInfo(lcCse) << "certificate validation error" << error;
            _tokenCertificates.append(std::move(record));
        }
    }

    const QByteArray wanted = _usbTokenInformation.sha256Fingerprint();
    const auto chosen = std::find_if(
            _tokenCertificates.cbegin(), _tokenCertificates.cend(), [&wanted](const CertificateInformation &record) {
                const QByteArray fingerprint = record.sha256Fingerprint();
                if (wanted.isEmpty() || fingerprint == wanted)
                    return true;
                qCDebug(lcCse) << "skipping certificate from"
                               << "with fingerprint" << fingerprint << "different from" << wanted;
                return false;
            });
    if (chosen == _tokenCertificates.cend()) {
        releaseTokenState();
        failedToInitialize();
        return;
    }
    // A copy: the self-test may start the procedure again, which replaces the list.
    const CertificateInformation record = *chosen;
    setEncryptionCertificate(record);
    _tokenSlots = tokenSlots;

    if (!record.canEncrypt()) {
        // Expired, not yet valid, revoked or not trusted: others must not encrypt to it, so it is
        // not published. It still decrypts what was encrypted to it until the user migrates.
        qCWarning(lcCse) << "the token certificate is not valid for encryption: it is kept for decryption only"
                         << record.sha256Fingerprint();
        Q_EMIT initializationFinished(false);
        return;
    }
    // OAEP unless the token cannot do it: then PKCS #1 v1.5, which every token supports.
    if (!checkEncryptionIsWorking(record)) {
        qCInfo(lcCse) << "the token does not decrypt with OAEP padding, trying PKCS #1 v1.5";
        _tokenNeedsPkcs1Padding = true;
        if (!checkEncryptionIsWorking(record)) {
            fail("encryption is not properly setup");
            return;
        }
    }
    sendPublicKey();
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup())
        initializeHardwareTokenEncryption(settingsDialog);
    else
        Q_EMIT initializationFinished(false);
}

} // namespace HKV
