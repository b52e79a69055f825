#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace HKV {

class SyncEngine;

// The status of every local path of one sync folder as file managers show it, followed through
// the engine's run and pushed as fileStatusChanged() whenever it changes. A folder shows
// "syncing" while anything below it is propagated and "warning" while something below it
// failed. Paths are relative to the sync root except in slotPathTouched() and the signal.
class PARVELLSYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    // The absolute path of a file the watcher saw change.
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, HKV::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(HKV::SyncFileItemVector &items);
    void slotItemCompleted(const HKV::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    enum SharedFlag { UnknownShared = 0, NotShared = 1, Shared = 2 };
    enum PathKnownFlag { PathUnknown = 0, PathKnown = 1 };

    // UTF-16 code unit order: every key inside a folder follows the folder's own key.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const { return lhs < rhs; }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                             PathKnownFlag isPathKnown = PathKnown);
    void invalidateParentPaths(const QString &path);
    QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void emitSyncCountChange(const QString &relativePath, SharedFlag sharedFlag);
    // An item in propagation raises the sync counts when it starts and lowers them when it
    // ends; any other item only shows its state.
    void emitItemStatus(const SyncFileItem &item, bool starting);

    SyncEngine *_syncEngine;
    ProblemsMap _problemPaths;
    ProblemsMap _silentlyExcluded;
    QSet<QString> _touchedPaths;
    QHash<QString, int> _syncCount;
};

} // namespace HKV
