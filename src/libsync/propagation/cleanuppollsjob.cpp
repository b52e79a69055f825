/*
 * Works through the poll records one at a time, in the order the journal listed them at
 * construction. start() takes one record and hands it to a PollJob; slotPollFinished() stores the
 * outcome and calls start() again, so the two form a loop that ends when the list is empty. A
 * fatal status, a database error or a record still in the journal after its poll breaks the loop
 * through abortWith(). Either end emits one signal and schedules the job's deletion, so the job
 * must live on the heap.
 */
#include "cleanuppollsjob.h"

#include "polljob.h"
#include "quenmarkpropagator.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcCleanupPolls, "brackwind.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
                                 const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(std::move(account))
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{ }

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    // The end of the loop, also reached at once when the journal had no records: finished() can
    // fire within the first start(), so connect to it before that call.
    if (_pollInfos.isEmpty()) {
        Q_EMIT finished();
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    auto item = SyncFileItemPtr::create();
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._url, item, _journal, _localPath, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

bool CleanupPollsJob::hasPollRecord(const QString &file) const
{
    // Asks the journal afresh, as _pollInfos is a copy from construction and the current record
    // has already been taken out of it.
    const auto infos = _journal->getPollInfos();
    return std::any_of(infos.cbegin(), infos.cend(), [&file](const auto &info) { return info._file == file; });
}

void CleanupPollsJob::abortWith(const QString &error)
{
    Q_EMIT aborted(error, ErrorCategory::GenericError);
    deleteLater();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    Q_ASSERT(job);
    const SyncFileItemPtr item = job->item();

    if (item->_status == SyncFileItem::FatalError) {
        abortWith(item->_errorString);
        return;
    }
    if (item->_status == SyncFileItem::Success) {
        const auto result
                = QuenmarkPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error" << result.error();
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            abortWith(item->_errorString);
            return;
        }
        // Reached only once the metadata is written; a failed write returns above and leaves the
        // upload info as it was.
        _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    } else {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
        // A record the poll kept would be found and polled again at once by the next start of
        // the run, for ever: end as aborted, so that the run fails and waits as after any
        // failure.
        if (hasPollRecord(item->_file)) {
            abortWith(item->_errorString.isEmpty()
                              ? tr("The server has not yet confirmed the upload of %1").arg(item->_file)
                              : item->_errorString);
            return;
        }
    }
    start();
}

} // namespace HKV
