/*
 * Reads, checks, edits and writes the metadata document of one encrypted folder, which ties server
 * names to plain names, keys, IVs and tags. Construction parses the reply, settles its version,
 * fetches the top-level folder's keys where a nested folder needs them, checks the signature or
 * checksum and then emits setupComplete; isValid() tells how it ended. Edits change the items,
 * users and keys in memory, and encryptedMetadata() turns them into the text to upload. The
 * methods that take a journal compare the document with what was recorded of the folder before, so
 * that older or foreign documents can be refused.
 */
#include "foldermetadata.h"

#include "account.h"
#include "bio.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"
#include "metadatajsonwriter.h"
#include "pkey.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "usercertificates.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace HKV {

Q_LOGGING_CATEGORY(lcCseMetadata, "brackwind.sync.clientsideencryption.metadata", QtInfoMsg)

namespace {

// Metadata keys are AES-128 keys. The same length limits what keyChecksum covers and is the least
// verifyMetadataKey accepts.
constexpr int metadataKeySize = 16;
constexpr int nonceSize = 16;

// The member names are the document format itself and are shared by the reading and the writing
// code.
const auto metadataJsonKey = QStringLiteral("metadata");
const auto usersJsonKey = QStringLiteral("users");
const auto filedropJsonKey = QStringLiteral("filedrop");
const auto versionJsonKey = QStringLiteral("version");
const auto cipherTextJsonKey = QStringLiteral("ciphertext");
const auto nonceJsonKey = QStringLiteral("nonce");
const auto authenticationTagJsonKey = QStringLiteral("authenticationTag");
const auto initializationVectorJsonKey = QStringLiteral("initializationVector");
const auto counterJsonKey = QStringLiteral("counter");
const auto filesJsonKey = QStringLiteral("files");
const auto foldersJsonKey = QStringLiteral("folders");
const auto keyChecksumsJsonKey = QStringLiteral("keyChecksums");
const auto userIdJsonKey = QStringLiteral("userId");
const auto certificateJsonKey = QStringLiteral("certificate");
const auto encryptedMetadataKeyJsonKey = QStringLiteral("encryptedMetadataKey");
const auto encryptedFiledropKeyJsonKey = QStringLiteral("encryptedFiledropKey");
const auto keyJsonKey = QStringLiteral("key");
const auto filenameJsonKey = QStringLiteral("filename");
const auto mimetypeJsonKey = QStringLiteral("mimetype");
const auto metadataKeyJsonKey = QStringLiteral("metadataKey");
const auto metadataKeysJsonKey = QStringLiteral("metadataKeys");
const auto checksumJsonKey = QStringLiteral("checksum");
const auto encryptedJsonKey = QStringLiteral("encrypted");

// The version written into every version-2 document, whatever API version the server speaks:
// readers know only the document versions they were written for.
const auto writtenVersion2Text = QStringLiteral("2.0");

const QByteArray directoryMimeType = QByteArrayLiteral("httpd/unix-directory");
const QByteArray inodeDirectoryMimeType = QByteArrayLiteral("inode/directory");
const QByteArray fileDropFallbackMimeType = QByteArrayLiteral("application/octet-stream");

// Applied while reading, so that the two spellings of a directory's type are one from then on.
QByteArray normalisedMimeType(const QByteArray &mimetype)
{
    return mimetype == inodeDirectoryMimeType ? directoryMimeType : mimetype;
}

// Byte strings are written as text, or as null when empty; null reads back as empty.
QJsonValue textOrNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(bytes));
}

// The version is a number in the legacy documents written here and a string in those of version 2.
// One decimal is kept, so the number 2 becomes "2.0", while the string "2" stays as it is;
// versionOf knows both.
QString versionText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', 1);
    return {};
}

// The document's text as the reply carries it, a JSON string in the OCS envelope.
QByteArray metadataTextFromReply(const QByteArray &metadataReply)
{
    // A level that is missing or of another type reads as an empty object, so a malformed reply
    // ends as an empty text.
    const QJsonObject ocs = QJsonDocument::fromJson(metadataReply).object().value(QLatin1String("ocs")).toObject();
    return ocs.value(QLatin1String("data")).toObject().value(QLatin1String("meta-data")).toString().toUtf8();
}

// Parses twice: the envelope first, then the document that stands in it as a string.
QJsonObject metadataDocumentFromReply(const QByteArray &metadataReply)
{
    return QJsonDocument::fromJson(metadataTextFromReply(metadataReply)).object();
}

// The form in which the key manager is asked for a certificate, here and in the sealed journal
// entries.
QByteArray certificateFingerprint(const QSslCertificate &certificate)
{
    return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toBase64();
}

// Covers the first 16 bytes only, so a longer key has the same checksum as its first 16 bytes.
QByteArray keyChecksum(const QByteArray &key)
{
    return calcSha256(key.left(metadataKeySize));
}

// The certificates a CMS signature carries of its own: who claims to have signed it, which
// is worth nothing until checked against something trusted.
QList<QByteArray> certificatesInSignature(const QByteArray &signature)
{
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    Bio signatureBio(signature);
    CMS_ContentInfo *cms = d2i_CMS_bio(signatureBio, nullptr);
    if (!cms)
        return {};
    // The returned stack holds references of its own, which the guard below releases together with
    // the certificates. It is null when the signature carries none.
    STACK_OF(X509) *certificates = CMS_get1_certs(cms);
    const auto freeAll = qScopeGuard([cms, certificates] {
        if (certificates)
            sk_X509_pop_free(certificates, X509_free);
        CMS_ContentInfo_free(cms);
    });
    QList<QByteArray> pems;
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
        // With a null pointer i2d_X509 allocates the buffer itself. QByteArray copies it, so it
        // can be freed before the certificate is used.
        unsigned char *der = nullptr;
        const int length = i2d_X509(sk_X509_value(certificates, i), &der);
        if (length <= 0)
            continue;
        const QSslCertificate certificate(QByteArray(reinterpret_cast<const char *>(der), length), QSsl::Der);
        OPENSSL_free(der);
        if (!certificate.isNull())
            pems.append(certificate.toPem());
    }
    return pems;
}

} // namespace

// An empty mimetype counts as a directory, because the folders of a version-2 document are read as
// entries without one.
bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == inodeDirectoryMimeType || mimetype == directoryMimeType;
}

// The key is filled in by decryptFileDrops(), so this is false before that has run and for a drop
// that did not decrypt.
bool FolderMetadata::UserWithFileDropEntryAccess::isValid() const
{
    return !userId.isEmpty() && !decryptedFiledropKey.isEmpty();
}

// Tells only that the parts are there. Whether they decrypt shows in decryptedFileDrops.
bool FolderMetadata::FileDropEntry::isValid() const
{
    return !cipherText.isEmpty() && !nonce.isEmpty() && !authenticationTag.isEmpty();
}

// Set-up goes on after the constructor returns, so callers wait for setupComplete and ask
// isValid() then. An empty reply stands for a folder without a document. rootInfo brings the
// top-level folder's keys or, failing these, the path to fetch them from.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadataReply,
                               const RootEncryptedFolderInfo &rootInfo, const QByteArray &signature,
                               FolderType folderType, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _fetched(!metadataReply.isEmpty())
    , _isRootEncryptedFolder(folderType == Root)
    , _metadataKeyForEncryption(rootInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootInfo.keyForDecryption)
    , _keyChecksums(rootInfo.keyChecksums)
    , _initialSignature(signature)
{
    // Key checksums exist from version 2 on.
    _belowVersion2TopLevelFolder = !_isRootEncryptedFolder && rootInfo.keysSet();
    // Set only for a nested folder that was given no keys. An empty path sends the set-up straight
    // to initMetadata().
    const QString rootKeysPath = !_isRootEncryptedFolder && !rootInfo.keysSet() ? rootInfo.path : QString();
    const auto setUp = [this, rootKeysPath](QJsonObject document) {
        _initialDocument = std::move(document);
        // The version has to be known before the top-level folder is fetched:
        // slotRootE2eeFolderMetadataReceived chooses by it which keys to take.
        _existingMetadataVersion = versionOf(_initialDocument, !_fetched);
        if (!rootKeysPath.isEmpty()) {
            startFetchRootE2eeFolderMetadata(rootKeysPath);
            return;
        }
        initMetadata();
    };
    if (!_fetched) {
        setUp({});
        return;
    }
    // Parsed off the event loop: anyone allowed to drop files into the folder can make its
    // document megabytes long, and the program would freeze while it is parsed.
    auto *watcher = new QFutureWatcher<QJsonObject>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, setUp] {
        watcher->deleteLater();
        setUp(watcher->result());
    });
    // The worker gets its own copy of the reply and calls a free function, so it touches nothing
    // of this object, which may be destroyed while the parsing runs.
    watcher->setFuture(QtConcurrent::run([metadataReply] { return metadataDocumentFromReply(metadataReply); }));
}

// For a folder encrypted just now: there is no reply to parse, and no keys of a top-level folder
// are taken or fetched.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : QObject(nullptr)
    , _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _isRootEncryptedFolder(folderType == Root)
{
    initEmptyMetadata();
}

FolderMetadata::~FolderMetadata() = default;

bool FolderMetadata::isValid() const
{
    return _isMetadataValid;
}

// Only marks the account's status. The caller still has to end its own work and return its
// failure.
void FolderMetadata::reportError() const
{
    if (_account)
        _account->reportClientStatus(E2EeErrorGeneral);
}

// ---- Set-up ----

void FolderMetadata::initMetadata()
{
    // Decided by whether a reply came, not by what it held: a reply that parses to nothing goes on
    // as an existing document, gets no version and is refused, instead of passing for a new
    // folder.
    if (!_fetched) {
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata();
}

// The end of set-up for an existing document, after failures too, so setupComplete comes in either
// case. The parsed document is dropped here, after which the signature cannot be checked again.
void FolderMetadata::finishSetup()
{
    _initialDocument = {};
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty())
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadata()
{
    // Below version 2 of the server's API the folder gets a legacy document with a key of its own.
    if (!_account || _account->capabilities().clientSideEncryptionVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    // A new top-level folder starts with the account's user as its only member. addUser() also
    // makes the metadata key and records its checksum. A nested folder makes no key here.
    if (_isRootEncryptedFolder) {
        const ClientSideEncryption *e2e = _account->e2e();
        const auto certificateType
                = e2e && e2e->useTokenBasedEncryption() ? HardwareCertificate : SoftwareBrackwindCertificate;
        const QSslCertificate ownCertificate = e2e ? e2e->getCertificate() : QSslCertificate();
        if (!addUser(_account->davUser(), ownCertificate, certificateType)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            emitSetupComplete();
            return;
        }
        // addUser() sets only the key to write with. Nothing has been written under an earlier key
        // yet, so both are the same.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

// Legacy folders have a key each, not one shared from the top-level folder. Without random bytes
// the metadata stays invalid.
void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    // Sent from the event loop, as set-up can end inside the constructor, before the creator was
    // able to connect.
    QTimer::singleShot(0, this, [this] { Q_EMIT setupComplete(); });
}

// Plain fetch without a lock. The outcome reaches slotRootE2eeFolderMetadataReceived, which
// continues the set-up of this nested document.
void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, Utility::trailingSlashPath(_remoteFolderRoot) + Utility::noLeadingSlashPath(path),
            _remoteFolderRoot, nullptr, QStringLiteral("/"));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _encryptedFolderMetadataHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
                                                   EncryptedFolderMetadataHandler::AllowEmptyMetadata);
}

