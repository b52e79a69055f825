#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QSharedPointer>

namespace HKV {

class Vfs;

// Finishes the uploads that an earlier run left waiting for the server: asks the server for the
// outcome of each poll record, records the finished uploads in the journal, then emits
// finished() so that the engine starts the run again without records. Deletes itself.
class PARVELLSYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    // localPath ends with '/'.
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                    const QSharedPointer<Vfs> &vfs, QObject *parent);
    ~CleanupPollsJob() override;

    // Handles the next record.
    void start();

Q_SIGNALS:
    void finished();
    // The run must not go on; the records that are left stay for a later run.
    void aborted(const QString &error, HKV::ErrorCategory errorCategory);

private Q_SLOTS:
    void slotPollFinished();

private:
    void abortWith(const QString &error);
    bool hasPollRecord(const QString &file) const;

    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace HKV
