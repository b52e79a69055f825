/*
 * Holds one verified metadata document per folder id and answers lookups by server name from it.
 * read() gives the caller a number, startRead() runs the handler for it, and take() indexes a good
 * answer before documentRead() reports that number. At most one read of a folder runs at a time
 * and at most one more waits behind it. The lookups start no read themselves, so a caller that
 * finds nothing has to call read() and wait for the signal.
 */
#include "foldermetadatacache.h"

#include "encryptedfoldermetadatahandler.h"
#include "propagateuploadencrypted.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderMetadataCache, "brackwind.sync.propagator.foldermetadatacache", QtInfoMsg)

FolderMetadataCache::FolderMetadataCache(QuenmarkPropagator *propagator)
    : _propagator(propagator)
{ }

FolderMetadataCache::~FolderMetadataCache() = default;

std::optional<FolderMetadata::EncryptedFile> FolderMetadataCache::entry(const QByteArray &folderId,
                                                                        const QString &serverName) const
{
    const auto document = _documents.constFind(folderId);
    if (document == _documents.cend())
        return std::nullopt;
    const auto position = document->positionsByServerName.constFind(serverName);
    if (position == document->positionsByServerName.cend())
        return std::nullopt;
    // The position was taken from this same list in take(), so it holds only as long as the held
    // document's files keep their order.
    return document->metadata->files().at(*position);
}

std::optional<FolderMetadata::EncryptedFile> FolderMetadataCache::recordedEntry(const QByteArray &folderId,
                                                                                const QString &serverName) const
{
    const auto document = _documents.constFind(folderId);
    if (document == _documents.cend())
        return std::nullopt;
    // The empty hash is set before the journal is asked, so a failed or empty answer is remembered
    // too. The journal is asked again only after take() has put a new document in place.
    if (!document->recorded) {
        document->recorded.emplace();
        if (const auto recorded = document->metadata->recordedEntries(*_propagator->journal(), folderId)) {
            for (const FolderMetadata::EncryptedFile &file : *recorded)
                document->recorded->insert(file.encryptedFilename, file);
        }
    }
    const auto recorded = document->recorded->constFind(serverName);
    if (recorded == document->recorded->cend())
        return std::nullopt;
    return *recorded;
}

quint64 FolderMetadataCache::read(const QByteArray &folderId, const QString &folderFullRemotePath, ReadStart start)
{
    const auto running = _runningReads.constFind(folderId);
    if (running == _runningReads.cend()) {
        const Read read{folderFullRemotePath, ++_lastReadId};
        startRead(folderId, read);
        return read.id;
    }
    // Joining gives the running read's number even if another read already waits.
    if (start == ReadStart::MayJoin)
        return *running;
    // One read of a folder at a time: a later one ending first would be overwritten by the
    // earlier one's older answer.
    auto next = _nextReads.find(folderId);
    // Callers that need a fresh read share the waiting one, since it has not started yet. While
    // read 1 runs, two AfterNow calls both get 2, and a MayJoin call still gets 1.
    if (next == _nextReads.end())
        next = _nextReads.insert(folderId, Read{folderFullRemotePath, ++_lastReadId});
    return next->id;
}

bool FolderMetadataCache::isOlderThanRead(const QByteArray &folderId) const
{
    const auto document = _documents.constFind(folderId);
    return document != _documents.cend() && document->olderThanRead;
}

void FolderMetadataCache::startRead(const QByteArray &folderId, const Read &read)
{
    std::unique_ptr<EncryptedFolderMetadataHandler> handler
            = PropagateUploadEncrypted::createMetadataHandler(_propagator, read.folderFullRemotePath);
    if (!handler) {
        // The signal is queued because read() has not yet returned the number; emitted directly,
        // it would reach the caller before it knew which read to wait for.
        _documents.remove(folderId);
        QMetaObject::invokeMethod(
                this,
                [this, folderId, id = read.id] {
                    Q_EMIT documentRead(folderId, id, -1, tr("Error fetching metadata."));
                },
                Qt::QueuedConnection);
        return;
    }
    EncryptedFolderMetadataHandler *reader = handler.release();
    reader->setParent(this);
    _runningReads.insert(folderId, read.id);
    connect(reader, &EncryptedFolderMetadataHandler::fetchFinished, this,
            [this, folderId, reader, id = read.id](int code, const QString &message) {
                _runningReads.remove(folderId);
                reader->deleteLater();
                if (code == 200) {
                    take(folderId, reader->folderMetadata());
                } else {
                    // Refused or not had, it leaves nothing of the folder trusted for the rest of
                    // the run: the next download reads again.
                    qCWarning(lcFolderMetadataCache) << "The metadata of folder" << folderId << "was not read" << code;
                    _documents.remove(folderId);
                }
                // The waiting read starts before the signal goes out. A listener that calls read()
                // from its slot then finds it running; the other way round, it could start a
                // second read of the folder beside the waiting one.
                if (const auto next = _nextReads.constFind(folderId); next != _nextReads.cend()) {
                    const Read read = *next;
                    _nextReads.erase(next);
                    startRead(folderId, read);
                }
                Q_EMIT documentRead(folderId, id, code, message);
            });
    reader->fetchMetadataOfListedFolder(folderId);
}

// Replaces whatever was held for the folder, including the journal entries cached with it. A
// document with counter 6 is older when 7 is noted; one with counter 7 is not.
void FolderMetadataCache::take(const QByteArray &folderId, const QSharedPointer<FolderMetadata> &metadata)
{
    Document document{metadata, {}, false, {}};
    // The reader has noted the counter it read: a higher one noted means an earlier read got
    // further.
    if (SyncJournalDb *journal = _propagator->journal(); journal && metadata->isVersion2AndUp())
        document.olderThanRead = metadata->counter() < journal->e2EeFolderReadCounter(folderId);
    const QList<FolderMetadata::EncryptedFile> &files = metadata->files();
    // insert() overwrites, so walking backwards leaves the lowest position: with the same name at
    // 0 and 2, 2 goes in first and 0 replaces it.
    document.positionsByServerName.reserve(files.size());
    // The first of several entries of one name, as the downloads always took it.
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        document.positionsByServerName.insert(files.at(i).encryptedFilename, i);
    _documents.insert(folderId, std::move(document));
}

} // namespace HKV