// Set-up continues after a failure as well. A nested version-2 document then has no key and fails
// later, while a legacy one can still be read with the key it carries itself.
void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    const QSharedPointer<FolderMetadata> rootMetadata
            = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (statusCode == 200 && rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        _belowVersion2TopLevelFolder = true;
        // The key to write with is taken for a legacy document too, so that its next version-2
        // write is under the top-level folder's key. The key to read with is taken for version 2
        // only, as a legacy document is encrypted under its own.
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _keyChecksums.unite(rootMetadata->keyChecksums());
        }
        // Vouched for by the top-level document's own trusted signer, its users may sign the
        // documents below it.
        for (const UserWithFolderAccess &user : std::as_const(rootMetadata->_folderUsers))
            _rootFolderUserCertificates.append(user.certificatePem);
    }
    initMetadata();
}

// Parses on the calling thread; outlineReply() gives the same answer from a worker thread.
FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadataReply)
{
    return versionOf(metadataDocumentFromReply(metadataReply), metadataReply.isEmpty());
}

FolderMetadata::MetadataVersion FolderMetadata::versionOf(const QJsonObject &document, bool empty)
{
    // Legacy documents keep the version inside "metadata", version-2 documents beside it. The
    // inner one is used when both are present.
    const QJsonValue metadata = document.value(metadataJsonKey);
    QString version;
    if (metadata.isObject() && metadata.toObject().contains(versionJsonKey))
        version = versionText(metadata.toObject().value(versionJsonKey));
    else if (document.contains(versionJsonKey))
        version = versionText(document.value(versionJsonKey));

    if (version == QLatin1String("1.2"))
        return Version1_2;
    if (version == QLatin1String("2.0") || version == QLatin1String("2"))
        return Version2_0;
    if (version == QLatin1String("2.1"))
        return Version2_1;
    // No reply at all counts as version 1, which is how a folder without a document enters the
    // set-up. A reply without a version does not get here.
    if (version == QLatin1String("1.0") || version == QLatin1String("1.1") || empty)
        return Version1;
    // A version no client writes is read as none: taken for 1.0, it would need neither a
    // signature nor a checksum.
    return VersionUndefined;
}

FolderMetadata::RecordedVersion2 FolderMetadata::journalRecordedVersion2(SyncJournalDb &journal,
                                                                         const QString &folderPath)
{
    const auto isVersion2 = [](const SyncJournalFileRecord &record) {
        return record.isValid()
                && record._e2eEncryptionStatus
                == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    };
    SyncJournalFileRecord record;
    // The path may be the server's mangled one or the plain one. The mangled name is looked up
    // first.
    if (!journal.getFileRecordByE2eMangledName(folderPath, &record) || !record.isValid())
        journal.getFileRecord(folderPath, &record);
    if (isVersion2(record))
        return RecordedVersion2::Folder;
    SyncJournalFileRecord topLevel;
    // A record found under a mangled name supplies the plain path for finding the top-level
    // folder; otherwise the given path is used as it came.
    if (journal.getRootE2eFolderRecord(record.isValid() ? record.path() : folderPath, &topLevel)
        && isVersion2(topLevel))
        return RecordedVersion2::TopLevelFolder;
    return RecordedVersion2::None;
}

QString FolderMetadata::legacyBelowVersion2Reason()
{
    return tr("The encrypted folder's metadata is of a version without a checksum, inside a folder of version 2; it "
              "is refused.");
}

bool FolderMetadata::holdsDocument(const QByteArray &metadataReply)
{
    // Every version keeps its keys and version in "metadata": without them the rest names
    // nothing anyone could decrypt, and read as a version it would be refused as an older one.
    return !metadataDocumentFromReply(metadataReply).value(metadataJsonKey).toObject().isEmpty();
}

void FolderMetadata::outlineReply(const QByteArray &metadataReply, QObject *context,
                                  const std::function<void(const ReplyOutline &)> &answer)
{
    // The context owns the watcher and receives the result, so the answer is not called once the
    // context is gone.
    auto *watcher = new QFutureWatcher<ReplyOutline>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, answer] {
        watcher->deleteLater();
        answer(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([metadataReply] {
        const QJsonObject document = metadataDocumentFromReply(metadataReply);
        // The same test as holdsDocument(), made here so that one parse answers both questions.
        return ReplyOutline{!document.value(metadataJsonKey).toObject().isEmpty(),
                            versionOf(document, metadataReply.isEmpty())};
    }));
}

QString FolderMetadata::noDocumentReason()
{
    return tr("The server's answer holds no metadata document of the encrypted folder; it is refused.");
}

QString FolderMetadata::olderThanReadInRunReason()
{
    return tr("The server sent an older metadata document of the encrypted folder than it sent earlier in this "
              "sync; nothing is changed in the folder, the next sync tries again.");
}

bool FolderMetadata::refusesLegacy(MetadataVersion version, RecordedVersion2 recorded)
{
    // A folder recorded as version 2 itself takes no legacy document. Where only its top-level
    // folder is recorded so, version 1.2 still passes, as it has a checksum to be tested, and
    // version 1 does not.
    return version <= Version1_2
            && (recorded == RecordedVersion2::Folder
                || (recorded == RecordedVersion2::TopLevelFolder && version != Version1_2));
}

// Checks the retired keys first, then the counter, then the key checksums, and fills in the reason
// only when it refuses. With 7 recorded, a document counting 7 passes and one counting 6 does not.
// The journal is raised to this document only when committed is true.
bool FolderMetadata::takeIfNotOlder(SyncJournalDb &journal, const QByteArray &folderId, bool committed,
                                    QString *reason) const
{
    // A legacy document has neither; where version 2 was seen it is refused before this.
    if (!isVersion2AndUp() || folderId.isEmpty())
        return true;
    SyncJournalDb::E2EeFolderState seen = journal.e2EeFolderState(folderId);
    if (isUnderRetiredKey(seen.retiredKeyChecksums)) {
        // Signed by the user all the same: it is the folder's document from before it was
        // encrypted anew, which would bring back its earlier users, keys and items.
        qCWarning(lcCseMetadata) << "Refusing the metadata of folder" << folderId
                                 << "under a key of its earlier encryption";
        *reason = tr("The server sent a metadata document of the encrypted folder from before it was encrypted "
                     "again; it is refused.");
        return false;
    }
    if (_counter < seen.counter) {
        // The server can keep every document the user's clients signed: an older one would
        // bring back what was deleted since and take away what was written.
        qCWarning(lcCseMetadata) << "Refusing the metadata of folder" << folderId << "counting" << _counter << "where"
                                 << seen.counter << "was seen";
        *reason = tr("The server sent an older metadata document of the encrypted folder than it had; it is "
                     "refused.");
        return false;
    }
    // A top-level folder's checksums are never pruned: a document that lacks one this client
    // has seen for the folder was signed for another folder.
    if (_isRootEncryptedFolder && !_keyChecksums.contains(seen.keyChecksums)) {
        qCWarning(lcCseMetadata) << "Refusing the metadata of folder" << folderId
                                 << "which lacks key checksums seen for it";
        *reason = foreignDocumentReason();
        return false;
    }
    // A nested folder's checksums are those of its top-level folder, so none are recorded for it.
    if (committed)
        recordSeen(journal, folderId, _counter, _isRootEncryptedFolder ? _keyChecksums : QSet<QByteArray>());
    return true;
}

// A plausibility check of the document against the folder's listing. One common name is enough: a
// listing of a and x fits a document naming a and b, but not one naming only c.
bool FolderMetadata::describesListing(const QSet<QString> &listedNames, bool firstRead) const
{
    // Between another client's change of the folder and its commit, a folder read before may
    // list what its document does not name yet, or no longer list what it names.
    // An empty document names nothing that could be taken for deleted; what is listed beside
    // it may be content whose lock never committed.
    if (_files.isEmpty() && _fileDrop.isEmpty())
        return true;
    // The document names items and the folder lists none. That is believable for a folder read
    // before, whose items may just have been deleted, but not on a first read.
    if (listedNames.isEmpty())
        return !firstRead;
    QSet<QString> named;
    named.reserve(_files.size() + _fileDrop.size());
    for (const EncryptedFile &file : _files)
        named.insert(file.encryptedFilename);
    // A dropped file is listed in the folder as well, though it is not among the items until it is
    // merged.
    for (auto it = _fileDrop.constBegin(); it != _fileDrop.constEnd(); ++it)
        named.insert(it.key());
    return std::any_of(listedNames.cbegin(), listedNames.cend(),
                       [&named](const QString &name) { return named.contains(name); });
}

// True as soon as the journal holds a read counter, a seen counter or a key checksum. retireKeys()
// clears these three, so the folder counts as unknown again afterwards.
bool FolderMetadata::isDocumentKnown(SyncJournalDb &journal, const QByteArray &folderId)
{
    if (folderId.isEmpty())
        return false;
    if (journal.e2EeFolderReadCounter(folderId) > 0)
        return true;
    const SyncJournalDb::E2EeFolderState seen = journal.e2EeFolderState(folderId);
    return seen.counter > 0 || !seen.keyChecksums.isEmpty();
}

QString FolderMetadata::foreignDocumentReason()
{
    return tr("The server sent a metadata document for the encrypted folder that does not belong to it; it is "
              "refused.");
}

bool FolderMetadata::isUnderRetiredKey(const QHash<QByteArray, quint64> &retiredKeyChecksums) const
{
    // One retired checksum is enough to refuse. A nested folder is left out, since its checksums
    // came from the top-level folder.
    return _isRootEncryptedFolder
            && std::any_of(_keyChecksums.cbegin(), _keyChecksums.cend(),
                           [&retiredKeyChecksums](const QByteArray &checksum) {
                               return retiredKeyChecksums.contains(checksum);
                           });
}

// Recognises a new encryption by a set of keys that shares nothing with the recorded one: with A
// and B seen, a document with C alone starts anew, while one with B and C continues. It has to be
// signed by the user. Until the old keys are retired, takeIfNotOlder() refuses such a document for
// the checksums it lacks.
bool FolderMetadata::retireKeysIfEncryptedAnew(SyncJournalDb &journal, const QByteArray &folderId) const
{
    if (!isVersion2AndUp() || !_isRootEncryptedFolder || !_signedBySelf || folderId.isEmpty())
        return false;
    const SyncJournalDb::E2EeFolderState seen = journal.e2EeFolderState(folderId);
    if (seen.keyChecksums.isEmpty() || _keyChecksums.intersects(seen.keyChecksums)
        || isUnderRetiredKey(seen.retiredKeyChecksums))
        return false;
    qCInfo(lcCseMetadata) << "The folder" << folderId << "was encrypted again under a new key";
    retireKeys(journal, folderId);
    return true;
}

// Returns 0 when the document is at least as new as the newest one read, else the counter of that
// newer one. With 9 recorded, a document counting 7 returns 9, and one counting 11 is recorded and
// returns 0.
quint64 FolderMetadata::noteRead(SyncJournalDb &journal, const QByteArray &folderId) const
{
    if (!isVersion2AndUp() || folderId.isEmpty())
        return 0;
    journal.noteE2EeFolderReadInRun(folderId, _counter);
    const quint64 read = journal.e2EeFolderReadCounter(folderId);
    if (_counter < read)
        return read;
    if (_counter > read)
        journal.setE2EeFolderReadCounter(folderId, _counter);
    return 0;
}

