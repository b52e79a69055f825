/*
 * Builds a report from the stored status records and sends it to the server with a PUT. A
 * repeating timer drives sendReportToServer(), which checks the interval and lets prepareReport()
 * turn the rows into a nested map keyed by category. The answer arrives later in handleReply(),
 * and a confirmed one leads on to emptying the store and moving the time of the last report. The
 * database holds both the records and that time, so after a failed attempt or a restart the report
 * is built afresh on a later tick.
 */
#include "clientstatusreportingnetwork.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "jsonapijob.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "brackwind.sync.clientstatusreportingnetwork", QtInfoMsg)

namespace {
const QString reportPath = QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics");
const QString syncConflictsCategory = QStringLiteral("sync_conflicts");
const QString problemsCategory = QStringLiteral("problems");
const QString virusDetectedCategory = QStringLiteral("virus_detected");
const QString e2eeErrorsCategory = QStringLiteral("e2ee_errors");

bool isSuccessCode(int code)
{
    return code == 200 || code == 201 || code == 204;
}
} // namespace

ClientStatusReportingNetwork::ClientStatusReportingNetwork(
        Account *account, const QSharedPointer<ClientStatusReportingDatabase> &database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
    , _clock([] { return static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()); })
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    if (_isInitialized) {
        return;
    }
    // The first attempt comes one full interval after construction, 120000 ms or two minutes, not
    // at start-up.
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_clientStatusReportingSendTimer, &QTimer::timeout, this,
            &ClientStatusReportingNetwork::sendReportToServer);
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(ClientStatusReportingStatus status)
{
    // There is no default label, so a compiler that checks switches can point out a new enumerator
    // without a category. Count and values outside the enumeration, which the cast of a stored
    // integer can yield, end in the warning and an empty result.
    switch (status) {
    case DownloadErrorConflictCaseClash:
    case DownloadErrorConflictInvalidCharacters:
        return syncConflictsCategory.toUtf8();
    case DownloadErrorServerError:
    case DownloadErrorVirtualFileHydrationFailure:
    case UploadErrorServerError:
        return problemsCategory.toUtf8();
    case E2EeErrorGeneral:
        return e2eeErrorsCategory.toUtf8();
    case UploadResultVirusDetected:
        return virusDetectedCategory.toUtf8();
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    const auto records = _database->getClientStatusReportingRecords();
    // The empty map tells sendReportToServer() that nothing is queued. With at least one record
    // the map is never empty, since the four category keys are put in first.
    if (records.isEmpty()) {
        return {};
    }

    QVariantMap report{{syncConflictsCategory, QVariantMap()},
                       {problemsCategory, QVariantMap()},
                       {virusDetectedCategory, QVariantMap()},
                       {e2eeErrorsCategory, QVariantMap()}};
    for (const auto &record : records) {
        const QString category
                = QString::fromUtf8(classifyStatus(static_cast<ClientStatusReportingStatus>(record._status)));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record._status;
            continue;
        }
        // The inner map comes out of the QVariant as a copy, so it has to be written back at the
        // end of the loop body.
        QVariantMap entries = report.value(category).toMap();
        if (category == problemsCategory) {
            entries.insert(QString::fromUtf8(record._name),
                           QVariantMap{{QStringLiteral("count"), record._count},
                                       {QStringLiteral("oldest"), record._lastOccurrence}});
        } else {
            // Outside the problems category the counts are merged: two conflict records with
            // counts 3 and 2 become one entry with count 5. A missing count reads as 0, so the
            // first record needs no special case.
            entries.insert(QStringLiteral("count"),
                           entries.value(QStringLiteral("count")).toULongLong() + record._count);
            entries.insert(QStringLiteral("oldest"), record._lastOccurrence);
        }
        report.insert(category, entries);
    }
    return report;
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork)
                << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }

    // Unsigned on purpose: a time stamp from a clock set back makes a report due at once.
    const quint64 elapsed = _clock() - _database->getLastSentReportTimestamp();
    // The limit is 24 * 60 * 60 * 1000 = 86400000 ms: 86399999 elapsed skips, 86400000 sends.
    // Before the first report the stored time is 0, so elapsed is the whole time since the epoch
    // and the check passes.
    if (elapsed < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }

    const QVariantMap report = prepareReport();
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    if (!_account) {
        return;
    }
    auto *job = new JsonApiJob(_account->sharedFromThis(), reportPath);
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Verb::Put);
    // With this as the context object the connection ends when the object is destroyed, so a late
    // answer can't call into it.
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        handleReply(json, statusCode, job->reply() && job->reply()->error() != QNetworkReply::NoError);
    });
    job->start();
}

void ClientStatusReportingNetwork::handleReply(const QJsonDocument &json, int statusCode, bool networkError)
{
    if (networkError) {
        // Kept for the next tick.
        return;
    }
    if (statusCode != 0 && !isSuccessCode(statusCode)) {
        return;
    }
    const int codeFromJson = JsonApiJob::ocsStatusCode({}, json);
    // A body without a code, such as a proxy's page, confirms nothing: the records stay.
    if (!isSuccessCode(codeFromJson)) {
        qCWarning(lcClientStatusReportingNetwork)
                << "Received error when sending client status report statusCode:" << statusCode
                << "codeFromJson:" << codeFromJson;
        return;
    }
    reportToServerSentSuccessfully();
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully()
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    if (!_database->deleteClientStatusReportingRecords()) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    // Taken at the moment of confirmation, so the next 24 hours count from here and not from when
    // the request went out.
    _database->setLastSentReportTimestamp(_clock());
}

} // namespace HKV
