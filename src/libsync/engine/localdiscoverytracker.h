#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QObject>
#include <QString>

#include <set>

namespace HKV {

// The local paths a sync folder saw change between runs, so that the next run reads only
// those. A path is forgotten only after a run synced it: failed items and the paths of a failed
// run come back for the next one. Paths are relative to the sync root.
class PARVELLSYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();

    void addTouchedPath(const QString &relativePath);
    // The paths collected for the next run (during a run: those collected since it began).
    const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

    // A full run reads everything: nothing collected is needed any more.
    void startSyncFullDiscovery();
    // The run takes the collected paths over; a new collection begins.
    void startSyncPartialDiscovery();

public Q_SLOTS:
    void slotItemCompleted(const HKV::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    std::set<QString> _localDiscoveryPaths;
    std::set<QString> _inProgressLocalDiscoveryPaths;
};

} // namespace HKV