// Counters only go up here and checksums are only added, so recording an older state changes
// nothing.
void FolderMetadata::recordSeen(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter,
                                const QSet<QByteArray> &keyChecksums)
{
    if (journal.e2EeFolderReadCounter(folderId) < counter)
        journal.setE2EeFolderReadCounter(folderId, counter);
    SyncJournalDb::E2EeFolderState state = journal.e2EeFolderState(folderId);
    if (state.counter >= counter && state.keyChecksums.contains(keyChecksums))
        return;
    // The maximum is needed, as this point is also reached by a lower counter that brings a new
    // checksum.
    state.counter = std::max(state.counter, counter);
    state.keyChecksums.unite(keyChecksums);
    journal.setE2EeFolderState(folderId, state);
}

QString FolderMetadata::olderThanRecordedReason()
{
    return tr("The server sent an older metadata document of the encrypted folder than one read before, whose "
              "items could not be read here; nothing is changed in the folder, the next sync tries again.");
}

// Adds back items that an earlier document named, that are still listed and that this one lacks,
// then records the result. False means that what a newer document named cannot be recovered, so an
// edit over this one could lose items. A legacy or invalid document passes untouched.
bool FolderMetadata::keepNamed(SyncJournalDb &journal, const QByteArray &folderId, const QSet<QString> &listedNames)
{
    if (!isVersion2AndUp() || folderId.isEmpty() || !_isMetadataValid)
        return true;
    const SyncJournalDb::E2EeFolderNamed recorded = journal.e2EeFolderNamed(folderId);
    // A newer document was read here, and nothing is recorded that could carry its items
    // forward: an edit over this one would drop them. A record of an older document does carry
    // what it named; what only the newer one named and this client wrote itself is held here.
    if (const quint64 read = journal.e2EeFolderReadCounter(folderId);
        _counter < read && recorded.sealedEntries.isEmpty()) {
        qCWarning(lcCseMetadata) << "Nothing is recorded of what the document of folder" << folderId << "counting"
                                 << read << "named, where this one counts" << _counter;
        return false;
    }
    QSet<QString> named;
    named.reserve(_files.size());
    for (const EncryptedFile &file : std::as_const(_files))
        named.insert(file.encryptedFilename);
    // A listed item without an entry is the sign that something may have to be carried, even when
    // the document is not older than the record.
    const bool unnamedListed = std::any_of(listedNames.cbegin(), listedNames.cend(),
                                           [&named](const QString &name) { return !named.contains(name); });
    // Unsealing costs a private-key decryption: only where something may be carried.
    if (!recorded.sealedEntries.isEmpty() && (unnamedListed || _counter < recorded.counter)) {
        const std::optional<QList<EncryptedFile>> entries = unsealEntries(recorded.sealedEntries);
        // An unreadable record stops the edit only when it belongs to a newer document. Otherwise
        // this document stands on its own and is recorded below.
        if (!entries && _counter < recorded.counter) {
            qCWarning(lcCseMetadata) << "Could not read what the newer document of folder" << folderId << "named";
            return false;
        }
        if (entries && carryListed(*entries, recorded.counter, listedNames, journal, folderId)) {
            // carryListed() has changed the items, and the leftovers below must be compared with
            // the names as they are now.
            named.clear();
            for (const EncryptedFile &file : std::as_const(_files))
                named.insert(file.encryptedFilename);
        }
    }
    // A leftover is settled once the document names it again or the server no longer lists it.
    for (const QString &leftover : journal.e2EeFolderLeftovers(folderId)) {
        if (named.contains(leftover) || !listedNames.contains(leftover))
            journal.deleteE2EeFolderLeftover(folderId, leftover);
    }
    // Recorded under the higher counter: a document counting 5 with items carried from one
    // counting 8 is recorded as 8, so the record does not fall back.
    recordEntries(journal, folderId, std::max(_counter, recorded.counter), recorded.counter, recorded.digest);
    return true;
}

void FolderMetadata::recordEntries(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter,
                                   quint64 recordedCounter, const QByteArray &recordedDigest) const
{
    // Sealing costs a public-key encryption and the row some hundred bytes an entry: the same
    // entries under the same counter are recorded already.
    const QByteArray digest = entriesDigest();
    if (counter == recordedCounter && !recordedDigest.isEmpty() && digest == recordedDigest)
        return;
    // When sealing fails the previous record stays as it was.
    if (const QByteArray sealed = sealEntries(); !sealed.isEmpty())
        journal.setE2EeFolderNamed(folderId, {counter, sealed, digest});
}

// Identifies the set of entries for recordEntries(). The files are sorted by server name first, so
// the order in the list makes no difference.
QByteArray FolderMetadata::entriesDigest() const
{
    // The tag changes with the key and the content: no key or vector needs to be covered.
    QList<const EncryptedFile *> files;
    files.reserve(_files.size());
    for (const EncryptedFile &file : _files)
        files.append(&file);
    std::sort(files.begin(), files.end(), [](const EncryptedFile *a, const EncryptedFile *b) {
        return a->encryptedFilename < b->encryptedFilename;
    });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const EncryptedFile *file : std::as_const(files)) {
        for (const QByteArray &part : {file->encryptedFilename.toUtf8(), file->originalFilename.toUtf8(),
                                       file->authenticationTag, file->mimetype}) {
            // The length before each part keeps neighbouring parts apart: "ab" and "c" are hashed
            // as "2:ab1:c", "a" and "bc" as "1:a2:bc".
            hash.addData(QByteArray(QByteArray::number(part.size()) + ':'));
            hash.addData(part);
        }
    }
    return hash.result();
}

// Merges recorded entries into the items and tells whether anything was added. The document wins
// where it is as new as the record; where it is older, the record wins.
bool FolderMetadata::carryListed(const QList<EncryptedFile> &entries, quint64 recordedCounter,
                                 const QSet<QString> &listedNames, SyncJournalDb &journal, const QByteArray &folderId)
{
    const bool older = _counter < recordedCounter;
    bool carried = false;
    for (const EncryptedFile &entry : entries) {
        // An item that is no longer listed was deleted on the server and must not come back
        // through the record.
        if (!listedNames.contains(entry.encryptedFilename) || !isOriginalFilenameValid(entry.originalFilename))
            continue;
        const auto sameContent = std::find_if(_files.begin(), _files.end(), [&entry](const EncryptedFile &file) {
            return file.encryptedFilename == entry.encryptedFilename;
        });
        // The document already names this content. Its entry is replaced only when the document is
        // older and gives the content another plain name, that is, when the item was renamed after
        // it.
        if (sameContent != _files.end() && (!older || sameContent->originalFilename == entry.originalFilename))
            continue;
        const EncryptedFile *sameName = fileNamed(entry.originalFilename);
        // The plain name now belongs to other content that is on the server, in a document at
        // least as new as the record.
        if (sameName && sameName->encryptedFilename != entry.encryptedFilename && !older
            && listedNames.contains(sameName->encryptedFilename)) {
            // Written anew since: the recorded content is of no use any more.
            journal.addE2EeFolderLeftover(folderId, entry.encryptedFilename);
            continue;
        }
        qCInfo(lcCseMetadata) << "Keeping" << entry.encryptedFilename << "of folder" << folderId
                              << "which a document counting" << recordedCounter << "named, where this one counts"
                              << _counter;
        changed();
        // Removes whatever shares the server name or the plain name, so that neither stands twice.
        // If the record has x1 as "a.txt" and an older document has x0 as "a.txt", x0 goes and x1
        // takes its place. sameName points into this list and must not be used from here on.
        _files.erase(std::remove_if(_files.begin(), _files.end(),
                                    [&entry](const EncryptedFile &file) {
                                        return file.encryptedFilename == entry.encryptedFilename
                                                || file.originalFilename == entry.originalFilename;
                                    }),
                     _files.end());
        _files.append(entry);
        shareMimetype(_files.last());
        carried = true;
    }
    return carried;
}

// Gives no value both when nothing is recorded and when the record cannot be unsealed.
std::optional<QList<FolderMetadata::EncryptedFile>> FolderMetadata::recordedEntries(SyncJournalDb &journal,
                                                                                    const QByteArray &folderId) const
{
    const QByteArray sealed = folderId.isEmpty() ? QByteArray() : journal.e2EeFolderNamed(folderId).sealedEntries;
    return sealed.isEmpty() ? std::nullopt : unsealEntries(sealed);
}

// Records the current items under the given counter, or under the recorded one if that is higher.
void FolderMetadata::recordNamed(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter) const
{
    if (folderId.isEmpty())
        return;
    const SyncJournalDb::E2EeFolderNamed recorded = journal.e2EeFolderNamed(folderId);
    recordEntries(journal, folderId, std::max(counter, recorded.counter), recorded.counter, recorded.digest);
    const QSet<QString> leftovers = journal.e2EeFolderLeftovers(folderId);
    for (const EncryptedFile &file : _files) {
        // What the document names is an item of the folder and no leftover to be removed.
        if (leftovers.contains(file.encryptedFilename))
            journal.deleteE2EeFolderLeftover(folderId, file.encryptedFilename);
    }
}

// Encrypts the entries under a random key and that key under the account's public key, so that the
// journal does not hold plain names and file keys in clear. The result is three parts divided by
// spaces, which none of them contains: certificate fingerprint, wrapped key, sealed JSON.
QByteArray FolderMetadata::sealEntries() const
{
    ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    if (!e2e)
        return {};
    QJsonArray items;
    for (const EncryptedFile &file : _files) {
        items.append(QJsonObject{{QStringLiteral("e"), file.encryptedFilename},
                                 {QStringLiteral("n"), file.originalFilename},
                                 {QStringLiteral("k"), QString::fromLatin1(file.encryptionKey.toBase64())},
                                 {QStringLiteral("i"), QString::fromLatin1(file.initializationVector.toBase64())},
                                 {QStringLiteral("t"), QString::fromLatin1(file.authenticationTag.toBase64())},
                                 {QStringLiteral("m"), QString::fromUtf8(file.mimetype)}});
    }
    // 16 bytes is the one key size encryptStringSymmetric() accepts. If no random bytes come, the
    // empty key is refused there and nothing is sealed.
    const QByteArray key = EncryptionHelper::generateRandom(16);
    const QByteArray wrapped = encryptDataWithPublicKey(key, e2e->getCertificateInformation(), _account->davUser());
    const QByteArray sealed
            = EncryptionHelper::encryptStringSymmetric(key, QJsonDocument(items).toJson(QJsonDocument::Compact));
    if (wrapped.isEmpty() || sealed.isEmpty())
        return {};
    return certificateFingerprint(e2e->getCertificate()) + ' ' + wrapped + ' ' + sealed;
}

// The fingerprint in the first part selects the certificate whose private key unwraps the second.
// No value means the record is unreadable, which callers must tell from an empty list, the valid
// record of a folder without items.
std::optional<QList<FolderMetadata::EncryptedFile>> FolderMetadata::unsealEntries(const QByteArray &sealed) const
{
    const QByteArrayList parts = sealed.split(' ');
    if (parts.size() != 3)
        return std::nullopt;
    // The private-key decryption gives its plain text in base64.
    const QByteArray key = QByteArray::fromBase64(decryptDataWithPrivateKey(parts.at(1), parts.at(0)));
    const QByteArray text = key.isEmpty() ? QByteArray() : EncryptionHelper::decryptStringSymmetric(key, parts.at(2));
    QJsonParseError error;
    // A failed decryption leaves an empty text, which is not valid JSON, so it ends as no value
    // here too.
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<EncryptedFile> files;
    const QJsonArray items = document.array();
    files.reserve(items.size());
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        EncryptedFile file;
        file.encryptedFilename = item.value(QStringLiteral("e")).toString();
        file.originalFilename = item.value(QStringLiteral("n")).toString();
        file.encryptionKey = QByteArray::fromBase64(item.value(QStringLiteral("k")).toString().toLatin1());
        file.initializationVector = QByteArray::fromBase64(item.value(QStringLiteral("i")).toString().toLatin1());
        file.authenticationTag = QByteArray::fromBase64(item.value(QStringLiteral("t")).toString().toLatin1());
        file.mimetype = item.value(QStringLiteral("m")).toString().toUtf8();
        if (!file.encryptedFilename.isEmpty())
            files.append(file);
    }
    return files;
}

