#include "bandwidthmanager.h"
#include "logcapture.h"

#include <QPointer>
#include <QTest>

#include <memory>
#include <vector>

using namespace HKV;

namespace {

// Records what the manager tells it, as an upload device or a download job would act on it.
class FakeTransfer : public QObject, public BandwidthManager::Transfer
{
public:
    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool value) override
    {
        limited = value;
        ++limitCalls;
    }
    void setChoked(bool value) override { choked = value; }
    void giveBandwidthQuota(qint64 bytes) override
    {
        quota = bytes;
        ++grants;
    }

    bool limited = false;
    bool choked = true; // until the manager unchokes it
    qint64 quota = -1;
    int grants = 0;
    int limitCalls = 0;
};

// Stands in for the propagator: the limits the sync engine wrote into it.
class FakePropagator : public BandwidthManager::LimitSource
{
public:
    qint64 uploadLimit() const override { return up; }
    qint64 downloadLimit() const override { return down; }

    qint64 up = 0;
    qint64 down = 0;
};

using Transfers = std::vector<std::unique_ptr<FakeTransfer>>;

// Registers count new transfers as uploads or as downloads.
Transfers registerTransfers(BandwidthManager &manager, bool upload, int count)
{
    Transfers transfers;
    for (int i = 0; i < count; ++i) {
        transfers.push_back(std::make_unique<FakeTransfer>());
        if (upload)
            manager.registerUploadDevice(transfers.back().get());
        else
            manager.registerDownloadJob(transfers.back().get());
    }
    return transfers;
}

QTimer *timerWithInterval(BandwidthManager &manager, int interval)
{
    const auto timers = manager.findChildren<QTimer *>();
    for (auto *timer : timers) {
        if (timer->interval() == interval)
            return timer;
    }
    return nullptr;
}

} // namespace

class TestBandwidthManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The limit of one direction split among its transfers; the other direction stays free.
    void quotaSplit_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("quota"); // -1: no quota is given

        QTest::newRow("upload 100000 over three") << true << qint64(100000) << 3 << qint64(33333);
        QTest::newRow("download 100000 over three") << false << qint64(100000) << 3 << qint64(33333);
        QTest::newRow("one upload takes all") << true << qint64(50000) << 1 << qint64(50000);
        QTest::newRow("less than a byte each") << false << qint64(7) << 8 << qint64(0);
        QTest::newRow("upload limit 0") << true << qint64(0) << 3 << qint64(-1);
        QTest::newRow("upload limit -75") << true << qint64(-75) << 3 << qint64(-1);
        QTest::newRow("download limit -1") << false << qint64(-1) << 2 << qint64(-1);
    }

    void quotaSplit()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, limit);
        QFETCH(int, count);
        QFETCH(qint64, quota);

        FakePropagator propagator;
        BandwidthManager manager(&propagator);
        const Transfers uploads = registerTransfers(manager, true, count);
        const Transfers downloads = registerTransfers(manager, false, count);
        (upload ? propagator.up : propagator.down) = limit;
        manager.switchingTimerExpired();
        QCOMPARE(manager.usingAbsoluteUploadLimit(), upload && limit > 0);
        QCOMPARE(manager.usingAbsoluteDownloadLimit(), !upload && limit > 0);

        manager.absoluteLimitTimerExpired();
        manager.absoluteLimitTimerExpired();
        for (const auto &limited : upload ? uploads : downloads) {
            QCOMPARE(limited->limited, quota >= 0);
            QVERIFY(!limited->choked);
            QCOMPARE(limited->quota, quota);
            QCOMPARE(limited->grants, quota >= 0 ? 2 : 0);
        }
        for (const auto &free : upload ? downloads : uploads) {
            QVERIFY(!free->limited);
            QVERIFY(!free->choked);
            QCOMPARE(free->grants, 0);
        }
    }

    void limitsAtConstructionAndOnTheFirstPass()
    {
        FakePropagator propagator;
        propagator.up = 500;
        BandwidthManager manager(&propagator);
        QVERIFY(manager.usingAbsoluteUploadLimit());
        QVERIFY(!manager.usingAbsoluteDownloadLimit());

        // Set after construction, before the event loop ran: taken on its first pass.
        propagator.down = 1000;
        QVERIFY(!manager.usingAbsoluteDownloadLimit());
        QTRY_VERIFY(manager.usingAbsoluteDownloadLimit());
    }

    void limitSwitches()
    {
        FakePropagator propagator;
        BandwidthManager manager(&propagator);
        const Transfers uploads = registerTransfers(manager, true, 2);
        for (const auto &device : uploads) {
            QVERIFY(!device->limited);
            QVERIFY(!device->choked);
            device->choked = true; // as if it had been choked meanwhile
        }

        ParvellTest::LogCapture log;
        propagator.up = 50000;
        manager.switchingTimerExpired();
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Upload Bandwidth limit changed 0 50000")), 1);
        for (const auto &device : uploads) {
            QVERIFY(device->limited);
            QVERIFY(!device->choked);
        }

        // An unchanged limit touches no transfer.
        const int calls = uploads.front()->limitCalls;
        manager.switchingTimerExpired();
        QCOMPARE(uploads.front()->limitCalls, calls);

        propagator.up = 0;
        manager.switchingTimerExpired();
        QCOMPARE(log.count(QStringLiteral("Upload Bandwidth limit changed 50000 0")), 1);
        for (const auto &device : uploads)
            QVERIFY(!device->limited);
        manager.absoluteLimitTimerExpired();
        QCOMPARE(uploads.front()->grants, 0);
    }

    void registeredWhileLimited()
    {
        FakePropagator propagator;
        propagator.down = 9000;
        BandwidthManager manager(&propagator);
        FakeTransfer job;
        manager.registerDownloadJob(&job);
        // Limited at once, with nothing to read until the next grant.
        QVERIFY(job.limited);
        QVERIFY(!job.choked);
        QCOMPARE(job.grants, 0);
        manager.absoluteLimitTimerExpired();
        QCOMPARE(job.quota, qint64(9000));
    }

    void unregisteredTransfersGetNothing()
    {
        FakePropagator propagator;
        propagator.up = propagator.down = 3000;
        BandwidthManager manager(&propagator);
        Transfers downloads = registerTransfers(manager, false, 3);
        Transfers uploads = registerTransfers(manager, true, 2);

        // A deleted job goes through its destroyed signal; the others share its part.
        downloads.erase(downloads.begin());
        // An upload device at its end unregisters itself and is deleted later.
        manager.unregisterUploadDevice(uploads.front().get());
        manager.unregisterDownloadJob(uploads.back().get()); // not a download: nothing happens
        manager.absoluteLimitTimerExpired();
        for (const auto &job : downloads)
            QCOMPARE(job->quota, qint64(1500));
        QCOMPARE(uploads.front()->grants, 0);
        QCOMPARE(uploads.back()->quota, qint64(3000));

        uploads.clear();
        downloads.clear();
        manager.absoluteLimitTimerExpired();
    }

    // One second for the grants, ten for the limits, both repeating; shortened here to see them
    // drive their slots.
    void timers()
    {
        FakePropagator propagator;
        BandwidthManager manager(&propagator);
        QTimer *grantTimer = timerWithInterval(manager, 1000);
        QTimer *switchTimer = timerWithInterval(manager, 10000);
        QVERIFY(grantTimer && switchTimer);
        for (auto *timer : {grantTimer, switchTimer}) {
            QVERIFY(timer->isActive());
            QVERIFY(!timer->isSingleShot());
        }

        FakeTransfer device;
        manager.registerUploadDevice(&device);
        QCoreApplication::processEvents(); // the first pass reads the limits
        propagator.up = 4096;
        switchTimer->start(1);
        QTRY_VERIFY(manager.usingAbsoluteUploadLimit());
        grantTimer->start(1);
        QTRY_VERIFY(device.grants >= 2);
        QCOMPARE(device.quota, qint64(4096));
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "testbandwidthmanager.moc"
