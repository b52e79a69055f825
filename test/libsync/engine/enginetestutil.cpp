/*
 * Drives a real sync engine for tests and turns its signals into counters and values they can
 * read. Each finished() raises finishedCount, and the waiting functions compare that count before
 * and after, so they must run on a thread that can spin an event loop.
 */
#include "enginetestutil.h"

#include "filesystem.h"
#include "networktestutil.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QEventLoop>
#include <QTimer>

namespace EngineTest {

using namespace HKV;

EngineHarness::EngineHarness(Front front)
    : DiscoveryHarness(front)
{
    SyncOptions syncOptions;
    syncOptions._vfs = QSharedPointer<VfsOff>::create();
    _engine = std::make_unique<SyncEngine>(account(), localRoot(), syncOptions, QStringLiteral("/"), &journal());
    QObject::connect(_engine.get(), &SyncEngine::finished, _engine.get(), [this](bool success) {
        ++finishedCount;
        lastSuccess = success;
    });
    QObject::connect(_engine.get(), &SyncEngine::syncError, _engine.get(),
                     [this](const QString &message) { syncErrors.append(message); });
    QObject::connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, _engine.get(),
                     [this](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                         ++massDeletionQuestions;
                         // The question is counted either way; without a handler nobody calls the
                         // answer.
                         if (onMassDeletion)
                             onMassDeletion(direction, answer);
                     });
}

EngineHarness::~EngineHarness()
{
    // The engine goes before the deferred deletions run, while the harness's journal and account
    // still exist.
    _engine.reset();
    NetworkTest::flushDeferredDeletes();
}

QSharedPointer<Vfs> EngineHarness::startStrategy(std::unique_ptr<Vfs> strategy, const QString &socketPath)
{
    // Ownership passes to the shared pointer; a null strategy is returned before the engine is
    // touched.
    QSharedPointer<Vfs> vfs(strategy.release());
    if (!vfs)
        return vfs;
    VfsSetupParams params;
    params.filesystemPath = localRoot();
    params.rootPath = FileSystem::Path(QStringView(localRoot()));
    params.remotePath = QStringLiteral("/");
    params.account = account();
    params.journal = &journal();
    params.socketPath = socketPath;
    vfs->start(params);
    // Works on a copy of the options, so only the strategy changes, and only once it has been
    // started.
    auto options = _engine->syncOptions();
    options._vfs = vfs;
    _engine->setSyncOptions(options);
    return vfs;
}

bool EngineHarness::sync(int timeoutMs)
{
    server().log.clear();
    syncErrors.clear();
    const int before = finishedCount;
    _engine->startSync();
    // The run may already finish inside startSync(); waiting then would last until the timeout.
    if (finishedCount == before && !waitForFinished(timeoutMs))
        return false;
    return lastSuccess;
}

bool EngineHarness::waitForFinished(int timeoutMs)
{
    const int before = finishedCount;
    QEventLoop loop;
    // Queued, so the loop quits only after the constructor's handler has counted the run.
    const auto connection
            = QObject::connect(_engine.get(), &SyncEngine::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return finishedCount > before;
}

} // namespace EngineTest
