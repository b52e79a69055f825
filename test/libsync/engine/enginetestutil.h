#pragma once

#include "discoverytestutil.h"
#include "syncengine.h"

#include <functional>
#include <memory>

namespace EngineTest {

// A sync engine on the discovery harness's real parts: its scratch sync folder, journal and
// test server account. Runs are started and waited for here; the trees and the journal are
// prepared through the harness.
class EngineHarness : public DiscoveryTest::DiscoveryHarness
{
public:
    explicit EngineHarness(Front front = Front::InProcess);
    ~EngineHarness();

    HKV::SyncEngine &engine() { return *_engine; }
    // Starts a virtual-file strategy on the folder as a folder starts it and hands it to the
    // engine; null when there is none to start.
    QSharedPointer<HKV::Vfs> startStrategy(std::unique_ptr<HKV::Vfs> strategy, const QString &socketPath = {});

    // Starts a run and waits for its finished(); false when it failed or did not finish.
    bool sync(int timeoutMs = 30000);
    // Waits for the finished() of a run started otherwise.
    bool waitForFinished(int timeoutMs = 30000);
    int finishedCount = 0;
    bool lastSuccess = false;
    QStringList syncErrors;

    // The mass-deletion question of the runs; without a handler the question stays open.
    using MassDeletionHandler = std::function<void(HKV::SyncFileItem::Direction, const std::function<void(bool)> &)>;
    MassDeletionHandler onMassDeletion;
    int massDeletionQuestions = 0;

private:
    std::unique_ptr<HKV::SyncEngine> _engine;
};

} // namespace EngineTest