void FolderMetadata::retireKeys(SyncJournalDb &journal, const QByteArray &folderId)
{
    qCInfo(lcCseMetadata) << "Retiring the keys seen of folder" << folderId;
    SyncJournalDb::E2EeFolderState state = journal.e2EeFolderState(folderId);
    // Taken before the resets below, as it is the highest number known for the keys about to be
    // retired.
    const quint64 highest = std::max({state.counter, state.refusedCounter, journal.e2EeFolderReadCounter(folderId)});
    for (const QByteArray &checksum : std::as_const(state.keyChecksums)) {
        quint64 &retired = state.retiredKeyChecksums[checksum];
        // A key that was retired before keeps the higher of its two numbers.
        retired = std::max(retired, highest);
    }
    // The new encryption counts from its own start. With the old counter left in place its first
    // documents would be refused as older.
    state.counter = 0;
    state.refusedCounter = 0;
    state.keyChecksums.clear();
    journal.setE2EeFolderState(folderId, state);
    // What an earlier encryption of the folder named is no part of the new one.
    journal.deleteE2EeFolderNamed(folderId);
    journal.setE2EeFolderReadCounter(folderId, 0);
}

// The highest number known from seen and read documents and refused locks: with 5 seen, 8 refused
// and 7 read it is 8. Without a folder id it is 0.
quint64 FolderMetadata::highestKnownCounter(SyncJournalDb &journal, const QByteArray &folderId)
{
    if (folderId.isEmpty())
        return 0;
    const SyncJournalDb::E2EeFolderState state = journal.e2EeFolderState(folderId);
    return std::max({state.counter, state.refusedCounter, journal.e2EeFolderReadCounter(folderId)});
}

void FolderMetadata::recordRefusedLockCounter(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter)
{
    if (folderId.isEmpty())
        return;
    SyncJournalDb::E2EeFolderState state = journal.e2EeFolderState(folderId);
    // Only a higher number is stored, so an earlier refusal with a greater counter is not
    // forgotten.
    if (state.refusedCounter >= counter)
        return;
    state.refusedCounter = counter;
    journal.setE2EeFolderState(folderId, state);
}

QString FolderMetadata::lockRefusedReason()
{
    return tr("The server refused to lock the encrypted folder, as the metadata document it sends is older than "
              "one it counted or one read here; nothing is changed in the folder, the next sync counts past both and "
              "tries again.");
}

// The failures and the legacy branch call finishSetup() here. A version-2 document passes on to
// verifySignature(), which may wait for the network and ends the set-up itself.
void FolderMetadata::setupExistingMetadata()
{
    if (_existingMetadataVersion == VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportError();
        finishSetup();
        return;
    }
    if (_existingMetadataVersion <= Version1_2) {
        // Legacy documents are not signed, so a signature beside one shows that the two do not
        // belong together.
        if (!_initialSignature.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata with a V2 signature.";
            reportError();
        } else if (_belowVersion2TopLevelFolder && _existingMetadataVersion != Version1_2) {
            // Whoever knows the user's public key can write a legacy document without a
            // checksum: below a version-2 top-level folder it would replace what that folder's
            // key vouches for.
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata below a version 2 top-level folder.";
            _refusalReason = legacyBelowVersion2Reason();
            reportError();
        } else {
            setupExistingMetadataLegacy();
        }
        finishSetup();
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const QJsonArray users = _initialDocument.value(usersJsonKey).toArray();
    // A top-level document must list users and a nested one must not: the nested folder's key
    // comes from the top-level folder alone.
    const bool usersValid = _isRootEncryptedFolder ? !users.isEmpty() : users.isEmpty();
    if (!usersValid) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportError();
        finishSetup();
        return;
    }
    for (const QJsonValue &value : users) {
        const QJsonObject user = value.toObject();
        UserWithFolderAccess folderUser;
        folderUser.userId = user.value(userIdJsonKey).toString();
        folderUser.certificatePem = user.value(certificateJsonKey).toString().toUtf8();
        folderUser.encryptedMetadataKey = user.value(encryptedMetadataKeyJsonKey).toString().toUtf8();
        // Held by user id, so of two entries with one id the later remains. The encrypted key
        // stays in its base64 form until it is decrypted.
        _folderUsers.insert(folderUser.userId, folderUser);
    }
    // Refused before anything in the document is decrypted or believed.
    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        reportError();
        finishSetup();
        return;
    }
    verifySignature();
}

// ---- Signature of a version-2 document ----
//
// The signer has to be trusted for reasons outside the document, or whoever can write the
// document (the server) could put a key of its own among the users and sign with it: the
// account's own certificates; for a nested folder, the users of its top-level folder as their
// verified document lists them; otherwise a certificate the server's key signed for the user it
// names, which the server has to answer for like every user's certificate.

bool FolderMetadata::isOwnCertificate(const QByteArray &certificatePem) const
{
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    const QSslCertificate certificate(certificatePem, QSsl::Pem);
    if (!e2e || certificate.isNull())
        return false;
    // Asked by fingerprint from the key manager, so the answer does not rest on anything the
    // document says about the certificate.
    return !e2e->getCertificateInformationByFingerprint(certificateFingerprint(certificate)).getCertificate().isNull();
}

bool FolderMetadata::isSignedByOneOf(const QList<QByteArray> &certificates) const
{
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    // The parsed document is written out again as compact JSON without the file drops, and that
    // text must equal, byte for byte, the one documentText() made for signing. It needs
    // _initialDocument, so it has to run before continueSetupAfterSignature() takes that away. An
    // empty list of certificates counts as not signed.
    return e2e && !certificates.isEmpty()
            && e2e->verifySignatureCryptographicMessageSyntax(
                    QByteArray::fromBase64(_initialSignature),
                    prepareMetadataForSignature(QJsonDocument(_initialDocument)).toBase64(), certificates);
}

void FolderMetadata::failSignature()
{
    qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
    reportError();
    finishSetup();
}

// Tries what can be judged locally first: the account's own certificates, then those of the
// top-level folder's users. Only when neither signed, and another candidate is left, is the
// server's key requested.
void FolderMetadata::verifySignature()
{
    const QByteArray signature = QByteArray::fromBase64(_initialSignature);

    // Who may have signed, by user id and certificate.
    QList<QPair<QString, QByteArray>> candidates;
    // A top-level document lists its users, who are the possible signers. A nested one lists
    // nobody, so the candidates are the certificates inside the signature, with their common name
    // as the user id.
    if (_isRootEncryptedFolder) {
        for (const UserWithFolderAccess &user : std::as_const(_folderUsers))
            candidates.append({user.userId, user.certificatePem});
    } else {
        for (const QByteArray &pem : certificatesInSignature(signature)) {
            const QStringList names = QSslCertificate(pem, QSsl::Pem).subjectInfo(QSslCertificate::CommonName);
            // A certificate without a common name gives an empty user id here.
            candidates.append({names.value(0), pem});
        }
    }

    QList<QByteArray> trusted;
    const QString ownUserId = _account ? _account->davUser() : QString();
    for (const auto &[userId, pem] : std::as_const(candidates)) {
        // In a top-level document the certificate must also stand under the account's own user id.
        if ((!_isRootEncryptedFolder || userId == ownUserId) && isOwnCertificate(pem))
            trusted.append(pem);
    }
    // Tested before the other users' certificates are added, or a signature of theirs would count
    // as the user's own. retireKeysIfEncryptedAnew() relies on this flag.
    _signedBySelf = _isRootEncryptedFolder && isSignedByOneOf(trusted);
    trusted.append(_rootFolderUserCertificates);
    if (_signedBySelf || isSignedByOneOf(trusted)) {
        continueSetupAfterSignature();
        return;
    }
    // Certificates already in the trusted list have just been tried without success, so a request
    // is worth making only for others.
    const bool othersToCheck = std::any_of(candidates.cbegin(), candidates.cend(), [&trusted](const auto &candidate) {
        return !trusted.contains(candidate.second);
    });
    if (!othersToCheck || !_account) {
        failSignature();
        return;
    }
    checkSignersWithServerKey(candidates);
}

// The server's key is asked for each time, as the key manager does for other users'
// certificates: a key kept from before would outlive a change of the server's key.
void FolderMetadata::checkSignersWithServerKey(const QList<QPair<QString, QByteArray>> &candidates)
{
    auto *job = new JsonApiJob(_account, e2eeBaseUrl(_account) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, candidates](const QJsonDocument &json, int statusCode) {
        QList<QByteArray> trusted;
        // Any other status leaves the list empty, and the signature then fails.
        if (statusCode == 200) {
            const QByteArray serverKey = json.object()
                                                 .value(QLatin1String("ocs"))
                                                 .toObject()
                                                 .value(QLatin1String("data"))
                                                 .toObject()
                                                 .value(QLatin1String("public-key"))
                                                 .toString()
                                                 .toLatin1();
            for (const auto &[userId, pem] : candidates) {
                const QString reason
                        = UserCertificates::refusalReason(QSslCertificate(pem, QSsl::Pem), userId, serverKey);
                // An empty reason means that the certificate is accepted for this user.
                if (reason.isEmpty())
                    trusted.append(pem);
                else
                    qCInfo(lcCseMetadata) << "Not trusting the certificate of" << userId << "to sign:" << reason;
            }
        } else {
            qCWarning(lcCseMetadata) << "Could not fetch the server's key to check the metadata's signer:"
                                     << statusCode;
        }
        if (isSignedByOneOf(trusted))
            continueSetupAfterSignature();
        else
            failSignature();
    });
    job->start();
}

