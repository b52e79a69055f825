#pragma once

#include "clientstatusreportingcommon.h"
#include "parvellsynclib.h"

#include <QObject>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QJsonDocument;

namespace HKV {

class Account;
class ClientStatusReportingDatabase;

// Sends the stored counts to the server at most once a day, trying every two minutes; the
// records go only once the server confirmed them.
class PARVELLSYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    // Milliseconds since the epoch, UTC.
    using Clock = std::function<quint64()>;

    static constexpr int clientStatusReportingTrySendTimerInterval = 120000;
    static constexpr quint64 repordSendIntervalMs = 24 * 60 * 60 * 1000;

    ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> &database,
                                 QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    bool isInitialized() const { return _isInitialized; }
    // Replaces the system clock, for tests.
    void setClock(const Clock &clock) { _clock = clock; }

    QVariantMap prepareReport() const;
    // The report category of a status; empty for anything but a valid status.
    static QByteArray classifyStatus(ClientStatusReportingStatus status);

public Q_SLOTS:
    void sendReportToServer();

private:
    void init();
    void handleReply(const QJsonDocument &json, int statusCode, bool networkError);
    void reportToServerSentSuccessfully();

    Account *_account;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    Clock _clock;
};

} // namespace HKV
