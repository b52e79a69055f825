/*
 * Two repeating timers drive the throttling: one hands out quotas, the other compares the owner's
 * limits with the copies cached here. Quotas and the mode of newly registered transfers come from
 * the cached copies, so a change at the owner has no effect before the next comparison. Uploads
 * and downloads share the same helpers, each direction with its own list and limit.
 */
#include "bandwidthmanager.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcBandwidthManager, "brackwind.sync.bandwidthmanager", QtInfoMsg)

namespace {

constexpr int switchingIntervalMs = 10000;
// Must stay one second as long as grantQuota() hands out the limit unscaled: at 500 ms the
// transfers would get twice the bytes per second.
constexpr int absoluteLimitIntervalMs = 1000;

} // namespace

// Defined out of line, as is the one below, so that the interface's vtable has one home in the
// library.
BandwidthManager::Transfer::~Transfer() = default;

BandwidthManager::LimitSource::~LimitSource() = default;

// Reads both limits right away, so the owner must already be able to answer these calls here.
BandwidthManager::BandwidthManager(LimitSource *owner)
    : _switchingTimer(this)
    , _propagator(owner)
    , _absoluteLimitTimer(this)
    , _currentUploadLimit(owner->uploadLimit())
    , _currentDownloadLimit(owner->downloadLimit())
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.start(switchingIntervalMs);
    // The owner may still set its limits after constructing the manager: pick them up at once.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.start(absoluteLimitIntervalMs);
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerTransfer(Transfers &transfers, Transfer *transfer, bool limited,
                                        void (BandwidthManager::*unregister)(QObject *))
{
    QObject *object = transfer->transferObject();
    transfers.push_back({object, transfer});
    // A unique connection needs a member function pointer, hence the parameter. Registering an
    // object twice adds a second entry but no second connection, and unregistering removes both
    // entries.
    connect(object, &QObject::destroyed, this, unregister, Qt::UniqueConnection);
    // The limit applies at once, but the first quota comes with the next tick, up to a second
    // later.
    transfer->setBandwidthLimited(limited);
    transfer->setChoked(false);
}

void BandwidthManager::unregisterTransfer(Transfers &transfers, QObject *object)
{
    // Only the QObject is compared: on destruction the rest of the transfer is gone already.
    transfers.remove_if([object](const Registered &entry) { return entry.object == object; });
}

void BandwidthManager::registerUploadDevice(Transfer *device)
{
    registerTransfer(_uploadDevices, device, usingAbsoluteUploadLimit(), &BandwidthManager::unregisterUploadDevice);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    unregisterTransfer(_uploadDevices, device);
}

void BandwidthManager::registerDownloadJob(Transfer *job)
{
    registerTransfer(_downloadJobs, job, usingAbsoluteDownloadLimit(), &BandwidthManager::unregisterDownloadJob);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    unregisterTransfer(_downloadJobs, job);
}

void BandwidthManager::grantQuota(qint64 limit, const Transfers &transfers, const char *direction)
{
    if (limit <= 0 || transfers.empty()) {
        return;
    }
    const auto count = static_cast<qint64>(transfers.size());
    // Integer division: a limit of 100000 among 3 transfers gives 33333 each, and the remainder is
    // not handed out. What one transfer leaves unused is not passed to the others.
    const qint64 quota = limit / qMax<qint64>(1, count);
    qCDebug(lcBandwidthManager) << direction << "quota" << quota << "for" << count << "transfers, limit" << limit;
    for (const auto &entry : transfers) {
        qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << entry.object;
        entry.transfer->giveBandwidthQuota(quota);
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    grantQuota(_currentUploadLimit, _uploadDevices, "Upload");
    grantQuota(_currentDownloadLimit, _downloadJobs, "Download");
}

// currentLimit refers to the cached member and is updated in place. Going from 0 to 50000 switches
// the registered transfers to limited, and going back to 0 frees them; an unchanged limit leaves
// them alone.
void BandwidthManager::takeLimit(qint64 newLimit, qint64 &currentLimit, const Transfers &transfers, const char *message)
{
    if (newLimit == currentLimit) {
        return;
    }
    qCInfo(lcBandwidthManager) << message << currentLimit << newLimit;
    currentLimit = newLimit;
    for (const auto &entry : transfers) {
        entry.transfer->setBandwidthLimited(newLimit > 0);
        entry.transfer->setChoked(false);
    }
}

// The limits are polled, so a change reaches running transfers within about ten seconds.
void BandwidthManager::switchingTimerExpired()
{
    takeLimit(_propagator->uploadLimit(), _currentUploadLimit, _uploadDevices, "Upload Bandwidth limit changed");
    takeLimit(_propagator->downloadLimit(), _currentDownloadLimit, _downloadJobs, "Download Bandwidth limit changed");
}

} // namespace HKV
