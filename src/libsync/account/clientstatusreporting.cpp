/*
 * Turns each reported sync problem into an update of the account's database, which is shared with
 * the network reporter. The constructor goes from names to database to reporter and stops at the
 * first step that fails; _isInitialized then stays false and reportClientStatus does nothing.
 */
#include "clientstatusreporting.h"

#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "brackwind.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int status = 0; status < ClientStatusReportingStatus::Count; ++status) {
        const QByteArray name = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
        if (!name.isEmpty()) {
            _statusNames.insert(status, name);
        }
    }
    // A single status without a name is enough to stop: 6 names for 7 statuses leave the object
    // inert.
    if (_statusNames.size() < ClientStatusReportingStatus::Count) {
        return;
    }

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized()) {
        return;
    }
    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _reporter->isInitialized();
}

// Defined here because unique_ptr needs the complete reporter type to delete it, and the header
// only forward-declares that type.
ClientStatusReporting::~ClientStatusReporting() = default;

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }
    // Valid numbers run from 0 to 6; Count itself, 7, is refused.
    if (status < 0 || status >= ClientStatusReportingStatus::Count) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }
    ClientStatusReportingRecord record;
    record._name = _statusNames.value(status);
    record._status = status;
    record._lastOccurrence = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

} // namespace HKV