// Reached only after the signature was accepted. It gets the metadata key, decrypts the inner
// part, checks the key against the checksums and fills in the items. _isMetadataValid is set at
// the very end, so a return halfway leaves the metadata invalid.
void FolderMetadata::continueSetupAfterSignature()
{
    // Runs on each return below, so setupComplete follows the failures as well.
    const auto stop = qScopeGuard([this] { finishSetup(); });
    const QString ownUserId = _account ? _account->davUser() : QString();
    // Applies to top-level folders, whose document holds the key encrypted for each user. A nested
    // document has no users and keeps the key it got from the top-level folder.
    if (const auto own = _folderUsers.constFind(ownUserId); own != _folderUsers.cend()) {
        const QSslCertificate certificate(own->certificatePem, QSsl::Pem);
        // The key was encrypted for the certificate listed in the document, so that certificate's
        // fingerprint selects the private key. The decrypted text comes as base64 and is decoded
        // once more.
        const QByteArray key = QByteArray::fromBase64(
                decryptDataWithPrivateKey(own->encryptedMetadataKey, certificateFingerprint(certificate)));
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
    }

    // Kept whole, so that a write before the merge passes on the drops, those for other users too.
    _fileDrop = _initialDocument.value(filedropJsonKey).toObject();
    // _fileDropEntries gets the drops meant for this user, in a form that can be decrypted, while
    // _fileDrop above remains the raw object.
    parseFileDropPart(QJsonDocument(_initialDocument));
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        reportError();
        return;
    }

    // A large folder's document stands in memory as few times at once as it can: each form
    // goes once the next is made.
    QByteArray encrypted;
    {
        // Moves the document out of the member, so its memory is freed at the end of this block.
        const QJsonObject metadata = std::exchange(_initialDocument, {}).value(metadataJsonKey).toObject();
        _metadataNonce = QByteArray::fromBase64(metadata.value(nonceJsonKey).toString().toLatin1());
        QByteArray cipherText = metadata.value(cipherTextJsonKey).toString().toLatin1();
        // Only the text before the first "|" counts, all of it when there is none.
        if (const qsizetype end = cipherText.indexOf('|'); end >= 0)
            cipherText.truncate(end);
        // encryptedMetadata() writes ciphertext and nonce as one text joined by "|": of
        // "AAAA|BBBB" only "AAAA" is decoded here, as the nonce has a member of its own.
        encrypted = QByteArray::fromBase64(cipherText);
    }
    QJsonObject encryptedPart;
    {
        const QByteArray decrypted = EncryptionHelper::decryptThenUnGzipData(
                _metadataKeyForDecryption, std::exchange(encrypted, {}), _metadataNonce);
        // Empty for a wrong key, altered data or content that inflates beyond the limit.
        if (decrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
            reportError();
            return;
        }
        encryptedPart = QJsonDocument::fromJson(decrypted).object();
    }

    // Checksums seen before stay: a document must not retire a key it was told of. A nested
    // document names none: its key is vouched for by the top-level folder alone.
    if (_isRootEncryptedFolder) {
        for (const QJsonValue &value : encryptedPart.value(keyChecksumsJsonKey).toArray()) {
            const QByteArray checksum = value.toString().toUtf8();
            if (!checksum.isEmpty())
                _keyChecksums.insert(checksum);
        }
    }
    // Has to follow the loop above, which adds the checksums the document itself names.
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        reportError();
        return;
    }

    // A counter that is no number leaves _counter as it was. A negative one is ignored too, since
    // as an unsigned value it would become huge.
    if (const QJsonValue counter = encryptedPart.value(counterJsonKey); !counter.isUndefined()) {
        bool ok = false;
        const quint64 value = counter.toVariant().toULongLong(&ok);
        if (ok && !(counter.isDouble() && counter.toDouble() < 0))
            _counter = value;
    }

    // Collected in a local list, so that an entry that fails does not leave half of the items in
    // _files.
    QList<EncryptedFile> files;
    const QJsonObject filesObject = encryptedPart.value(filesJsonKey).toObject();
    const QJsonObject foldersObject = encryptedPart.value(foldersJsonKey).toObject();
    files.reserve(filesObject.size() + foldersObject.size());
    for (auto it = filesObject.constBegin(); it != filesObject.constEnd(); ++it) {
        EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        // One unreadable entry refuses the whole document. If it were skipped, the next write
        // would drop the item and its key.
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key()
                                     << "metadata is invalid.";
            reportError();
            return;
        }
        shareMimetype(file);
        files.append(std::move(file));
    }
    QSet<QString> fileServerNames;
    fileServerNames.reserve(files.size());
    for (const EncryptedFile &file : std::as_const(files))
        fileServerNames.insert(file.encryptedFilename);
    for (auto it = foldersObject.constBegin(); it != foldersObject.constEnd(); ++it) {
        // One server name is one item: written back, a second entry of it would replace the first.
        if (fileServerNames.contains(it.key())) {
            qCWarning(lcCseMetadata) << "Skipping encrypted folder" << it.key() << "already named among the files.";
            continue;
        }
        const QString name = it.value().toString();
        if (name.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        // Has neither a key nor a mimetype. The empty mimetype makes isDirectory() true, by which
        // encryptedPartText() puts the entry back among the folders.
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        files.append(folder);
    }
    _files = std::move(files);
    // The lookup in fileNamed() holds positions in the list that has just been replaced.
    _positionsByName.reset();
    _isMetadataValid = true;
}

// ---- Items ----

const QList<FolderMetadata::EncryptedFile> &FolderMetadata::files() const
{
    return _files;
}

// Builds a lookup from plain name to list position on first use. Of two items with one name it
// finds the later. The pointer is null when there is none, and it is good only until the items
// change.
const FolderMetadata::EncryptedFile *FolderMetadata::fileNamed(const QString &originalFilename) const
{
    if (!_positionsByName) {
        _positionsByName.emplace();
        _positionsByName->reserve(_files.size());
        for (qsizetype i = 0; i < _files.size(); ++i)
            _positionsByName->insert(_files.at(i).originalFilename, i);
    }
    const auto it = _positionsByName->constFind(originalFilename);
    return it == _positionsByName->cend() ? nullptr : &_files.at(*it);
}

// Replaces the item of the same plain name, if there is one. Pass a copy and not a reference into
// files(): the removal can move or destroy what it refers to before it is appended.
bool FolderMetadata::addEncryptedFile(const EncryptedFile &encryptedFile)
{
    changed();
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    // Checked before the removal, so a refused entry leaves the existing item in place.
    if (!isOriginalFilenameValid(encryptedFile.originalFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportError();
        return false;
    }
    removeEncryptedFile(encryptedFile.originalFilename);
    _files.append(encryptedFile);
    shareMimetype(_files.last());
    return true;
}

// All or nothing: the names are checked before the first change. Existing items of the same names
// go in one pass instead of a search per file. The given entries are not compared with one
// another, so each name should appear once among them.
bool FolderMetadata::addEncryptedFiles(const QList<EncryptedFile> &encryptedFiles)
{
    changed();
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    QSet<QString> names;
    for (const EncryptedFile &file : encryptedFiles) {
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
            reportError();
            return false;
        }
        names.insert(file.originalFilename);
    }
    // The first entry of each name goes, as addEncryptedFile drops it.
    QSet<QString> removed;
    _files.removeIf([&names, &removed](const EncryptedFile &file) {
        if (!names.contains(file.originalFilename) || removed.contains(file.originalFilename))
            return false;
        removed.insert(file.originalFilename);
        return true;
    });
    // An index and not an iterator, as append() may move the list to other memory.
    const qsizetype first = _files.size();
    _files.append(encryptedFiles);
    for (auto it = _files.begin() + first; it != _files.end(); ++it)
        shareMimetype(*it);
    return true;
}

// Byte arrays share their data when copied, so equal mimetypes in a large folder take up memory
// once instead of once per item.
void FolderMetadata::shareMimetype(EncryptedFile &file)
{
    if (const auto known = _mimetypes.constFind(file.mimetype); known != _mimetypes.cend())
        file.mimetype = *known;
    else
        _mimetypes.insert(file.mimetype);
}

// Searches the whole list and removes the first match; false means that no item had the name.
bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    changed();
    const auto it = std::find_if(_files.begin(), _files.end(), [&originalFilename](const EncryptedFile &file) {
        return file.originalFilename == originalFilename;
    });
    if (it == _files.end())
        return false;
    _files.erase(it);
    return true;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    changed();
    _files.clear();
}

// The plain name must be a single path component, as the document decides it and it must not lead
// out of its folder. "a/b", "a\b", "." and ".." are refused, and so is a name with a null
// character.
bool FolderMetadata::isOriginalFilenameValid(const QString &originalFilename)
{
    if (originalFilename.isEmpty() || originalFilename == QLatin1String(".") || originalFilename == QLatin1String(".."))
        return false;
    if (originalFilename.contains(QLatin1Char('/')) || originalFilename.contains(QLatin1Char('\\'))
        || originalFilename.contains(QChar(0)))
        return false;
    const QString path = QLatin1Char('/') + originalFilename;
    // Refuses whatever else would be rewritten when cleaned as part of a path.
    return QDir::cleanPath(path) == path;
}

