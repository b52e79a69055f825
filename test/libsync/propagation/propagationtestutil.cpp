/*
 * Supplies the pieces the propagation tests run on: item factories, a job and a Vfs that log what
 * is asked of them, and fixtures that build a propagator over a scratch folder. A test sets the
 * public fields of the job or the Vfs first, since start() and convertToPlaceholder() read them
 * when called. The two fixtures fix the order of teardown.
 */
#include "propagationtestutil.h"

#include "networktestutil.h"

#include <QDir>

using namespace HKV;

namespace PropagationTest {

SyncFileItemPtr makeItem(const QString &file, VAzerEnums::SyncInstructions instruction,
                         SyncFileItem::Direction direction, VAzerEnums::ItemType type)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

SyncFileItemPtr makeDir(const QString &file, VAzerEnums::SyncInstructions instruction,
                        SyncFileItem::Direction direction)
{
    return makeItem(file, instruction, direction, VAzerEnums::ItemTypeDirectory);
}

// Without an item, the job gets a NEW file item whose path is its name.
ScriptedJob::ScriptedJob(QuenmarkPropagator *propagator, const QString &name, QStringList *log,
                         const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item ? item : makeItem(name, VAzerEnums::VAZER_INSTRUCTION_NEW))
    , _name(name)
    , _log(log)
{ }

void ScriptedJob::start()
{
    // The log line and the active list come first, because finish() may run right here and takes
    // the job off that list again.
    _log->append(QStringLiteral("start ") + _name);
    if (transfer)
        propagator()->_activeJobList.append(this);
    if (endAtStart)
        finish(*endAtStart);
}

void ScriptedJob::finish(SyncFileItem::Status status, const QString &error)
{
    // Off the active list before done() reports the end, so whatever reacts to it no longer counts
    // this job.
    propagator()->_activeJobList.removeAll(this);
    _log->append(QStringLiteral("end ") + _name);
    done(status, error);
}

void ScriptedJob::abort(AbortType abortType)
{
    _log->append(QStringLiteral("abort ") + _name);
    if (abortType == Asynchronous && answersAbort)
        Q_EMIT abortFinished();
}

Result<Vfs::ConvertToPlaceholderResult, QString> RecordingVfs::convertToPlaceholder(const QString &fileName,
                                                                                    const SyncFileItem &item,
                                                                                    const QString &replacesFile,
                                                                                    UpdateMetadataTypes updateType)
{
    Q_UNUSED(item)
    Q_UNUSED(replacesFile)
    Q_UNUSED(updateType)
    converted.append(fileName);
    // The error wins over the answer, and the file is already recorded by then.
    if (!error.isEmpty())
        return error;
    return answer;
}

Fixture::Fixture(AccountPtr account)
    : localPath(dir.path() + QStringLiteral("/sync/"))
    , vfs(QSharedPointer<RecordingVfs>::create())
{
    QDir().mkpath(localPath);
    journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral("journal.db")));
    propagator = std::make_unique<QuenmarkPropagator>(account, localPath, QStringLiteral("/"), journal.get(),
                                                      bulkUploadBlackList);
    SyncOptions options;
    options._vfs = vfs;
    propagator->setSyncOptions(options);
}

Fixture::~Fixture()
{
    // The propagator holds a plain pointer to the journal, so it goes first.
    propagator.reset();
    journal.reset();
}

ServerFixture::ServerFixture()
    : server(std::make_unique<TestServer::Server>())
    , account(NetworkTest::inProcessAccount(*server))
    , fixture(std::make_unique<Fixture>(account))
{ }

ServerFixture::~ServerFixture()
{
    fixture.reset();
    account.reset();
    NetworkTest::flushDeferredDeletes();
    server.reset();
}

} // namespace PropagationTest
