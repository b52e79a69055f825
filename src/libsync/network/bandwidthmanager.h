#pragma once

#include "parvellsynclib.h"

#include <QObject>
#include <QTimer>

#include <list>

namespace HKV {

// Throttles the transfers of one synchronisation run. Once a second it shares each direction's
// limit equally among the transfers registered for that direction, as a byte quota; every ten
// seconds (and once on the first pass of the event loop) it picks up the limits its owner holds.
// A limit above 0 is a number of bytes per second; 0 or below means unthrottled.
//
// The manager knows its owner and the transfers only through the two small interfaces below, so
// that the network layer stays free of the propagation and transfer code that implements them.
class PARVELLSYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    // What the manager asks of an upload device or a download job.
    class PARVELLSYNC_EXPORT Transfer
    {
    public:
        virtual ~Transfer();
        // The transfer's QObject; its destruction unregisters the transfer.
        virtual QObject *transferObject() = 0;
        // True: read only within the granted quota; false: read freely.
        virtual void setBandwidthLimited(bool limited) = 0;
        // A choked transfer reads nothing until it is unchoked.
        virtual void setChoked(bool choked) = 0;
        // What may be read until the next grant; it replaces what was left of the last one.
        virtual void giveBandwidthQuota(qint64 bytes) = 0;
    };

    // The owner whose limits the manager follows: the propagator, into which the sync engine
    // writes the account's limits.
    class PARVELLSYNC_EXPORT LimitSource
    {
    public:
        virtual ~LimitSource();
        virtual qint64 uploadLimit() const = 0;
        virtual qint64 downloadLimit() const = 0;
    };

    // The owner must outlive the manager (the manager is normally one of its members).
    explicit BandwidthManager(LimitSource *owner);
    ~BandwidthManager() override;

    bool usingAbsoluteUploadLimit() const { return _currentUploadLimit > 0; }
    bool usingAbsoluteDownloadLimit() const { return _currentDownloadLimit > 0; }

public Q_SLOTS:
    void registerUploadDevice(HKV::BandwidthManager::Transfer *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(HKV::BandwidthManager::Transfer *job);
    void unregisterDownloadJob(QObject *job);
    void absoluteLimitTimerExpired();
    void switchingTimerExpired();

private:
    struct Registered
    {
        QObject *object;
        Transfer *transfer;
    };
    using Transfers = std::list<Registered>;

    void registerTransfer(Transfers &transfers, Transfer *transfer, bool limited,
                          void (BandwidthManager::*unregister)(QObject *));
    static void unregisterTransfer(Transfers &transfers, QObject *object);
    static void takeLimit(qint64 newLimit, qint64 &currentLimit, const Transfers &transfers, const char *message);
    static void grantQuota(qint64 limit, const Transfers &transfers, const char *direction);

    QTimer _switchingTimer;
    LimitSource *_propagator;
    QTimer _absoluteLimitTimer;
    Transfers _uploadDevices;
    qint64 _currentUploadLimit = 0;
    Transfers _downloadJobs;
    qint64 _currentDownloadLimit = 0;
};

} // namespace HKV
