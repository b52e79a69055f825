#pragma once

#include "propagateitemjob.h"

#include <QSet>

namespace HKV {

// The first 8 bytes of a full server file id (the whole id when it is shorter).
PARVELLSYNC_EXPORT QByteArray localFileIdFromFullId(const QByteArray &fullId);

// Removes locally what the server removed: a file, or a whole folder tree, deleted or moved to
// the desktop trash when the user's setting or the item asks for it. Synchronous.
class PARVELLSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    void start() override;

    // An entry below the removed folder (absolute path) that goes to the trash, not away.
    void willDeleteItemToClientTrashBin(const QString &absolutePath) { _clientTrashBinPaths.insert(absolutePath); }

private:
    enum class TreeRemoval { Removed, KeptUnseen, Failed };
    TreeRemoval removeRecursively(const QString &path);
    // What was written since discovery stays; without its record the next run uploads it.
    void keepForTheNextRun(const QString &recorded, bool isDirectory, const QString &message);
    // A suffix placeholder below the folder that the user wrote into is set aside and stays.
    bool keepWrittenPlaceholder(const QString &relative);
    // Once the rest of the folder is gone, each case-clash copy the user wrote into takes its
    // base name where that is free, and goes up as a file written since.
    void renameWrittenCaseClashCopies();

    QSet<QString> _clientTrashBinPaths;
    bool _moveToTrash = false;
    bool _keptWrittenPlaceholder = false;
    // Of what the folder's removal kept: a file the next run uploads, a case-clash copy it does not,
    // one that took its base name and goes up, a conflict copy that is not uploaded, a file the
    // exclude list keeps out of the uploads, a written placeholder's conflict copy that is uploaded.
    bool _keptWrittenFile = false;
    bool _keptCaseClashCopy = false;
    bool _renamedCaseClashCopy = false;
    bool _keptConflictCopy = false;
    bool _keptExcludedFile = false;
    bool _placeholderCopyGoesUp = false;
    // Journal paths of the case-clash copies below the folder that the user wrote into.
    QStringList _writtenCaseClashCopies;
};

// Creates a local folder for a folder from the server. Synchronous.
class PARVELLSYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    void start() override;
    // A file at the folder's path is deleted first (the server turned a file into a folder).
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

private:
    void startLocalMkdir();

    bool _deleteExistingFile = false;
};

// Carries a move made on the server over to the local disk and re-keys everything the journal
// and the Vfs hold by path. Synchronous.
class PARVELLSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    JobParallelism parallelism() const override;
    void start() override;

private:
    bool deleteOldDbRecord(const QString &path);
    // Writes every record below the moved folder under its new path; false (and the item done)
    // when a record cannot be moved.
    bool moveChildRecords(const QString &existingPath);
};

} // namespace HKV
