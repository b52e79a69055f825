/*
 * Looks up, checks, stores and uses the certificates of other users, and signs and verifies data
 * with CMS. A server lookup takes two requests: the first brings the users' certificates, the
 * second the server's key, and a certificate that this key did not sign or that names someone else
 * is left out. Each path of a lookup ends in one certificatesFetchedFromServer() signal, with an
 * empty result on failure. The keychain methods likewise answer by signal, using a null
 * certificate for a missing entry.
 */
#include "usercertificates.h"

#include "abstractcredentials.h"
#include "account.h"
#include "bio.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"
#include "openssltools.h"
#include "theme.h"
#include "x509holder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUrlQuery>

#include <algorithm>

#include <openssl/cms.h>
#include <openssl/err.h>

#include <qt6keychain/keychain.h>

namespace HKV {

namespace {

// The holder is empty when the text holds no readable certificate, so callers test the pointer
// before use.
X509Holder certificateFromPem(const QByteArray &pem)
{
    Bio bio(pem);
    return X509Holder::fromPem(bio);
}

// Reading and writing both build their key here. A change to the format would make entries stored
// earlier impossible to find.
QString certificateKeychainKey(const AccountPtr &account, const QString &userId)
{
    return AbstractCredentials::keychainKey(
            account->url().toString(), userId + QLatin1String("_e2e-certificate") + QLatin1String("_sharing"), userId);
}

// Without a parent: the job keeps the account alive, and so this key manager, which would
// otherwise delete the job a second time when the job's end lets the account go.
JsonApiJob *newJob(const AccountPtr &account, const QString &endpoint)
{
    return new JsonApiJob(account, e2eeBaseUrl(account) + endpoint);
}

// A missing level or one of another type gives an empty object in Qt, so a malformed reply reads
// as one without data.
QJsonObject ocsData(const QJsonDocument &reply)
{
    return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

} // namespace

namespace UserCertificates {

QHash<QString, BrackwindSslCertificate> fromPublicKeysReply(const QJsonDocument &reply, const QStringList &userIds)
{
    QHash<QString, BrackwindSslCertificate> certificates;
    const QJsonObject keys = ocsData(reply).value(QLatin1String("public-keys")).toObject();
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        if (!userIds.contains(it.key()))
            continue;
        // A value that is not a string becomes an empty text and so a null certificate. The user
        // still has an entry then, unlike one the reply does not mention.
        certificates.insert(it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem));
    }
    return certificates;
}

// The signature is checked first, so the name is read from a certificate the server's key has
// vouched for. The text returned is meant for the log.
QString refusalReason(const QSslCertificate &certificate, const QString &userId, const QByteArray &serverPublicKeyPem)
{
    switch (verifyCertificateSignature(certificate, serverPublicKeyPem)) {
    case CertificateSignature::UnreadableKey:
        return QStringLiteral("the server's public key is unreadable");
    case CertificateSignature::UnreadableCertificate:
        return QStringLiteral("the certificate is unreadable");
    case CertificateSignature::NotVerified:
        return QStringLiteral("the server's key did not sign it");
    case CertificateSignature::Verified:
        break;
    }
    const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    // The whole list is compared: a certificate with no common name is refused, and so is one with
    // two names of which one is the user's.
    if (commonNames != QStringList{userId})
        return QStringLiteral("it names another user");
    return {};
}

} // namespace UserCertificates