// Used for the items of a version-2 document and for decrypted file drops. An unusable name is
// reported by an entry with an empty originalFilename, which both callers test.
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(const QString &encryptedFilename,
                                                                         const QJsonValue &fileJson) const
{
    const QJsonObject object = fileJson.toObject();
    const QString name = object.value(filenameJsonKey).toString();
    if (name.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    if (!isOriginalFilenameValid(name)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename
                                 << "metadata has an invalid file name";
        reportError();
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag = QByteArray::fromBase64(object.value(authenticationTagJsonKey).toString().toLatin1());
    // Two member names for the same value: "initializationVector" is preferred, and "nonce", the
    // one written by encryptedPartText(), is used when it is missing.
    const QString iv = object.value(initializationVectorJsonKey).toString();
    file.initializationVector
            = QByteArray::fromBase64((iv.isEmpty() ? object.value(nonceJsonKey).toString() : iv).toLatin1());
    file.originalFilename = name;
    file.encryptionKey = QByteArray::fromBase64(object.value(keyJsonKey).toString().toLatin1());
    file.mimetype = normalisedMimeType(object.value(mimetypeJsonKey).toString().toUtf8());
    return file;
}

// ---- Writing ----

// Written as text straight away, byte for byte as QJsonDocument would write the same members:
// a large folder's items never stand as a tree of JSON values beside the text.
QByteArray FolderMetadata::encryptedPartText() const
{
    QList<const EncryptedFile *> files;
    QList<const EncryptedFile *> folders;
    // A rough estimate of the text's length, with a fixed share per item for the member names and
    // base64 values.
    qsizetype expectedSize = 256;
    for (const EncryptedFile &file : std::as_const(_files)) {
        // Stops the whole write, as leaving out the item would lose its key.
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name"
                                     << file.encryptedFilename;
            return {};
        }
        (file.isDirectory() ? folders : files).append(&file);
        expectedSize += 180 + file.encryptedFilename.size() + file.originalFilename.size() + file.mimetype.size();
    }
    // In the order of a QJsonObject's members; of one name the last, as insert() keeps it.
    const auto inDocumentOrder = [](QList<const EncryptedFile *> &list) {
        std::stable_sort(list.begin(), list.end(), [](const EncryptedFile *a, const EncryptedFile *b) {
            return MetadataJsonWriter::keyLess(a->encryptedFilename, b->encryptedFilename);
        });
        // Works from the back, so the last of a run of equal names is kept and the survivors
        // gather at the end of the list. Of x (first), x (second), y there remain x (second) and
        // y, and the erase below cuts off what stands before them.
        const auto last = std::unique(list.rbegin(), list.rend(), [](const EncryptedFile *a, const EncryptedFile *b) {
            return a->encryptedFilename == b->encryptedFilename;
        });
        list.erase(list.begin(), last.base());
    };
    inDocumentOrder(files);
    inDocumentOrder(folders);

    MetadataJsonWriter writer(false, expectedSize);
    writer.beginObject();
    writer.key(counterJsonKey);
    // One more than the counter of the document read, so that readers can tell this document from
    // the earlier ones.
    writer.integer(qint64(newCounter()));
    writer.key(filesJsonKey);
    writer.beginObject();
    for (const EncryptedFile *file : std::as_const(files)) {
        writer.key(file->encryptedFilename);
        writer.beginObject();
        writer.key(authenticationTagJsonKey);
        writer.asciiString(file->authenticationTag.toBase64());
        writer.key(filenameJsonKey);
        writer.string(file->originalFilename);
        writer.key(keyJsonKey);
        writer.asciiString(file->encryptionKey.toBase64());
        writer.key(mimetypeJsonKey);
        writer.string(QString::fromUtf8(file->mimetype));
        writer.key(nonceJsonKey);
        writer.asciiString(file->initializationVector.toBase64());
        writer.endObject();
    }
    writer.endObject();
    writer.key(foldersJsonKey);
    writer.beginObject();
    // A folder needs only its plain name here, since it has no content with a key, IV or tag.
    for (const EncryptedFile *folder : std::as_const(folders)) {
        writer.key(folder->encryptedFilename);
        writer.string(folder->originalFilename);
    }
    writer.endObject();
    // A nested document names no checksums; its key is checked against those of the top-level
    // folder.
    if (_isRootEncryptedFolder) {
        writer.key(keyChecksumsJsonKey);
        writer.beginArray();
        for (const QByteArray &checksum : std::as_const(_keyChecksums))
            writer.textOrNull(checksum);
        writer.endArray();
    }
    writer.endObject();
    return writer.take();
}

// The text that is signed leaves out the file drops, which others add without signing; the
// text uploaded is indented, as readers have always been given it.
QByteArray FolderMetadata::documentText(const QByteArray &cipherText, const QByteArray &nonce, const QByteArray &tag,
                                        DocumentText form) const
{
    const bool upload = form == DocumentText::Uploaded;
    MetadataJsonWriter writer(upload, cipherText.size() + 1024 + 2048 * _folderUsers.size());
    // Members have to be written in alphabetical order at each level. A reader parses the document
    // and writes it out again with QJsonDocument, which sorts them, before checking the signature,
    // so another order here would give a signature that does not verify.
    writer.beginObject();
    if (upload && !_fileDrop.isEmpty()) {
        writer.key(filedropJsonKey);
        writer.value(_fileDrop);
    }
    writer.key(metadataJsonKey);
    writer.beginObject();
    writer.key(authenticationTagJsonKey);
    writer.asciiString(tag.toBase64());
    writer.key(cipherTextJsonKey);
    writer.asciiString(cipherText);
    writer.key(nonceJsonKey);
    writer.asciiString(nonce.toBase64());
    writer.endObject();
    // Must match the reader's rule that a top-level document lists users and a nested one none.
    if (_isRootEncryptedFolder) {
        writer.key(usersJsonKey);
        writer.beginArray();
        for (const UserWithFolderAccess &user : std::as_const(_folderUsers)) {
            writer.beginObject();
            writer.key(certificateJsonKey);
            writer.textOrNull(user.certificatePem);
            writer.key(encryptedMetadataKeyJsonKey);
            writer.textOrNull(user.encryptedMetadataKey);
            writer.key(userIdJsonKey);
            writer.string(user.userId);
            writer.endObject();
        }
        writer.endArray();
    }
    writer.key(versionJsonKey);
    writer.string(writtenVersion2Text);
    writer.endObject();
    return writer.take();
}

// Builds the text to upload, or returns an empty array when a step fails. It also changes this
// object: user keys are encrypted again and the signature is stored, so metadataSignature() has to
// be read after this call and belongs to this text.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    // The server's API version decides the format, not the document that was read. A legacy
    // document is thereby migrated when it is written to a server of version 2.
    if (latestSupportedMetadataVersion() <= Version1_2)
        return encryptedMetadataLegacy();

    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion <= Version1_2)
        createNewMetadataKeyForEncryption();
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    if (_isRootEncryptedFolder) {
        // Comes before the keys are encrypted below, so that the account's own copy is made for
        // its current certificate.
        updateSelfCertificate();
        if (!updateUsersEncryptedMetadataKey())
            return {};
    }
    if (_isRootEncryptedFolder && _keyChecksums.isEmpty()) {
        qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
        return {};
    }
    // True in both wrong cases: a top-level folder without users and a nested folder with some.
    // setupExistingMetadata() would refuse either document.
    if (_isRootEncryptedFolder == _folderUsers.isEmpty()) {
        qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
        return {};
    }

    // New for each write, because the metadata key often stays the same and GCM must not see a
    // nonce twice under one key.
    const QByteArray nonce = EncryptionHelper::generateRandom(nonceSize);
    QByteArray tag;
    QByteArray cipherText;
    {
        const QByteArray plainText = encryptedPartText();
        if (plainText.isEmpty())
            return {};
        cipherText = EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption, plainText, nonce, tag);
    }
    if (nonce.isEmpty() || cipherText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed!";
        return {};
    }
    // The nonce is added to the ciphertext after "|", where the reader cuts it off again, and it
    // is also written as a member of its own.
    const QByteArray cipherTextText = cipherText.toBase64() + '|' + nonce.toBase64();
    cipherText = {};

    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    // Signs the base64 form of the text without file drops, the same input that isSignedByOneOf()
    // builds when reading.
    const QByteArray signature = e2e ? e2e->generateSignatureCryptographicMessageSyntax(
                                         documentText(cipherTextText, nonce, tag, DocumentText::Signed).toBase64())
                                     : QByteArray();
    if (signature.isEmpty()) {
        // Unsigned, no reader would accept the document.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata.";
        reportError();
        return {};
    }
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    QByteArray text = documentText(cipherTextText, nonce, tag, DocumentText::Uploaded);
    // Lets isWrittenDocument() recognise this text when the server sends it back. _counter is not
    // raised here, so building the document twice gives the same number.
    _lastWrite = {QCryptographicHash::hash(text, QCryptographicHash::Sha256), newCounter()};
    return text;
}

// Removes what others may add without signing: the file drops and the users' file drop keys. What
// remains has to match the signed form of documentText().
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &document)
{
    QJsonObject object = document.object();
    object.remove(filedropJsonKey);
    if (object.contains(usersJsonKey)) {
        QJsonArray users;
        for (const QJsonValue &value : object.value(usersJsonKey).toArray()) {
            QJsonObject user = value.toObject();
            user.remove(encryptedFiledropKeyJsonKey);
            users.append(user);
        }
        object.insert(usersJsonKey, users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray FolderMetadata::metadataSignature() const
{
    return _metadataSignature;
}

bool FolderMetadata::wasFetched() const
{
    return _fetched;
}

bool FolderMetadata::isWrittenDocument(const QByteArray &metadataReply, const QByteArray &signature) const
{
    // Read back, a document this object made new, or one of another version, would differ
    // from this object in what it was read from.
    if (_lastWrite.textHash.isEmpty() || _existingMetadataVersion != Version2_0 || _counter != _lastWrite.counter
        || signature != _metadataSignature)
        return false;
    // Compares the exact text, so a document with the same content but other spacing is not
    // recognised.
    return QCryptographicHash::hash(metadataTextFromReply(metadataReply), QCryptographicHash::Sha256)
            == _lastWrite.textHash;
}

// ---- Keys and users ----

QByteArray FolderMetadata::binaryMetadataKeyForEncryption() const
{
    // Can differ from the key for decryption: after a change of users the document read is still
    // under the old key, while the next one is written under a new key.
    return _metadataKeyForEncryption;
}

QByteArray FolderMetadata::binaryMetadataKeyForDecryption() const
{
    return _metadataKeyForDecryption;
}

QSet<QByteArray> FolderMetadata::keyChecksums() const
{
    return _keyChecksums;
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &key) const
{
    // Legacy documents have no key checksums to compare with.
    if (_existingMetadataVersion <= Version1_2)
        return true;
    if (key.size() < metadataKeySize)
        return false;
    return _keyChecksums.isEmpty() || _keyChecksums.contains(keyChecksum(key));
}

quint64 FolderMetadata::newCounter() const
{
    // The number the next document carries. It stays the same until _counter changes.
    return _counter + 1;
}

// The document written under a lock must not count less than the lock. With a lock of 12 and a
// document counting 9, _counter becomes 11 and the next write carries 12; a document counting 15
// stays at 15. A lock counter of 0 means none and is kept out of the subtraction, which would wrap
// around.
void FolderMetadata::raiseCounterToLock(quint64 lockCounter)
{
    if (lockCounter > 0)
        _counter = std::max(_counter, lockCounter - 1);
}

// Changes only the key to write with; the one the current document was read with stays. The
// checksum is added to the earlier ones and replaces none, as readers refuse a document that lacks
// one they have seen. Without random bytes, key and checksums stay as they were.
void FolderMetadata::createNewMetadataKeyForEncryption()
{
    changed();
    if (!_isRootEncryptedFolder)
        return;
    const QByteArray key = EncryptionHelper::generateRandom(metadataKeySize);
    if (key.isEmpty())
        return;
    _metadataKeyForEncryption = key;
    _keyChecksums.insert(keyChecksum(key));
}

// Adds a user, or replaces the entry of one with the same id, for instance after a new
// certificate. Only a top-level folder has users. Arguments are checked before the key is changed.
bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    changed();
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    const CertificateInformation certificateInformation(
            static_cast<CertificateInformation::CertificateType>(certificateType), {}, QSslCertificate(certificate));
    if (userId.isEmpty() || certificate.isNull() || !certificateInformation.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (certificateInformation.canEncrypt()
                                             ? "certificate of share receiver user can encrypt"
                                             : "certificate of share receiver user cannot encrypt");
        return false;
    }
    createNewMetadataKeyForEncryption();
    UserWithFolderAccess user;
    user.userId = userId;
    user.certificatePem = certificate.toPem();
    user.encryptedMetadataKey = encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation, userId);
    _folderUsers.insert(userId, user);
    // The metadata key is new, and the earlier users hold copies of the previous one, so it is
    // encrypted again for all of them.
    return updateUsersEncryptedMetadataKey();
}

bool FolderMetadata::removeUser(const QString &userId)
{
    changed();
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    // The removed user knows the previous key, so what is written from now on needs another. The
    // key also changes when nobody of that id was in the list.
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    return updateUsersEncryptedMetadataKey();
}

// Encrypts the current key for each user with the certificate in the list. One failure does not
// stop the others but makes the result false, and encryptedMetadata() then writes nothing.
bool FolderMetadata::updateUsersEncryptedMetadataKey()
{
    changed();
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return false;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return false;
    }
    bool allUpdated = true;
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        const CertificateInformation certificate(CertificateInformation::SoftwareBrackwindCertificate, {},
                                                 QSslCertificate(it->certificatePem, QSsl::Pem));
        const QByteArray encryptedKey = encryptDataWithPublicKey(_metadataKeyForEncryption, certificate, it->userId);
        if (encryptedKey.isEmpty()) {
            // The user would keep a copy of the previous key only, which a write must not hide.
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!" << it.key();
            allUpdated = false;
            continue;
        }
        it->encryptedMetadataKey = encryptedKey;
    }
    return allUpdated;
}

void FolderMetadata::updateSelfCertificate()
{
    changed();
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    if (!e2e)
        return;
    const QString ownUserId = _account->davUser();
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        // Other users' certificates stay as the document lists them.
        if (it->userId == ownUserId)
            it->certificatePem = e2e->getCertificate().toPem();
    }
}

// Returns the ciphertext in base64, or an empty array after reporting the error.
QByteArray FolderMetadata::encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate,
                                                    const QString &userId) const
{
    ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    // The writer's own mode is that of its own key, which may be a token's that knows PKCS #1
    // v1.5 only; another user's key may be software, which reads OAEP alone.
    const int padding = e2e && userId == _account->davUser() ? e2e->paddingMode() : RSA_PKCS1_OAEP_PADDING;
    const std::optional<QByteArray> result
            = e2e ? EncryptionHelper::encryptStringAsymmetric(certificate, padding, *e2e, data) : std::nullopt;
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportError();
        return {};
    }
    return *result;
}

// The fingerprint selects which of the account's certificates and private keys is used. The
// plaintext comes back in base64, so callers decode it at least once. Empty means failure, which
// has been reported already.
QByteArray FolderMetadata::decryptDataWithPrivateKey(const QByteArray &data,
                                                     const QByteArray &certificateFingerprint) const
{
    ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    std::optional<QByteArray> result;
    if (e2e) {
        const CertificateInformation certificate = e2e->getCertificateInformationByFingerprint(certificateFingerprint);
        result = EncryptionHelper::decryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, data);
    }
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    return *result;
}

