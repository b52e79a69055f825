/*
 * Polls the server about one call and signals when to stop announcing it. Two timers drive it: a
 * repeating one that triggers a request every 5 s and a single-shot one that ends the whole check
 * after 60 s. Setting a token or an account restarts both through reset(), and setChecking() is
 * the one place that starts or stops them. An answer either ends the check with stopNotifying or
 * leaves the timers running for the next tick.
 */
#include "callstatechecker.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "jsonapijob.h"
#include "pathsegment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcCallStateChecker, "brackwind.gui.callstatechecker", QtInfoMsg)

namespace {

constexpr int statusCheckIntervalMs = 5000;
constexpr int notificationTimeoutMs = 60000;

} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
    , _clock(std::make_unique<Clock>())
{
    _statusCheckTimer.setInterval(statusCheckIntervalMs);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
    _notificationTimer.setInterval(notificationTimeoutMs);
    _notificationTimer.setSingleShot(true);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
}

CallStateChecker::~CallStateChecker() = default;

void CallStateChecker::setClock(std::unique_ptr<Clock> clock)
{
    _clock = std::move(clock);
}

// Starts a check even if none was running and gives it a full minute; setting the same token again
// restarts it too.
void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    Q_EMIT accountStateChanged();
    reset();
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _clock->start(_notificationTimer);
        _clock->start(_statusCheckTimer);
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _clock->stop(_statusCheckTimer);
        _clock->stop(_notificationTimer);
        // The request still on its way ends on its own; its answer no longer counts.
        if (_statusCheckJob)
            disconnect(_statusCheckJob, nullptr, this, nullptr);
        // With the pointer empty, the next tick may send a request for a new token even while the
        // old one is still under way.
        _statusCheckJob.clear();
    }
    _checking = checking;
    Q_EMIT checkingChanged();
}

// Stopping first drops the pending request for the previous token or account, whose answer would
// otherwise be taken for the new one. The first new request follows 5 s later, not at once, and
// checkingChanged is emitted twice.
void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // One request at a time: while a job lives for 12 s, the ticks 5 s and 10 s after its start
    // pass without a new one. The QPointer turns null by itself once the job is deleted.
    if (!_statusCheckJob)
        startCallStateCheck();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    Q_EMIT stopNotifying();
}

// Also false without an account, which selects the v1 path and the userId key. Building the
// request and reading the answer both ask here, so that they agree on the API version.
bool CallStateChecker::isAccountServerVersion22OrLater() const
{
    return _accountState && _accountState->account()
            && _accountState->account()->serverVersionInt() >= Account::makeServerVersion(22, 0, 0);
}

void CallStateChecker::startCallStateCheck()
{
    // An unmet condition only skips this tick; the timers go on, so a connection that comes back
    // within the minute is still used.
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    // The token is one segment of the path, whatever it holds.
    const QString tokenSegment = encodedPathSegment(_token);
    if (tokenSegment.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call token is not a path segment, can't check with it:" << _token;
        return;
    }

    qCInfo(lcCallStateChecker) << "Checking state of call with token:" << _token;
    const QString path = QLatin1String("ocs/v2.php/apps/tovalk/")
            + (isAccountServerVersion22OrLater() ? QLatin1String("api/v4/call/") : QLatin1String("api/v1/call/"))
            + tokenSegment;
    auto *job = new JsonApiJob(account, path, this);
    job->setPathEncoded(true);
    _statusCheckJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(JsonApiJob::Get);
    job->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    // A failed request says nothing about the call, so checking goes on with the next tick.
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code:" << statusCode;
        return;
    }
    const QJsonArray participants
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        Q_EMIT stopNotifying();
        setChecking(false);
        return;
    }
    const QLatin1String idKey = isAccountServerVersion22OrLater() ? QLatin1String("actorId") : QLatin1String("userId");
    const QString ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const QJsonValue &participant : participants) {
        // A participant without an id is nobody's, also for an account that names no user.
        if (!ownId.isEmpty() && participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            Q_EMIT stopNotifying();
            setChecking(false);
            return;
        }
    }
}

} // namespace HKV
