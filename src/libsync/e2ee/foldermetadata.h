#pragma once

#include "certificateinformation.h"
#include "encryptionstatusenums.h"
#include "parvellsynclib.h"
#include "rootencryptedfolderinfo.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QJsonDocument;
class QJsonValue;

namespace HKV {

PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

class EncryptedFolderMetadataHandler;
class SyncJournalDb;

// The metadata document of one end-to-end encrypted folder: its items under the names the
// server knows them by, with their plain names and content keys, and for a top-level folder the
// users who may read it. Built from a fetched document (or from nothing for a new folder), it
// reads, verifies and decrypts it, announces setupComplete from the event loop, and then has to
// be asked isValid(). encryptedMetadata() gives the encrypted, signed document to upload.
class PARVELLSYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT

public:
    enum FolderType : int {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    // The same numbers as CertificateInformation::CertificateType.
    enum CertificateType : int {
        SoftwareBrackwindCertificate = CertificateInformation::SoftwareBrackwindCertificate,
        HardwareCertificate = CertificateInformation::HardwareCertificate,
    };
    Q_ENUM(CertificateType)

    // Ordered: up to Version1_2 is the legacy family.
    enum MetadataVersion : int {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    // One item of the folder, file or sub-folder.
    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        bool isDirectory() const;
    };

    // One user of a top-level folder, with the metadata key encrypted for that user (base64).
    struct UserWithFolderAccess
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    struct UserWithFileDropEntryAccess
    {
        QString userId;
        QByteArray encryptedFiledropKey; // base64, as the document gives it
        QByteArray decryptedFiledropKey; // once decryptFileDrops() has decrypted it

        bool isValid() const;
    };

    // A file dropped into the folder by someone who cannot rewrite the metadata, waiting to be
    // merged into the items.
    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText; // still base64
        QByteArray nonce;
        QByteArray authenticationTag;
        UserWithFileDropEntryAccess currentUser;

        bool isValid() const;
    };

