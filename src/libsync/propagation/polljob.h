#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

#include <QElapsedTimer>

#include <chrono>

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

    // A server that keeps answering "not yet", or cannot be reached, would hold the sync run
    // (and every folder waiting behind it) for ever. Once a retry would start later than this
    // after the first request, polling ends with a soft error; the journal's record stays, so
    // a later run asks again.
    static constexpr std::chrono::milliseconds defaultDeadline = std::chrono::minutes(30);
    void setDeadline(std::chrono::milliseconds deadline) { _deadline = deadline; }
    std::chrono::milliseconds deadline() const { return _deadline; }

Q_SIGNALS:
    // Polling has ended; the result is in the item.
    void finishedSignal();

private:
    bool finished() override;
    void removePollRecord();
    // Asks again after delayMs, or ends polling when that passes the deadline. The result is
    // what finished() returns.
    bool retryLater(int delayMs);

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
    std::chrono::milliseconds _deadline = defaultDeadline;
    QElapsedTimer _sinceFirstRequest;
};

} // namespace HKV
