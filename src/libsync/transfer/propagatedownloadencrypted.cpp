/*
 * Finds the key material for one end-to-end encrypted file in its folder's metadata, and turns the
 * downloaded ciphertext into plaintext. start() works out the folder's id and looks for the file's
 * entry, first in the propagator's metadata cache and then through a fresh read;
 * fileMetadataFound() tells the caller that the transfer can begin. After the transfer,
 * confirmEntry() makes sure the entry still fits the content that arrived and answers with
 * entryConfirmed(). decryptFile() uses whatever entry is held at that moment, so it belongs after
 * that answer. A lookup that fails ends in failed(), a decryption that fails in a false return.
 */
#include "propagatedownloadencrypted.h"

#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadatacache.h"
#include "getfilejob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brackwind.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(QuenmarkPropagator *propagator, const QString &localParentPath,
                                                       SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _info(_item->_file)
{
    // The server knows the file by its mangled path, so the parent folder is cut from that one
    // when it is set. With a base of "root/" and a mangled name of "a/3f9c", the parent becomes
    // "root/a"; a name without any slash gives an empty parent.
    const QString base = Utility::noLeadingSlashPath(_propagator->remotePath());
    const QString remoteName = base + (_item->_e2eMangledName.isEmpty() ? _item->_file : _item->_e2eMangledName);
    const qsizetype slash = remoteName.lastIndexOf(QLatin1Char('/'));
    _remoteParentPath = slash < 0 ? QString() : remoteName.left(slash);
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

// With a cached entry, fileMetadataFound() is emitted before this returns, and so is failed() when
// the folder has no usable id: connect both first.
void PropagateDownloadEncrypted::start()
{
    // The folder's id as discovery listed it, which its record keeps: the folder is not listed
    // again for each of its files.
    SyncJournalFileRecord parentRecord;
    // Stays false when the journal has no valid record as well as when the id is not a number, so
    // one check below covers both. Passing through the number also normalises the text: "00042"
    // becomes "42".
    bool isNumber = false;
    if (_propagator->journal()->getFileRecord(_localParentPath, &parentRecord) && parentRecord.isValid())
        _folderId = QByteArray::number(parentRecord.numericFileId().toULongLong(&isNumber));
    if (!isNumber) {
        qCCritical(lcPropagateDownloadEncrypted)
                << "Failed to find the file id of the folder of remote file" << _info.fileName();
        Q_EMIT failed();
        return;
    }
    // Remembers which version of the content the entry is looked up for; confirmEntry() compares
    // against it.
    _entryEtag = _item->_etag;
    // A document held that does not name the file is older than the one discovery read.
    if (takeEntry()) {
        entryFound();
        return;
    }
    readMetadata();
}

void PropagateDownloadEncrypted::confirmEntry()
{
    // From here on entryFound() reports entryConfirmed() instead of fileMetadataFound(); otherwise
    // a second metadata read would announce the download again.
    _transferred = true;
    if (_item->_etag == _entryEtag) {
        Q_EMIT entryConfirmed();
        return;
    }
    qCInfo(lcPropagateDownloadEncrypted) << "The content of" << _info.fileName()
                                         << "changed on the server since discovery, reading the metadata again";
    _entryEtag = _item->_etag;
    readMetadata(FolderMetadataCache::ReadStart::AfterNow);
}

bool PropagateDownloadEncrypted::takeEntry(bool recordedToo)
{
    // Entries are looked up by the last path segment: "a/3f9c" is searched as "3f9c".
    const QString lookupName = _item->_e2eMangledName.section(QLatin1Char('/'), -1);
    if (lookupName.isEmpty())
        return false;
    const FolderMetadataCache *cache = _propagator->folderMetadataCache();
    // Noted before the lookup, so that it is current even when no entry turns up: the error texts
    // here and in decryptFile() depend on it.
    _olderDocument = cache->isOlderThanRead(_folderId);
    std::optional<FolderMetadata::EncryptedFile> entry = cache->entry(_folderId, lookupName);
    if (!entry && recordedToo)
        entry = cache->recordedEntry(_folderId, lookupName);
    if (!entry)
        return false;
    _encryptedInfo = *entry;
    return true;
}

void PropagateDownloadEncrypted::readMetadata(FolderMetadataCache::ReadStart start)
{
    FolderMetadataCache *cache = _propagator->folderMetadataCache();
    // The cache's signal also reports other reads, hence the filter on folder and read id. _readId
    // is assigned only once read() returns, so the signal has to arrive after that to be matched.
    _readConnection = connect(cache, &FolderMetadataCache::documentRead, this,
                              [this](const QByteArray &folderId, quint64 readId, int code, const QString &message) {
                                  if (folderId != _folderId || readId != _readId)
                                      return;
                                  // The lambda compares with the member, not with a copy of the
                                  // id. A connection left over from start() would therefore also
                                  // match the read confirmEntry() begins, and the handler would
                                  // run twice.
                                  disconnect(_readConnection);
                                  slotFetchMetadataJobFinished(code, message);
                              });
    _readId = cache->read(_folderId, _remoteParentPath, start);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // For example, 404 takes the HTTP status text, while 0 takes the last branch, which quotes the
    // message.
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
                << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        // A document refused (untrusted, older than recorded, none at all) tells the user why;
        // a failed request, what the server answered.
        if (statusCode == -1)
            _errorString = message;
        else if (statusCode > 0)
            _errorString = tr("File %1 cannot be downloaded: the server answered the read of its encrypted folder's "
                              "metadata with HTTP status %2; the next sync tries again.")
                                   .arg(QDir::toNativeSeparators(_item->_file))
                                   .arg(statusCode);
        else
            _errorString = tr("File %1 cannot be downloaded: the metadata of its encrypted folder could not be read "
                              "(%2); the next sync tries again.")
                                   .arg(QDir::toNativeSeparators(_item->_file), message);
        Q_EMIT failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted)
            << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_e2eMangledName;
    // Read afresh and still without it: a newer document read here named it.
    if (!takeEntry(true)) {
        qCCritical(lcPropagateDownloadEncrypted)
                << "Failed to find matching encrypted metadata for file, starting download of remote file"
                << _info.fileName();
        _errorString = _olderDocument
                ? tr("File %1 cannot be downloaded: the server sent an older metadata document of its encrypted "
                     "folder than it sent before, which does not name the file; the next sync tries again.")
                          .arg(QDir::toNativeSeparators(_item->_file))
                : tr("File %1 cannot be downloaded: the metadata document the server sent for its encrypted "
                     "folder does not name the file; the next sync tries again.")
                          .arg(QDir::toNativeSeparators(_item->_file));
        Q_EMIT failed();
        return;
    }
    entryFound();
}