QByteArray FolderMetadata::encryptJsonObject(const QByteArray &text, QByteArray key) const
{
    return EncryptionHelper::encryptStringSymmetric(key, text);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &text, const QByteArray &key) const
{
    return EncryptionHelper::decryptStringSymmetric(key, text);
}

// ---- Versions ----

bool FolderMetadata::isRootEncryptedFolder() const
{
    return _isRootEncryptedFolder;
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    // Set when a document is built, so it describes the last write, where
    // existingMetadataEncryptionStatus() describes the document read.
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

bool FolderMetadata::isVersion2AndUp() const
{
    // Speaks of the document as it was read: a legacy document about to be migrated still gives
    // false.
    return _existingMetadataVersion >= Version2_0;
}

FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    const double apiVersion = _account ? _account->capabilities().clientSideEncryptionVersion() : 0.0;
    return fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion));
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    // The newest version written here is 2.0, so a document of version 2.1 is not taken for
    // outdated.
    return _existingMetadataVersion < latestSupportedMetadataVersion();
}

EncryptionStatusEnums::ItemEncryptionStatus
FolderMetadata::fromMedataVersionToItemEncryptionStatus(MetadataVersion version)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (version) {
    case Version1:
        return Status::Encrypted;
    case Version1_2:
        return Status::EncryptedMigratedV1_2;
    // Both versions share one status, so converting a status back gives 2.0 even when the document
    // was 2.1.
    case Version2_0:
    case Version2_1:
        return Status::EncryptedMigratedV2_0;
    case VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion
FolderMetadata::fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case Status::Encrypted:
        return Version1;
    case Status::EncryptedMigratedV1_2:
        return Version1_2;
    case Status::EncryptedMigratedV2_0:
        return Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return VersionUndefined;
}

// ---- File drops ----

bool FolderMetadata::isFileDropPresent() const
{
    // Counts only the drops that name this user. _fileDrop can still hold drops for others when
    // this is false.
    return !_fileDropEntries.isEmpty();
}

// Replaces the raw object that is written back. The entries already parsed for this user are left
// as they are.
void FolderMetadata::setFileDrop(const QJsonObject &fileDrop)
{
    changed();
    _fileDrop = fileDrop;
}

void FolderMetadata::parseFileDropPart(const QJsonDocument &document)
{
    // Anyone allowed to drop can write any entry: one that does not read is the merge's to set
    // aside, never a reason to refuse the folder's document.
    const QJsonObject fileDrop = document.object().value(filedropJsonKey).toObject();
    const QString ownUserId = _account ? _account->davUser() : QString();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        // Stays in base64 until decryptedFileDrops decodes it, unlike the nonce and the tag, which
        // are decoded here.
        entry.cipherText = object.value(cipherTextJsonKey).toString().toLatin1();
        entry.nonce = QByteArray::fromBase64(object.value(nonceJsonKey).toString().toLatin1());
        entry.authenticationTag = QByteArray::fromBase64(object.value(authenticationTagJsonKey).toString().toLatin1());
        for (const QJsonValue &value : object.value(usersJsonKey).toArray()) {
            const QJsonObject user = value.toObject();
            if (user.value(userIdJsonKey).toString() != ownUserId)
                continue;
            entry.currentUser.userId = ownUserId;
            entry.currentUser.encryptedFiledropKey = user.value(encryptedFiledropKeyJsonKey).toString().toLatin1();
            if (entry.currentUser.encryptedFiledropKey.isEmpty())
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey is missing";
            break;
        }
        if (!entry.isValid()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << entry.currentUser.userId;
        }
        // A drop without an entry for this user is not kept here, but it remains in _fileDrop and
        // is written back. An incomplete one that names the user is kept, so that the merge can
        // set it aside.
        if (!entry.currentUser.userId.isEmpty())
            _fileDropEntries.append(entry);
    }
}

void FolderMetadata::leaveOutFileDrops(const QSet<QString> &serverNames)
{
    // Has to happen before decryption starts, because the results are matched to the entries by
    // position. The raw object is not touched, so these drops are still written back.
    if (serverNames.isEmpty() || _fileDropDecryption != FileDropDecryption::NotStarted)
        return;
    _fileDropEntries.removeIf(
            [&serverNames](const FileDropEntry &entry) { return serverNames.contains(entry.encryptedFilename); });
}

namespace {

struct DecryptedFileDrops
{
    // Stays false in a default value, which stands for a decryption that was not possible at all.
    // It is true after a run, even if single drops failed.
    bool ok = false;
    QList<QByteArray> keys;
    QList<QByteArray> payloads;
};

// Each drop's key by decryptKey, then its payload under that key; both empty for a drop that
// does not decrypt.
DecryptedFileDrops decryptedFileDrops(const QList<FolderMetadata::FileDropEntry> &entries,
                                      const std::function<QByteArray(const QByteArray &)> &decryptKey)
{
    DecryptedFileDrops result;
    result.keys.reserve(entries.size());
    result.payloads.reserve(entries.size());
    // Appends one key and one payload for each entry, empty ones for a failure, so that position i
    // means the same drop in all three lists.
    for (const FolderMetadata::FileDropEntry &entry : entries) {
        QByteArray key = entry.isValid() && !entry.currentUser.encryptedFiledropKey.isEmpty()
                ? decryptKey(entry.currentUser.encryptedFiledropKey)
                : QByteArray();
        QByteArray payload;
        if (key.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
        } else {
            payload = EncryptionHelper::decryptThenUnGzipData(key, QByteArray::fromBase64(entry.cipherText),
                                                              entry.nonce);
            if (payload.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
                // A key that does not open its payload is of no use, and clearing it leaves the
                // drop marked as not decrypted.
                key.clear();
            }
        }
        result.keys.append(std::move(key));
        result.payloads.append(std::move(payload));
    }
    result.ok = true;
    return result;
}

} // namespace

// Decrypts the drops once in the life of this object and answers with fileDropsDecrypted. Later
// calls repeat the answer, also after a failure, without a new attempt. moveFromFileDropToFiles()
// needs the state this leaves.
void FolderMetadata::decryptFileDrops()
{
    const auto take = [this](DecryptedFileDrops decrypted) {
        if (!decrypted.ok) {
            _fileDropDecryption = FileDropDecryption::Failed;
            reportError();
        } else {
            _fileDropDecryption = FileDropDecryption::Done;
            // Relies on the entries being the same as when the decryption began, which
            // leaveOutFileDrops() respects by refusing once it has started.
            for (qsizetype i = 0; i < _fileDropEntries.size(); ++i)
                _fileDropEntries[i].currentUser.decryptedFiledropKey = decrypted.keys.at(i);
            _fileDropPayloads = std::move(decrypted.payloads);
        }
        Q_EMIT fileDropsDecrypted(_fileDropDecryption == FileDropDecryption::Done);
    };
    switch (_fileDropDecryption) {
    case FileDropDecryption::Running:
        // The signal of the decryption under way answers this call too.
        return;
    case FileDropDecryption::Done:
    case FileDropDecryption::Failed:
        // Sent from the event loop, as in the other cases, so a caller may connect after the call.
        QTimer::singleShot(0, this,
                           [this] { Q_EMIT fileDropsDecrypted(_fileDropDecryption == FileDropDecryption::Done); });
        return;
    case FileDropDecryption::NotStarted:
        break;
    }
    _fileDropDecryption = FileDropDecryption::Running;
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    const QByteArray fingerprint = e2e ? e2e->certificateSha256Fingerprint() : QByteArray();
    const CertificateInformation certificate
            = e2e ? e2e->getCertificateInformationByFingerprint(fingerprint) : CertificateInformation();
    if (!_fileDropEntries.isEmpty() && (!e2e || !e2e->isInitialized())) {
        // Without the user's key no drop can be told good or bad: none is set aside.
        qCWarning(lcCseMetadata) << "The file drops cannot be decrypted without the user's keys.";
        QTimer::singleShot(0, this, [take] { take({}); });
        return;
    }
    // A token's key can be used only through the key manager, so this runs on the object's own
    // thread. An empty list takes the same path and is done at once.
    if (_fileDropEntries.isEmpty() || certificate.certificateType() == CertificateInformation::HardwareCertificate) {
        QTimer::singleShot(0, this, [this, take, fingerprint] {
            take(decryptedFileDrops(_fileDropEntries, [this, &fingerprint](const QByteArray &encryptedKey) {
                return QByteArray::fromBase64(decryptDataWithPrivateKey(encryptedKey, fingerprint));
            }));
        });
        return;
    }
    // The parsed key is shared, not copied, and each decryption makes its own context:
    // OpenSSL lets threads use one key at once.
    auto key = std::make_shared<const PKey>(certificate.getEvpPrivateKey());
    const int padding = e2e->paddingMode();
    auto *watcher = new QFutureWatcher<DecryptedFileDrops>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, take] {
        watcher->deleteLater();
        take(watcher->result());
    });
    // The worker has copies of the entries, the shared key and the padding, and does not touch
    // this object or the key manager.
    watcher->setFuture(QtConcurrent::run([entries = _fileDropEntries, key, padding] {
        return decryptedFileDrops(entries, [&key, padding](const QByteArray &encryptedKey) {
            // This variant takes the raw ciphertext, so the base64 text is decoded first.
            const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(
                    *key, padding, QByteArray::fromBase64(encryptedKey));
            return decrypted ? QByteArray::fromBase64(*decrypted) : QByteArray();
        });
    }));
}

namespace {

// Plain names of the folder's items, and for each dropped name the number its next copy tries,
// so that many drops of one name cost no more than as many of different names.
class DroppedNames
{
public:
    explicit DroppedNames(const QList<FolderMetadata::EncryptedFile> &files)
    {
        _taken.reserve(files.size());
        for (const FolderMetadata::EncryptedFile &file : files)
            _taken.insert(file.originalFilename);
    }

    // The dropped name, or the first of "base (2).ext", "base (3).ext", ... that no item has;
    // taken from now on.
    QString take(const QString &name)
    {
        // A name that is still free is used unchanged and is occupied from then on.
        if (!_taken.contains(name)) {
            _taken.insert(name);
            return name;
        }
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A dot at the very start does not begin an extension: ".profile" becomes ".profile (2)",
        // while "a.tar.gz" becomes "a.tar (2).gz".
        const QString base = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();
        // Names are only ever added: a number found taken stays taken.
        for (int n = _nextNumber.value(name, 2);; ++n) {
            QString candidate = base + QStringLiteral(" (%1)").arg(n) + extension;
            if (!_taken.contains(candidate)) {
                // The search for the same name goes on from here. If "a.txt" exists and two more
                // are dropped, they become "a (2).txt" and "a (3).txt", and the next attempt
                // starts at 4.
                _nextNumber.insert(name, n + 1);
                _taken.insert(candidate);
                return candidate;
            }
        }
    }

private:
    QSet<QString> _taken;
    QHash<QString, int> _nextNumber;
};

} // namespace

