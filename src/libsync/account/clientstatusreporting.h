#pragma once

#include "clientstatusreportingcommon.h"
#include "parvellsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>

#include <memory>

namespace HKV {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// Counts sync problems of one account for the daily report to servers that ask for
// diagnostics. Owned by the account while its capabilities enable it; a store that cannot
// be opened leaves it inert.
class PARVELLSYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    Q_DISABLE_COPY_MOVE(ClientStatusReporting)

    void reportClientStatus(ClientStatusReportingStatus status) const;
    bool isInitialized() const { return _isInitialized; }

private:
    bool _isInitialized = false;
    QHash<int, QByteArray> _statusNames;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace HKV
