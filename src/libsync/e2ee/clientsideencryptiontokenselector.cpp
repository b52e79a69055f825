/*
 * Searches the hardware tokens reached through the account's PKCS #11 module for certificates fit
 * for end-to-end encryption and chooses one by its fingerprint. The search runs on a worker thread
 * and touches no member: it gathers its findings in a Discovery, which a continuation on the
 * selector's own thread copies into the members before emitting signals. Candidates are not
 * self-signed, carry the e-mail protection usage and are listed newest first; the first that also
 * verifies is chosen. A failed search leaves the chosen fingerprint as it was.
 */
#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "openssltools.h"
#include "pkcs11slotlist.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <QSslError>
#include <QtConcurrent/QtConcurrentRun>

#include <libp11.h>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcCseSelector, "brackwind.sync.clientsideencryption.selector", QtInfoMsg)

namespace {

// The digest as base64 text: 32 bytes give 44 characters. List entries and the chosen fingerprint
// both come from here, so they compare byte for byte.
QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

bool hasEmailProtection(const QSslCertificate &certificate)
{
    bool qualifies = false;
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                               << (extension.isSupported() ? "is supported" : "") << extension.name()
                               << extension.value() << extension.oid();
        // After a match the loop goes on only so that the remaining extensions reach the debug
        // log.
        if (qualifies || extension.oid() != QLatin1String("2.5.29.37"))
            continue;
        const QVariantList usages = extension.value().toList();
        for (const QVariant &usage : usages) {
            qCDebug(lcCseSelector) << "EKU:" << usage;
            if (usage.toString() == QLatin1String("E-mail Protection")) {
                qualifies = true;
                break;
            }
        }
    }
    return qualifies;
}

} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{ }

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // The continuation refers to the account weakly: the future may be kept by the account's
    // own key manager. The worker gets the module path alone: were it to hold the last reference
    // to the account, the account would be destroyed off its own thread.
    const QWeakPointer<Account> weakAccount = account.toWeakRef();
    const QByteArray modulePath = account ? account->encryptionHardwareTokenDriverPath().toLatin1() : QByteArray();
    // The worker holds no pointer to this object, so it may outlast it. With this as context, the
    // continuation runs on this object's thread, and not at all once the object is destroyed. The
    // account may be gone by then, in which case applyDiscovery gets a null pointer.
    return QtConcurrent::run([modulePath] { return discoverCertificates(modulePath); })
            .then(this, [this, weakAccount](const Discovery &discovery) {
                applyDiscovery(discovery, weakAccount.toStrongRef());
            });
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
}