// The user ids travel along unchanged to the final signal, so that a receiver can tell which of
// several lookups it answers.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    const AccountPtr acc = account();
    if (!acc) {
        qCWarning(lcCse) << "No account to look up public keys with";
        Q_EMIT certificatesFetchedFromServer({}, userIds);
        return;
    }
    auto *job = newJob(acc, QStringLiteral("public-key"));
    const QByteArray ids = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
    QUrlQuery query;
    // The ids go out as one JSON array, so ["ann","bob"] becomes %5B%22ann%22%2C%22bob%22%5D.
    // Encoding it beforehand matters for ids with a plus sign, which QUrlQuery would leave as it
    // is.
    query.addQueryItem(QStringLiteral("users"), QString::fromLatin1(ids.toPercentEncoding()));
    job->addQueryParams(query);
    connect(job, &JsonApiJob::jsonReceived, this, [this, userIds](const QJsonDocument &json, int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            Q_EMIT certificatesFetchedFromServer({}, userIds);
        } else if (statusCode != 200) {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
            Q_EMIT certificatesFetchedFromServer({}, userIds);
        } else {
            // These certificates are not reported yet; the final signal follows after the check
            // against the server's key.
            checkUserCertificatesWithServerKey(UserCertificates::fromPublicKeysReply(json, userIds), userIds);
        }
    });
    job->start();
}

// The server key is fetched for every lookup rather than kept: a lookup is rare, and a key
// kept from before would outlive a change of the server's key.
void ClientSideEncryption::checkUserCertificatesWithServerKey(
        const QHash<QString, BrackwindSslCertificate> &certificates, const QStringList &userIds)
{
    // Null certificates have nothing to verify. When there are no others, the second request is
    // saved.
    const bool anyToCheck
            = std::any_of(certificates.cbegin(), certificates.cend(),
                          [](const BrackwindSslCertificate &certificate) { return !certificate.get().isNull(); });
    const AccountPtr acc = account();
    if (!anyToCheck || !acc) {
        // Without an account the certificates cannot be checked, so none is passed on. With
        // nothing to check, the map is empty or holds null entries and goes out as it is.
        Q_EMIT certificatesFetchedFromServer(anyToCheck ? QHash<QString, BrackwindSslCertificate>() : certificates,
                                             userIds);
        return;
    }
    auto *job = newJob(acc, QStringLiteral("server-key"));
    // The capture copies the map and the ids, since the parameters are references that may be gone
    // when the reply comes.
    connect(job, &JsonApiJob::jsonReceived, this, [=, this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            Q_EMIT certificatesFetchedFromServer({}, userIds);
            return;
        }
        const QByteArray serverKey = ocsData(json).value(QLatin1String("public-key")).toString().toLatin1();
        QHash<QString, BrackwindSslCertificate> trusted;
        for (auto it = certificates.cbegin(); it != certificates.cend(); ++it) {
            if (!it->get().isNull()) {
                if (const QString reason = UserCertificates::refusalReason(it->get(), it.key(), serverKey);
                    !reason.isEmpty()) {
                    qCWarning(lcCse) << "Leaving out the certificate of" << it.key() << "from the server:" << reason;
                    continue;
                }
            }
            // Null entries pass unchecked, so receivers have to test a certificate for null before
            // using it.
            trusted.insert(it.key(), *it);
        }
        Q_EMIT certificatesFetchedFromServer(trusted, userIds);
    });
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const AccountPtr acc = account();
    if (!acc) {
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem), userId);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // The property holds a shared pointer, which keeps the account alive while the keychain is
    // being read. The user id is read back in publicKeyFetchedForUserId().
    job->setProperty("account", QVariant::fromValue(acc));
    job->setProperty("userId", userId);
    // Without the fallback QtKeychain reports an error where no secure store exists, instead of
    // using plain settings.
    job->setInsecureFallback(false);
    job->setKey(certificateKeychainKey(acc, userId));
    connect(job, &QKeychain::Job::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    const QString userId = incoming ? incoming->property("userId").toString() : QString();
    const auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    // A null job, another kind of job, a keychain error and an empty entry all end in the same
    // null certificate. Only the user id tells the receiver which request it belongs to.
    if (!readJob || readJob->error() != QKeychain::NoError || readJob->binaryData().isEmpty()) {
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem), userId);
        return;
    }
    Q_EMIT certificateFetchedFromKeychain(QSslCertificate(readJob->binaryData(), QSsl::Pem), userId);
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const AccountPtr acc = account();
    if (!acc) {
        qCWarning(lcCse) << "No account to store the certificate for";
        Q_EMIT certificateWriteComplete(certificate, false);
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(certificateKeychainKey(acc, userId));
    job->setBinaryData(certificate.toPem());
    // The certificate is captured by value so that the signal can name it after the caller has
    // gone on.
    connect(job, &QKeychain::Job::finished, this, [this, certificate](QKeychain::Job *incoming) {
        const bool succeeded = incoming->error() == QKeychain::NoError;
        if (succeeded)
            qCInfo(lcCse) << "Certificate stored in keychain";
        else
            qCWarning(lcCse) << "Could not store the certificate in the keychain:" << incoming->errorString();
        Q_EMIT certificateWriteComplete(certificate, succeeded);
    });
    job->start();
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    // OpenSSL keeps its errors in a queue per thread. Emptying it on each way out keeps them from
    // being taken for errors of a later call.
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    const X509Holder certificate = certificateFromPem(_encryptionCertificate.getCertificate().toPem());
    if (!static_cast<X509 *>(certificate)) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return {};
    }
    const PKey privateKey = _encryptionCertificate.getEvpPrivateKey();
    Bio dataBio(data);
    // A detached signature leaves the data out, so the verifying side must be given exactly the
    // same bytes.
    CMS_ContentInfo *cms = CMS_sign(certificate, privateKey, nullptr, dataBio, CMS_DETACHED);
    if (!cms) {
        qCInfo(lcCse) << "Could not sign:" << openSslErrorText();
        return {};
    }
    Bio out;
    // The structure is written in DER form, which is what
    // verifySignatureCryptographicMessageSyntax() reads. It is freed before the result is looked
    // at, so both outcomes release it.
    const int written = i2d_CMS_bio(out, cms);
    CMS_ContentInfo_free(cms);
    return written == 1 ? readAllFromBio(out) : QByteArray();
}

