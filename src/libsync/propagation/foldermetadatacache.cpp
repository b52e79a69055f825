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
    return document->metadata->files().at(*position);
}

std::optional<FolderMetadata::EncryptedFile> FolderMetadataCache::recordedEntry(const QByteArray &folderId,
                                                                                const QString &serverName) const
{
    const auto document = _documents.constFind(folderId);
    if (document == _documents.cend())
        return std::nullopt;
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

void FolderMetadataCache::read(const QByteArray &folderId, const QString &folderFullRemotePath)
{
    if (_reads.contains(folderId))
        return;
    std::unique_ptr<EncryptedFolderMetadataHandler> handler
            = PropagateUploadEncrypted::createMetadataHandler(_propagator, folderFullRemotePath);
    if (!handler) {
        _documents.remove(folderId);
        Q_EMIT documentRead(folderId, -1, tr("Error fetching metadata."));
        return;
    }
    EncryptedFolderMetadataHandler *reader = handler.release();
    reader->setParent(this);
    _reads.insert(folderId, reader);
    connect(reader, &EncryptedFolderMetadataHandler::fetchFinished, this,
            [this, folderId, reader](int code, const QString &message) {
                _reads.remove(folderId);
                reader->deleteLater();
                if (code == 200) {
                    take(folderId, reader->folderMetadata());
                } else {
                    // Refused or not had, it leaves nothing of the folder trusted for the rest of
                    // the run: the next download reads again.
                    qCWarning(lcFolderMetadataCache) << "The metadata of folder" << folderId << "was not read" << code;
                    _documents.remove(folderId);
                }
                Q_EMIT documentRead(folderId, code, message);
            });
    reader->fetchMetadataOfListedFolder(folderId);
}

void FolderMetadataCache::take(const QByteArray &folderId, const QSharedPointer<FolderMetadata> &metadata)
{
    Document document{metadata, {}, {}};
    const QList<FolderMetadata::EncryptedFile> &files = metadata->files();
    document.positionsByServerName.reserve(files.size());
    // The first of several entries of one name, as the downloads always took it.
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        document.positionsByServerName.insert(files.at(i).encryptedFilename, i);
    _documents.insert(folderId, std::move(document));
}

} // namespace HKV
