#pragma once

#include "localinfo.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

namespace HKV {

class Vfs;

// Reads one local directory for the discovery on a pool thread; the signals reach the GUI
// thread queued. Exactly one of finished, finishedFatalError and finishedNonFatalError per run.
class PARVELLSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // Reads localRootPath (ending with "/") + relativePath; items it reports carry paths relative
    // to the root. vfs may be null.
    explicit DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localRootPath,
                                              const QString &relativePath, const QSharedPointer<Vfs> &vfs,
                                              bool permissionsReliable, QObject *parent = nullptr);

    void run() override;

Q_SIGNALS:
    // In the order the file system gave them.
    void finished(const QList<HKV::LocalInfo> &result);
    // The discovery cannot go on.
    void finishedFatalError(const QString &errorString);
    // This directory is left out; the run goes on.
    void finishedNonFatalError(const QString &errorString);
    // An entry reported as an item of its own (a name that cannot be decoded).
    void itemDiscovered(const HKV::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    QString _relativePath;
    AccountPtr _account;
    // Shared: an aborted run's discovery and engine may be gone while the listing still runs on
    // its pool thread.
    QSharedPointer<Vfs> _vfs;
    bool _permissionsReliable;
};

} // namespace HKV