void PropagateDownloadEncrypted::entryFound()
{
    if (_transferred) {
        Q_EMIT entryConfirmed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
    Q_EMIT fileMetadataFound();
}

// On success tmpFile names the plaintext and the ciphertext is gone. On failure the plaintext is
// removed and errorString() says why.
bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString decryptedName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << decryptedName;

    // Closing flushes buffered writes, so that the decryption reads the complete ciphertext.
    tmpFile.close();
    QFile output(_propagator->fullLocalPath(decryptedName));
    // The plaintext reaches its name only once the whole content passed its tag check.
    QString writeError;
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile,
                                          &output, &writeError)) {
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption of" << _info.fileName() << "failed";
        // A full disk is no fault of the content.
        if (!writeError.isEmpty())
            _errorString = writeError;
        else if (_olderDocument)
            _errorString = tr("The file %1 could not be decrypted: the server sent an older metadata document of its "
                              "encrypted folder than it sent before; the next sync tries again.")
                                   .arg(_info.fileName());
        else
            _errorString = tr("The file %1 could not be decrypted: its content does not match the folder's "
                              "encryption information")
                                   .arg(_info.fileName());
        // Neither resumed nor kept: such content never becomes the file.
        FileSystem::remove(tmpFile.fileName());
        FileSystem::remove(output.fileName());
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    // Both must be closed first: Windows does not delete a file that is still open, and
    // setFileName() needs a closed QFile.
    tmpFile.close();
    output.close();

    QString removeError;
    // A ciphertext that cannot be deleted fails the whole step, and tmpFile then still names it.
    if (!FileSystem::remove(tmpFile.fileName(), &removeError)) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << removeError;
        _errorString = removeError;
        FileSystem::remove(output.fileName());
        return false;
    }
    // Nothing moves on disk; only the caller's QFile object now points at the decrypted file.
    tmpFile.setFileName(output.fileName());
    return true;
}

QString PropagateDownloadEncrypted::errorString() const
{
    return _errorString;
}

} // namespace HKV