ClientSideEncryptionTokenSelector::Discovery
ClientSideEncryptionTokenSelector::discoverCertificates(const QByteArray &modulePath)
{
    Discovery discovery;
    // Returns a copy of what was gathered so far, marked as failed; candidates found before the
    // failure stay in it.
    const auto fail = [&discovery](const char *message, const QByteArray &reason = {}, const QByteArray &detail = {}) {
        qCWarning(lcCseSelector) << message << reason << detail;
        discovery.failed = true;
        return discovery;
    };

    Pkcs11Context context(Pkcs11Context::State::CreateContext);
    // An empty path would make the loader look for the module's functions in the program itself.
    if (!context || modulePath.isEmpty() || PKCS11_CTX_load(context, modulePath.constData()) != 0)
        return fail("loading pkcs11 engine failed:", firstOpenSslErrorReason(), modulePath);
    // The slot list takes over the context, and both end with this function, so nothing that
    // points into them may go into the Discovery.
    Pkcs11SlotList tokenSlots(std::move(context));
    if (!tokenSlots.enumerate())
        return fail("no slots available", firstOpenSslErrorReason());
    if (tokenSlots.count() == 0)
        return fail("no tokens found");

    // From here on the optional holds a list, if only an empty one. applyDiscovery relies on the
    // difference: a module that does not load keeps the earlier list, while a token without a
    // suitable certificate replaces it with an empty one.
    QVariantList &certificates = discovery.certificates.emplace();
    PKCS11_SLOT *slot = nullptr;
    for (unsigned int tokenIndex = 0; tokenIndex < tokenSlots.count(); ++tokenIndex) {
        // Null starts the search, and each later call continues from the previous slot. Finding
        // nothing at all ends as a success with an empty list.
        slot = tokenSlots.findNextToken(slot);
        if (!slot)
            break;
        Pkcs11SlotList::logSlot(slot, lcCseSelector);

        PKCS11_CERT *entries = nullptr;
        unsigned int entryCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &entries, &entryCount) != 0)
            return fail("PKCS11_enumerate_certs failed", firstOpenSslErrorReason());
        for (unsigned int index = 0; index < entryCount; ++index) {
            PKCS11_CERT *entry = &entries[index];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << entry->label;
            qCInfo(lcCseSelector)
                    << "new certificate ID:"
                    << QByteArray(reinterpret_cast<const char *>(entry->id), qsizetype(entry->id_len)).toBase64();
            const std::optional<QSslCertificate> certificate = Pkcs11SlotList::certificateOf(entry);
            if (!certificate)
                return fail("PEM_write_bio_X509 failed", firstOpenSslErrorReason());
            const QByteArray fingerprint = fingerprintOf(*certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate->subjectDisplayName()
                                  << "issuer:" << certificate->issuerDisplayName()
                                  << "valid since:" << certificate->effectiveDate()
                                  << "valid until:" << certificate->expiryDate()
                                  << "serial number:" << certificate->serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;
            if (certificate->isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!hasEmailProtection(*certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure "
                                          "Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }
            certificates.append(QVariantMap{
                    {QStringLiteral("label"), QString::fromLatin1(entry->label)},
                    {QStringLiteral("subject"), certificate->subjectDisplayName()},
                    {QStringLiteral("issuer"), certificate->issuerDisplayName()},
                    {QStringLiteral("serialNumber"), certificate->serialNumber()},
                    {QStringLiteral("validSince"), certificate->effectiveDate()},
                    {QStringLiteral("validUntil"), certificate->expiryDate()},
                    {QStringLiteral("sha256Fingerprint"), fingerprint},
                    {QStringLiteral("certificate"), QVariant::fromValue(*certificate)},
            });
            // The latest start of validity comes first, because the choice takes the first match:
            // 2021, 2024, 2022 become 2024, 2022, 2021. Sorting after each addition keeps the list
            // in order even if a later certificate fails and the list is returned as it stands.
            std::sort(certificates.begin(), certificates.end(), [](const QVariant &left, const QVariant &right) {
                return left.toMap().value(QStringLiteral("validSince")).toDateTime()
                        > right.toMap().value(QStringLiteral("validSince")).toDateTime();
            });
        }
    }

    discovery.chosenFingerprint = processDiscoveredCertificates(certificates);
    return discovery;
}

// Returns the fingerprint of the first certificate in list order that verifies, or an empty array
// if none does. Those passed over stay in the list.
QByteArray ClientSideEncryptionTokenSelector::processDiscoveredCertificates(const QVariantList &certificates)
{
    for (const QVariant &entry : certificates) {
        const QVariantMap map = entry.toMap();
        const QSslCertificate certificate = map.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        // The certificate is passed alone, without intermediates, so its issuer has to be found
        // among the CA certificates of Qt's default configuration.
        const QList<QSslError> errors = QSslCertificate::verify({certificate});
        if (!errors.isEmpty()) {
            for (const QSslError &error : errors)
                qCInfo(lcCseSelector) << error;
            continue;
        }
        const QByteArray fingerprint = fingerprintOf(certificate);
        qCInfo(lcCseSelector) << "selected certificate" << map.value(QStringLiteral("subject")) << "from"
                              << map.value(QStringLiteral("issuer")) << "fingerprint" << fingerprint << "serialNumber"
                              << certificate.serialNumber();
        return fingerprint;
    }
    return {};
}

void ClientSideEncryptionTokenSelector::applyDiscovery(const Discovery &discovery, const AccountPtr &account)
{
    // The list is replaced before a signal goes out, so listeners already see the new one, even
    // after a failure part-way through.
    if (discovery.certificates)
        _discoveredCertificates = *discovery.certificates;
    if (discovery.failed) {
        Q_EMIT failedToInitialize(account);
        return;
    }
    // Nothing verified: the earlier fingerprint stays and no signal is emitted.
    if (discovery.chosenFingerprint.isEmpty())
        return;
    // Finding the same certificate again still emits isSetupChanged, but not
    // sha256FingerprintChanged.
    setSha256Fingerprint(discovery.chosenFingerprint);
    Q_EMIT isSetupChanged();
}

} // namespace HKV