    // A fetched document: metadataReply is the text of the fetch's OCS reply (empty when the
    // folder has none yet), signature the one that came with it.
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadataReply,
                   const RootEncryptedFolderInfo &rootInfo, const QByteArray &signature, FolderType folderType,
                   QObject *parent = nullptr);
    // A new, empty document.
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType);
    ~FolderMetadata() override;

    bool isValid() const;
    // Why a document that is not valid was refused, for the user; empty when no more is known
    // than that it could not be read.
    QString refusalReason() const { return _refusalReason; }

    // Items
    const QList<EncryptedFile> &files() const;
    // The item of that plain name: of several entries of it the last, as the folder's readers
    // take it; null when there is none. Valid until the next change.
    const EncryptedFile *fileNamed(const QString &originalFilename) const;
    // As addEncryptedFile for each, in one pass over the items; nothing is added when one of
    // them is refused.
    bool addEncryptedFiles(const QList<EncryptedFile> &encryptedFiles);
    static bool isOriginalFilenameValid(const QString &originalFilename);

    // Writing: the document to upload, empty on failure; and the signature made with it.
    [[nodiscard]] QByteArray encryptedMetadata();
    QByteArray metadataSignature() const;
    // Whether the document was read from the server, not made new.
    bool wasFetched() const;
    // Whether a fetched reply holds the document this object wrote last, with its signature,
    // and nothing has changed since: reading it would give this object back.
    bool isWrittenDocument(const QByteArray &metadataReply, const QByteArray &signature) const;

    // Keys
    QByteArray binaryMetadataKeyForEncryption() const;
    QByteArray binaryMetadataKeyForDecryption() const;
    QSet<QByteArray> keyChecksums() const;
    bool verifyMetadataKey(const QByteArray &key) const;
    quint64 counter() const { return _counter; }
    quint64 newCounter() const;
    // The folder was locked with lockCounter: what is written under that lock counts at least
    // as far, or the server's counter would run ahead of the document's.
    void raiseCounterToLock(quint64 lockCounter);

    // Users of a top-level folder; every change rotates the metadata key.
    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();

    // Versions
    bool isRootEncryptedFolder() const;
    EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    bool isVersion2AndUp() const;
    MetadataVersion latestSupportedMetadataVersion() const;
    bool encryptedMetadataNeedUpdate() const;
    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(MetadataVersion version);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status);
    // VersionUndefined for a document of a version no client writes.
    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadataReply);
    // Which the journal knows with a version-2 document: the folder (folderPath relative to the
    // sync folder, as the server or as the user names it), or the top-level encrypted folder it
    // lies in.
    enum class RecordedVersion2 { None, TopLevelFolder, Folder };
    static RecordedVersion2 journalRecordedVersion2(SyncJournalDb &journal, const QString &folderPath);
    // A legacy document needs no signature. Where the folder had version 2 it can only be a
    // downgrade; below a version-2 top-level folder only a version 1.2 one is read (its
    // checksum, which needs the mnemonic, then must hold), so that it is migrated.
    static bool refusesLegacy(MetadataVersion version, RecordedVersion2 recorded);
    // Why a legacy document without a checksum is refused below a version-2 top-level folder.
    static QString legacyBelowVersion2Reason();
    // Whether a fetch's reply holds a metadata document at all: an empty body, a page, a body
    // cut short or a document without its "metadata" part holds none, which is no new folder
    // either.
    static bool holdsDocument(const QByteArray &metadataReply);
    // holdsDocument() and setupVersionFromExistingMetadata() of one reply, found off the event
    // loop (a document of many file drops is megabytes long); answer follows from the event
    // loop while context lives.
    struct ReplyOutline
    {
        bool holdsDocument = false;
        MetadataVersion version = VersionUndefined;
    };
    static void outlineReply(const QByteArray &metadataReply, QObject *context,
                             const std::function<void(const ReplyOutline &)> &answer);
    static QString noDocumentReason();
    // Why an edit is not written over a document older than one read earlier in the same run.
    static QString olderThanReadInRunReason();
    // A version-2 document read for the folder of file id folderId is taken when it counts at
    // least as far as the journal has recorded for the folder and, for a top-level folder,
    // holds every key checksum recorded for it; otherwise false with the reason for the user.
    // A taken document is recorded only when committed, that is read under this client's own
    // lock: read without it, it may be what another client's open lock wrote, which the server
    // rolls back when that lock ends without an unlock.
    [[nodiscard]] bool takeIfNotOlder(SyncJournalDb &journal, const QByteArray &folderId, bool committed,
                                      QString *reason) const;
    // Notes a taken version-2 document as read for the folder of file id folderId, for the run
    // under way too. When it counts less than one read before, committed or not, it is older
    // than one this client has seen: it may be used to go on syncing, but what it lacks is no
    // deletion. Returns the counter read before then, else 0.
    quint64 noteRead(SyncJournalDb &journal, const QByteArray &folderId) const;
    // Whether the document can be the one of a folder whose listing holds those server names:
    // it names one of them (a file drop counts, as its content waits unnamed), or one side holds
    // nothing and, for a folder no document of which this client's journal knows (firstRead),
    // the other side holds nothing either. Another folder's document names nothing listed here;
    // taken, the items listed here would look deleted and its keys would be written into this
    // folder's document.
    bool describesListing(const QSet<QString> &listedNames, bool firstRead) const;
    // Whether this client read or recorded a document of the folder of file id folderId.
    static bool isDocumentKnown(SyncJournalDb &journal, const QByteArray &folderId);
    static QString foreignDocumentReason();
    // A top-level folder's document signed by the user's own certificate, under none of the
    // keys recorded for the folder, current or retired: it was deleted and encrypted again
    // elsewhere. The recorded keys are retired, as when this client encrypts a folder, and true
    // returned. The caller has checked that the document describes the folder's listing.
    bool retireKeysIfEncryptedAnew(SyncJournalDb &journal, const QByteArray &folderId) const;
    // Carries into this document, of the folder of file id folderId, the items that the newest
    // document read or written here named and this one lacks, where the folder's listing
    // (listedNames, server names) still holds their content: what is listed is no deletion. Of
    // two entries of one name the newer document's holds, unless its content is no longer
    // listed. What this document then names is recorded as the folder's newest; content that a
    // newer document replaced becomes a leftover. False when this document counts less than the
    // recorded one and that could not be read: an edit over it would drop what that one named.
    [[nodiscard]] bool keepNamed(SyncJournalDb &journal, const QByteArray &folderId, const QSet<QString> &listedNames);
    // What the journal records the newest document of the folder read or written here to name,
    // with what was carried into it; nullopt when nothing is recorded or it cannot be read.
    std::optional<QList<EncryptedFile>> recordedEntries(SyncJournalDb &journal, const QByteArray &folderId) const;
    // This document, counting counter, was committed: what the folder names now.
    void recordNamed(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter) const;
    // Why an edit is not written over a document older than what this client recorded, when
    // that could not be read.
    static QString olderThanRecordedReason();
    // A document the server has committed: the journal counts at least as far.
    static void recordSeen(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter,
                           const QSet<QByteArray> &keyChecksums);
    // The folder's encryption flag was set or cleared by this client, or it was encrypted anew
    // elsewhere: a document written from now on counts from the start under a new key. The keys
    // recorded so far stay as retired, with their counters, so that a document under one of
    // them is refused as older; what the folder's documents named is forgotten.
    static void retireKeys(SyncJournalDb &journal, const QByteArray &folderId);
    // The highest counter this client knows for the folder: read, committed or refused for a
    // lock by the server. A lock counts past it.
    static quint64 highestKnownCounter(SyncJournalDb &journal, const QByteArray &folderId);
    static void recordRefusedLockCounter(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter);
    // Why an edit is not written when the server refused the folder's lock twice.
    static QString lockRefusedReason();

    // File drops. Reading a document decrypts none of them: that takes one private-key
    // operation each, and anyone allowed to drop files can add them.
    bool isFileDropPresent() const;
    // The drops of these server names, set aside before, are left out of this document's.
    // Before the drops are decrypted only.
    void leaveOutFileDrops(const QSet<QString> &serverNames);
    // Decrypts the drops for the account's user, once for this document; off the event loop
    // with a key in software (a token's session stays on the thread that opened it).
    // fileDropsDecrypted() follows from the event loop, false when the decryption could not
    // run (no keys): then no drop is told good or bad.
    void decryptFileDrops();
    // Needs the drops decrypted: false without them. Merges every drop that reads into the
    // items and returns whether any was merged; those that do not decrypt, do not read or lie
    // under the server name of an item are named in setAside and stay in the document as
    // they came.
    bool moveFromFileDropToFiles(QStringList *setAside = nullptr);
    void setFileDrop(const QJsonObject &fileDrop);

    // The compact text a version-2 document's signature covers: without its file-drop parts.
    static QByteArray prepareMetadataForSignature(const QJsonDocument &document);