// Only the given certificates count as signers (CMS_NOINTERN): a certificate carried in the
// signature is found by issuer and serial alone, which anyone can copy into one of their own.
bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &signature,
                                                                     const QByteArray &data,
                                                                     const QList<QByteArray> &certificates) const
{
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    Bio signatureBio(signature);
    CMS_ContentInfo *cms = d2i_CMS_bio(signatureBio, nullptr);
    if (!cms)
        return false;
    STACK_OF(X509) *trusted = sk_X509_new_null();
    // The guard is set before the null check on the stack, so that the message is freed on that
    // path too; sk_X509_pop_free() accepts a null stack.
    const auto freeAll = qScopeGuard([cms, trusted] {
        sk_X509_pop_free(trusted, X509_free);
        CMS_ContentInfo_free(cms);
    });
    if (!trusted)
        return false;
    for (const QByteArray &pem : certificates) {
        const X509Holder certificate = certificateFromPem(pem);
        X509 *x509 = certificate;
        // The stack needs a reference of its own, because the holder gives up its one at the end
        // of the pass. When the push fails, the extra reference is dropped again. Unreadable PEM
        // texts are skipped.
        if (x509 && X509_up_ref(x509) == 1 && sk_X509_push(trusted, x509) <= 0)
            X509_free(x509);
    }
    const STACK_OF(CMS_SignerInfo) *signerInfos = CMS_get0_SignerInfos(cms);
    // With no readable certificate or no signer there is nothing that could vouch for the data, so
    // the answer is no.
    if (sk_X509_num(trusted) == 0 || !signerInfos || sk_CMS_SignerInfo_num(signerInfos) == 0)
        return false;
    Bio dataBio(data);
    // CMS_NO_SIGNER_CERT_VERIFY leaves out the chain check: the given certificates are accepted as
    // signers on the caller's word, and just the signature and the data's digest are verified.
    return CMS_verify(cms, trusted, nullptr, dataBio, nullptr, CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN)
            == 1;
}

} // namespace HKV
