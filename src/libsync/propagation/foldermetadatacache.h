#pragma once

#include "foldermetadata.h"
#include "parvellsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <optional>

namespace HKV {

class EncryptedFolderMetadataHandler;
class QuenmarkPropagator;

// The metadata documents of the encrypted folders one run downloads from, shared by the run's
// downloads: a folder's document is read and verified once, not listed and read again for each
// of its files, and read anew when a download finds it outdated. Only a document its handler
// verified is held, and one whose read again fails is held no more.
class PARVELLSYNC_EXPORT FolderMetadataCache : public QObject
{
    Q_OBJECT
public:
    explicit FolderMetadataCache(QuenmarkPropagator *propagator);
    ~FolderMetadataCache() override;

    // The first item of that server name in the document held for the folder of that file id;
    // none while no document is held or it names no such item.
    [[nodiscard]] std::optional<FolderMetadata::EncryptedFile> entry(const QByteArray &folderId,
                                                                     const QString &serverName) const;
    // The item of that server name that the journal records the folder to name, from the newest
    // document read or written here: discovery keeps it while its content is listed, though the
    // document held lacks it. Only for the folder of a held document, which it came with.
    [[nodiscard]] std::optional<FolderMetadata::EncryptedFile> recordedEntry(const QByteArray &folderId,
                                                                             const QString &serverName) const;
    enum class ReadStart {
        // A read of the folder that runs already serves the call too.
        MayJoin,
        // Only a read that starts after the call: one running already may have been answered
        // before a change on the server the caller has seen.
        AfterNow,
    };
    // Reads the folder's document (folderFullRemotePath as the server names the folder); the
    // number of the read that serves the call, which documentRead() gives when it ends (from
    // the event loop, also when no read could start).
    quint64 read(const QByteArray &folderId, const QString &folderFullRemotePath, ReadStart start = ReadStart::MayJoin);
    // Whether the document held for the folder counts less far than one this client read of
    // it before, in this run or an earlier one.
    [[nodiscard]] bool isOlderThanRead(const QByteArray &folderId) const;

Q_SIGNALS:
    // code: 200 when the document read is held, else the failure of the read.
    void documentRead(const QByteArray &folderId, quint64 readId, int code, const QString &message);

private:
    struct Document
    {
        QSharedPointer<FolderMetadata> metadata;
        QHash<QString, qsizetype> positionsByServerName;
        bool olderThanRead = false;
        // What the journal records the folder to name, read when first asked for.
        mutable std::optional<QHash<QString, FolderMetadata::EncryptedFile>> recorded;
    };
    struct Read
    {
        QString folderFullRemotePath;
        quint64 id = 0;
    };

    void startRead(const QByteArray &folderId, const Read &read);
    void take(const QByteArray &folderId, const QSharedPointer<FolderMetadata> &metadata);

    QuenmarkPropagator *_propagator;
    QHash<QByteArray, Document> _documents;
    QHash<QByteArray, quint64> _runningReads;
    // The reads that start once the running one of their folder ends.
    QHash<QByteArray, Read> _nextReads;
    quint64 _lastReadId = 0;
};

} // namespace HKV
