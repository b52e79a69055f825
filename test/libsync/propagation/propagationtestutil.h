#pragma once

#include "propagateitemjob.h"
#include "quenmarkpropagator.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace PropagationTest {

// An item of the given path, type and instruction.
HKV::SyncFileItemPtr makeItem(const QString &file, VAzerEnums::SyncInstructions instruction,
                              HKV::SyncFileItem::Direction direction = HKV::SyncFileItem::Down,
                              VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile);
HKV::SyncFileItemPtr makeDir(const QString &file, VAzerEnums::SyncInstructions instruction,
                             HKV::SyncFileItem::Direction direction = HKV::SyncFileItem::Down);

// An item job whose course the test decides: it writes "start <name>" and "end <name>" into a
// shared log, may count as a running transfer, and ends at once or when the test calls finish().
class ScriptedJob : public HKV::PropagateItemJob
{
    Q_OBJECT
public:
    ScriptedJob(HKV::QuenmarkPropagator *propagator, const QString &name, QStringList *log,
                const HKV::SyncFileItemPtr &item = {});

    // Ends in start() with this status when set.
    std::optional<HKV::SyncFileItem::Status> endAtStart;
    // Counts in the propagator's active jobs while running.
    bool transfer = false;
    bool quick = false;
    // Answers an asynchronous abort with abortFinished().
    bool answersAbort = true;
    qint64 diskSpace = 0;
    HKV::PropagatorJob::JobParallelism scriptedParallelism = FullParallelism;

    void finish(HKV::SyncFileItem::Status status, const QString &error = {});

    JobParallelism parallelism() const override { return scriptedParallelism; }
    bool isLikelyFinishedQuickly() override { return quick; }
    qint64 committedDiskSpace() const override { return _state == Running ? diskSpace : 0; }

public Q_SLOTS:
    void start() override;
    void abort(HKV::PropagatorJob::AbortType abortType) override;

private:
    QString _name;
    QStringList *_log;
};

// A Vfs that records the files it is asked to convert and answers as the test says.
class RecordingVfs : public HKV::VfsOff
{
    Q_OBJECT
public:
    HKV::Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &fileName,
                                                                          const HKV::SyncFileItem &item,
                                                                          const QString &replacesFile,
                                                                          UpdateMetadataTypes updateType) override;

    QStringList converted;
    ConvertToPlaceholderResult answer = ConvertToPlaceholderResult::Ok;
    QString error; // non-empty: convertToPlaceholder fails with it
};

// A propagator over a scratch folder with a real journal.
class Fixture
{
public:
    explicit Fixture(HKV::AccountPtr account = {});
    ~Fixture();

    ParvellTest::ScratchDir dir;
    QString localPath;
    std::unique_ptr<HKV::SyncJournalDb> journal;
    QSet<QString> bulkUploadBlackList;
    QSharedPointer<RecordingVfs> vfs;
    std::unique_ptr<HKV::QuenmarkPropagator> propagator;
};

// A propagator whose account is on the in-process test server; tears down in the order the
// replies need (they must go before their server).
class ServerFixture
{
public:
    ServerFixture();
    ~ServerFixture();

    std::unique_ptr<HKV::TestServer::Server> server;
    HKV::AccountPtr account;
    std::unique_ptr<Fixture> fixture;
};

} // namespace PropagationTest
