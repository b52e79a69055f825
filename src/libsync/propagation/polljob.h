#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

namespace HKV {

class SyncJournalDb;

// Asks the server, by repeated GET requests, for the outcome of an upload that it finishes
// asynchronously. The outcome is written into the item; the journal's poll record of the item
// is removed once the outcome is known for good.
class PARVELLSYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: the poll location the server returned, absolute on the server.
    PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
            const QString &localPath, QObject *parent);

    void start() override;
    SyncFileItemPtr item() const { return _item; }

Q_SIGNALS:
    // Polling has ended; the result is in the item.
    void finishedSignal();

private:
    bool finished() override;
    void removePollRecord();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
};

} // namespace HKV