Q_SIGNALS:
    void setupComplete();
    void fileDropsDecrypted(bool ok);

public Q_SLOTS:
    bool addEncryptedFile(const HKV::FolderMetadata::EncryptedFile &encryptedFile);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();
    // False when the key could not be encrypted for some user: that user would keep the old key.
    bool updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();

private Q_SLOTS:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata();
    void setupExistingMetadataLegacy();
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void emitSetupComplete();

private:
    // Cryptography with the account's keys; empty on failure.
    // For the user of that id: the account's own padding for its own user, OAEP for others.
    QByteArray encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate,
                                        const QString &userId) const;
    QByteArray decryptDataWithPrivateKey(const QByteArray &data, const QByteArray &certificateFingerprint) const;
    QByteArray encryptJsonObject(const QByteArray &text, QByteArray key) const;
    QByteArray decryptJsonObject(const QByteArray &text, const QByteArray &key) const;

    // The checksum of a legacy 1.2 document over the mnemonic, the item names and the key text.
    QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKeyText) const;
    bool checkMetadataKeyChecksum(const QByteArray &metadataKeyText, const QByteArray &checksum) const;

    // The items as the journal keeps them, sealed to the account's own key; empty or nullopt on
    // failure.
    QByteArray sealEntries() const;
    // Records the entries under counter unless recorded holds them under it already.
    void recordEntries(SyncJournalDb &journal, const QByteArray &folderId, quint64 counter, quint64 recordedCounter,
                       const QByteArray &recordedDigest) const;
    QByteArray entriesDigest() const;
    // A top-level folder's document under a key of the folder's earlier encryption.
    bool isUnderRetiredKey(const QHash<QByteArray, quint64> &retiredKeyChecksums) const;
    std::optional<QList<EncryptedFile>> unsealEntries(const QByteArray &sealed) const;
    // Carries in the recorded items (entries, of a document counting recordedCounter) whose
    // content is listed; true when any was carried. Replaced content is noted as a leftover.
    bool carryListed(const QList<EncryptedFile> &entries, quint64 recordedCounter, const QSet<QString> &listedNames,
                     SyncJournalDb &journal, const QByteArray &folderId);

    EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJson) const;
    // The compact text of the part that is encrypted; empty when an item cannot be written.
    QByteArray encryptedPartText() const;
    enum class DocumentText { Signed, Uploaded };
    QByteArray documentText(const QByteArray &cipherText, const QByteArray &nonce, const QByteArray &tag,
                            DocumentText form) const;
    void parseFileDropPart(const QJsonDocument &document);
    QByteArray encryptedMetadataLegacy();

    static MetadataVersion versionOf(const QJsonObject &document, bool empty);
    // The version-2 reading after its signature is found to come from a trusted signer.
    void continueSetupAfterSignature();
    void finishSetup();
    void verifySignature();
    bool isSignedByOneOf(const QList<QByteArray> &certificates) const;
    void failSignature();
    void checkSignersWithServerKey(const QList<QPair<QString, QByteArray>> &candidates);
    // Of the few mimetypes a folder's items have, each is held once.
    void shareMimetype(EncryptedFile &file);
    // Each change makes what was written last no longer this object's state.
    void changed()
    {
        _lastWrite = {};
        _positionsByName.reset();
    }
    bool isOwnCertificate(const QByteArray &certificatePem) const;
    void reportError() const;

    AccountPtr _account;
    QString _remoteFolderRoot;
    // The fetched document until it is read.
    QJsonObject _initialDocument;
    bool _fetched = false;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, UserWithFolderAccess> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = VersionUndefined;
    QByteArray _metadataSignature;
    struct LastWrite
    {
        QByteArray textHash; // of the uploaded text
        quint64 counter = 0;
    };
    LastWrite _lastWrite;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QSet<QByteArray> _mimetypes;
    // Made when first asked for: each upload of a large folder looks its name up.
    mutable std::optional<QHash<QString, qsizetype>> _positionsByName;
    QList<FileDropEntry> _fileDropEntries;
    enum class FileDropDecryption { NotStarted, Running, Done, Failed };
    FileDropDecryption _fileDropDecryption = FileDropDecryption::NotStarted;
    // The decrypted payload of each of the file-drop entries, in their order.
    QList<QByteArray> _fileDropPayloads;
    bool _isMetadataValid = false;
    // A top-level folder's document signed with the account's own certificate.
    bool _signedBySelf = false;
    QString _refusalReason;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // Certificates (PEM) of the top-level folder's users, as its verified document lists them,
    // when this object fetched that document itself: they may sign a nested document.
    QList<QByteArray> _rootFolderUserCertificates;
    // A nested folder whose keys come from a version-2 top-level folder's document.
    bool _belowVersion2TopLevelFolder = false;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::FolderMetadata::EncryptedFile)