// Turns the decrypted drops for this user into items of the folder. True means that items were
// added and the document has to be written. Drops that cannot be merged are named in setAside and
// stay in the document. fileDropsDecrypted(true) must have come before.
bool FolderMetadata::moveFromFileDropToFiles(QStringList *setAside)
{
    changed();
    if (_fileDropEntries.isEmpty())
        return false;

    QSet<QString> serverNames;
    serverNames.reserve(_files.size());
    for (const EncryptedFile &file : std::as_const(_files))
        serverNames.insert(file.encryptedFilename);
    DroppedNames names(_files);
    // The items stay as they are until every drop is read.
    QList<EncryptedFile> dropped;
    dropped.reserve(_fileDropEntries.size());
    if (_fileDropDecryption != FileDropDecryption::Done) {
        qCWarning(lcCseMetadata) << "The file drops are not decrypted, nothing is merged.";
        return false;
    }
    // A drop that does not merge stays in the document as it came, for its server name to be
    // skipped from now on: anyone allowed to drop can write one, and it must not hold back the
    // other drops or the folder.
    QSet<QString> leftOut;
    // Reports the problem and remembers the server name, which keeps the drop in _fileDrop further
    // down.
    const auto setAsideDrop = [this, &leftOut](const FileDropEntry &entry) {
        reportError();
        leftOut.insert(entry.encryptedFilename);
    };
    for (qsizetype i = 0; i < _fileDropEntries.size(); ++i) {
        const FileDropEntry &entry = _fileDropEntries.at(i);
        if (_fileDropPayloads.at(i).isEmpty()) {
            setAsideDrop(entry);
            continue;
        }
        // A payload that is not JSON gives an empty object, hence an entry without a name, which
        // is set aside just below.
        EncryptedFile file = parseEncryptedFileFromJson(entry.encryptedFilename,
                                                        QJsonDocument::fromJson(_fileDropPayloads.at(i)).object());
        if (file.originalFilename.isEmpty() || !isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            setAsideDrop(entry);
            continue;
        }
        // Has to be caught before isDirectory() is asked, which takes an empty mimetype for a
        // folder.
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << entry.encryptedFilename;
            setAsideDrop(entry);
            continue;
        }
        // The drop lies outside the signature: under an item's server name it would take that
        // item's place, key and name, at the next write.
        if (serverNames.contains(file.encryptedFilename)) {
            qCWarning(lcCseMetadata) << "Refusing a filedrop entry under the server name of an item"
                                     << entry.encryptedFilename;
            setAsideDrop(entry);
            continue;
        }
        // What is dropped is a file: written as a folder it would lose its key, and its content
        // with it.
        if (file.isDirectory()) {
            qCWarning(lcCseMetadata) << "Taking filedrop entry" << entry.encryptedFilename
                                     << "of a folder's mimetype as a file";
            file.mimetype = fileDropFallbackMimeType;
        }
        // addEncryptedFiles() replaces items of the same plain name, so the drop needs a free name
        // first, or it would push out an existing file.
        file.originalFilename = names.take(file.originalFilename);
        dropped.append(std::move(file));
    }
    // On a failure the entries and the raw object are still complete, so no drop is lost.
    if (!dropped.isEmpty() && !addEncryptedFiles(dropped))
        return false;

    // Entries for other users stay for their clients to merge. Built anew: each removal from
    // the object would move every member after it.
    QSet<QString> merged;
    merged.reserve(_fileDropEntries.size());
    for (const FileDropEntry &entry : std::as_const(_fileDropEntries)) {
        if (!leftOut.contains(entry.encryptedFilename))
            merged.insert(entry.encryptedFilename);
        else if (setAside)
            setAside->append(entry.encryptedFilename);
    }
    // Cleared together, as their positions belong together. A second call then finds nothing to
    // merge and returns false.
    _fileDropEntries.clear();
    _fileDropPayloads.clear();
    QJsonObject left;
    for (auto it = _fileDrop.constBegin(); it != _fileDrop.constEnd(); ++it) {
        if (!merged.contains(it.key()))
            left.insert(it.key(), it.value());
    }
    // What remains are the drops for other users and those set aside, and the next write passes
    // them on.
    _fileDrop = left;
    return !dropped.isEmpty();
}

// ---- Legacy documents ----

void FolderMetadata::setupExistingMetadataLegacy()
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion
                           << QJsonDocument(_initialDocument).toJson(QJsonDocument::Compact);
    const QJsonObject document = _initialDocument;
    const QJsonObject metadata = document.value(metadataJsonKey).toObject();
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    const QByteArray fingerprint = e2e ? e2e->certificateSha256Fingerprint() : QByteArray();
    // The key as the account's own key decrypts it, then base64-decoded the given number of times.
    const auto decryptKey = [this, &fingerprint](const QByteArray &text, int decodings) {
        QByteArray key = text.isEmpty() ? QByteArray() : decryptDataWithPrivateKey(text, fingerprint);
        for (int i = 0; i < decodings && !key.isEmpty(); ++i)
            key = QByteArray::fromBase64(key);
        return key;
    };

    // Each legacy document carries its own key, so one that was handed to the constructor must not
    // be used to read it.
    _metadataKeyForDecryption.clear();
    const QByteArray metadataKeyText = metadata.value(metadataKeyJsonKey).toString().toUtf8();
    // Three layers of base64: encryptedMetadataLegacy() encodes the key twice before encrypting
    // it, and the decryption returns its result encoded once more.
    _metadataKeyForDecryption = decryptKey(metadataKeyText, 3);
    // Only version 1 documents may keep their keys in the older "metadataKeys" object, where the
    // key has one layer of base64 less.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to"
                               << latestSupportedMetadataVersion();
        const QJsonObject metadataKeys = metadata.value(metadataKeysJsonKey).toObject();
        if (metadataKeys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportError();
            return;
        }
        // The last by name, as the member names sort, not by number.
        _metadataKeyForDecryption
                = decryptKey(metadataKeys.value(metadataKeys.keys().constLast()).toString().toUtf8(), 2);
    }
    if (_metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup existing metadata with missing metadataKeys!";
        reportError();
        return;
    }
    // A nested folder below a version-2 top-level folder already holds that folder's key to
    // write with.
    if (_metadataKeyForEncryption.isEmpty())
        _metadataKeyForEncryption = _metadataKeyForDecryption;

    const QByteArray checksum = metadata.value(checksumJsonKey).toString().toUtf8();
    // Kept as it came, to be passed on by the next write. The drops of a legacy document are not
    // parsed for merging.
    _fileDrop = document.value(filedropJsonKey).toObject();

    const QJsonObject files = document.value(filesJsonKey).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject fileObject = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        // The tag and IV stand openly in the document, while name, key and mimetype are inside the
        // "encrypted" text under the metadata key.
        file.authenticationTag
                = QByteArray::fromBase64(fileObject.value(authenticationTagJsonKey).toString().toLatin1());
        file.initializationVector
                = QByteArray::fromBase64(fileObject.value(initializationVectorJsonKey).toString().toLatin1());
        const QJsonObject inner
                = QJsonDocument::fromJson(decryptJsonObject(fileObject.value(encryptedJsonKey).toString().toLatin1(),
                                                            _metadataKeyForDecryption))
                          .object();
        const QString name = inner.value(filenameJsonKey).toString();
        // As in version 2, one unreadable item makes the whole document invalid, so that a later
        // write cannot lose it.
        if (name.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        file.originalFilename = name;
        file.encryptionKey = QByteArray::fromBase64(inner.value(keyJsonKey).toString().toLatin1());
        file.mimetype = normalisedMimeType(inner.value(mimetypeJsonKey).toString().toUtf8());
        // The plain name stays out of the log.
        qCDebug(lcCseMetadata) << "encrypted file" << file.encryptedFilename;
        _files.append(file);
    }

    // Version 1 has no checksum to compare.
    if (_existingMetadataVersion != Version1_2) {
        _isMetadataValid = true;
        return;
    }
    // The checksum covers the server names of the items, so it can be tested only after all of
    // them have been read.
    if (checkMetadataKeyChecksum(metadataKeyText, checksum)) {
        _isMetadataValid = true;
        return;
    }
    // Below a version-2 top-level folder the checksum is all that tells the user's document
    // from one of the server's making.
    if (_account && _account->shouldSkipE2eeMetadataChecksumValidation() && !_belowVersion2TopLevelFolder) {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                                 << "shouldSkipE2eeMetadataChecksumValidation is set. Allowing invalid checksum until "
                                    "next sync.";
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << checksum << "client value"
                             << computeMetadataKeyChecksum(metadataKeyText);
    _refusalReason = tr("The encrypted folder's metadata does not match its checksum; it is refused.");
    reportError();
}

// Writes the document for servers below version 2. It is encrypted for the account's own
// certificate alone and has neither a signature nor a list of users.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportError();
        return {};
    }
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    // Encoded twice on purpose, to match the decodings in setupExistingMetadataLegacy().
    const QByteArray metadataKeyText = e2e
            ? encryptDataWithPublicKey(_metadataKeyForEncryption.toBase64().toBase64(),
                                       e2e->getCertificateInformation(), _account->davUser())
            : QByteArray();
    if (metadataKeyText.isEmpty()) {
        // Nobody could read a document whose key is missing.
        qCWarning(lcCseMetadata) << "Metadata generation failed!";
        reportError();
        return {};
    }
    const double apiVersion = _account->capabilities().clientSideEncryptionVersion();
    // The checksum is computed over the encrypted key text exactly as it stands in this object,
    // and over the names of the items written below.
    const QJsonObject metadata{
            {versionJsonKey, apiVersion},
            {metadataKeyJsonKey, textOrNull(metadataKeyText)},
            {checksumJsonKey, textOrNull(computeMetadataKeyChecksum(metadataKeyText))},
    };

    QJsonObject files;
    for (const EncryptedFile &file : std::as_const(_files)) {
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name for encrypted file"
                                     << file.encryptedFilename;
            reportError();
            return {};
        }
        // Holds what must stay hidden from the server. The IV and tag are added outside it in
        // clear.
        const QJsonObject inner{
                {keyJsonKey, QString::fromLatin1(file.encryptionKey.toBase64())},
                {filenameJsonKey, file.originalFilename},
                {mimetypeJsonKey, QString::fromUtf8(file.mimetype)},
        };
        const QByteArray encrypted
                = encryptJsonObject(QJsonDocument(inner).toJson(QJsonDocument::Compact), _metadataKeyForEncryption);
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportError();
            return {};
        }
        // Folders are written here as well, as legacy documents have no separate part for them;
        // their mimetype tells them apart. Of two items with one server name the later is kept.
        files.insert(file.encryptedFilename,
                     QJsonObject{
                             {encryptedJsonKey, QString::fromLatin1(encrypted)},
                             {initializationVectorJsonKey, QString::fromLatin1(file.initializationVector.toBase64())},
                             {authenticationTagJsonKey, QString::fromLatin1(file.authenticationTag.toBase64())},
                     });
    }

    QJsonObject document{{metadataJsonKey, metadata}};
    if (!files.isEmpty())
        document.insert(filesJsonKey, files);
    if (!_fileDrop.isEmpty())
        document.insert(filedropJsonKey, _fileDrop);
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKeyText) const
{
    // Hashes the mnemonic without its spaces, then the sorted server names, then the key text. A
    // reader has to get the same sum, so these inputs and their order are part of the format.
    // Sorting makes the result independent of the order of the items.
    QStringList names;
    names.reserve(_files.size());
    for (const EncryptedFile &file : _files)
        names.append(file.encryptedFilename);
    std::sort(names.begin(), names.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const ClientSideEncryption *e2e = _account ? _account->e2e() : nullptr;
    // The mnemonic is what ties the checksum to the user, as the other inputs can be read from the
    // document.
    if (e2e)
        hash.addData(e2e->getMnemonic().remove(QLatin1Char(' ')).toUtf8());
    for (const QString &name : std::as_const(names))
        hash.addData(name.toUtf8());
    hash.addData(metadataKeyText);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKeyText, const QByteArray &checksum) const
{
    return computeMetadataKeyChecksum(metadataKeyText) == checksum;
}

} // namespace HKV
