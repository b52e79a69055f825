/*
 * Reads and changes the user status on the server through asynchronous JSON requests and keeps the
 * last known status in _userStatus. A call starts a job and returns; the handler bound to that job
 * clears the job pointer and reports through signals. State and message travel in separate
 * requests, so one setUserStatus() can start two. The job pointers double as busy flags: a running
 * fetch isn't started twice, and setUserStatus() refuses a change while an earlier one is under
 * way. Clearing times are resolved to seconds since the epoch just before they are sent.
 */
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "datetimeprovider.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "brackwind.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {

const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

// The server's words for the states, in the order of the enumeration.
const QStringList &stateWords()
{
    // The position is the meaning: both conversions cast between index and enumerator, so a word
    // moved or inserted here without the same change in UserStatus::OnlineStatus shifts the states
    // after it.
    static const QStringList words{QStringLiteral("online"), QStringLiteral("dnd"),     QStringLiteral("away"),
                                   QStringLiteral("busy"),   QStringLiteral("offline"), QStringLiteral("invisible")};
    return words;
}

UserStatus::OnlineStatus stateFromWord(const QString &word)
{
    // Case is ignored, so DND is found at index 1. An unknown or empty word gives -1 and counts as
    // online.
    const qsizetype index = stateWords().indexOf(word.toLower());
    return index < 0 ? UserStatus::OnlineStatus::Online : static_cast<UserStatus::OnlineStatus>(index);
}

QString wordFromState(UserStatus::OnlineStatus state)
{
    const auto index = static_cast<qsizetype>(state);
    return index < stateWords().size() ? stateWords().at(index) : stateWords().first();
}

QJsonValue ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
}

UserStatus jsonToUserStatus(const QJsonDocument &json)
{
    const QJsonValue value = ocsData(json);
    QJsonObject data = value.toObject();
    // An answer without a data object reads as online, with no message and no clearing time.
    if (!value.isObject()) {
        data = QJsonObject{{QStringLiteral("icon"), QString()},
                           {QStringLiteral("message"), QString()},
                           {QStringLiteral("status"), QStringLiteral("online")},
                           {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
                           {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")}};
    }

    Optional<ClearAt> clearAt;
    // An absent field and a JSON null both mean that no clearing time is set; the Optional then
    // stays empty.
    if (const QJsonValue value = data.value(QLatin1String("clearAt")); !value.isUndefined() && !value.isNull()) {
        ClearAt timestamp;
        timestamp.type = ClearAtType::Timestamp;
        // Read in 64 bits: a 32-bit read loses every time after January 2038.
        timestamp.timestamp = quint64(qMax<qint64>(0, value.toInteger(0)));
        clearAt = timestamp;
    }

    return UserStatus(data.value(QLatin1String("messageId")).toString(),
                      data.value(QLatin1String("message")).toString().trimmed(),
                      data.value(QLatin1String("icon")).toString().trimmed(),
                      stateFromWord(data.value(QLatin1String("status")).toString()),
                      data.value(QLatin1String("messageIsPredefined")).toBool(false), clearAt);
}

// Here clearAt is an object, unlike the plain number in a user status. Type period with time 3600
// becomes a Period of 3600 seconds, type end-of with time week an EndOf. Neither is turned into a
// time stamp yet, as the period has to count from when the status is set, not from when the list
// was fetched.
Optional<ClearAt> jsonToClearAt(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("clearAt"));
    if (!value.isObject())
        return {};
    const QJsonObject clearAtObject = value.toObject();
    const QString type = clearAtObject.value(QLatin1String("type")).toString(QStringLiteral("period"));
    ClearAt clearAt;
    if (type == QLatin1String("period")) {
        clearAt.type = ClearAtType::Period;
        clearAt.period = clearAtObject.value(QLatin1String("time")).toInt();
    } else if (type == QLatin1String("end-of")) {
        clearAt.type = ClearAtType::EndOf;
        clearAt.endof = clearAtObject.value(QLatin1String("time")).toString(QStringLiteral("day"));
    } else {
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
    }
    return clearAt;
}

// No state is read from the entry, so the result carries Online whatever the user's current state
// is.
UserStatus jsonToPredefinedStatus(const QJsonObject &object)
{
    return UserStatus(object.value(QLatin1String("id")).toString(QStringLiteral("no-id")),
                      object.value(QLatin1String("message")).toString(QStringLiteral("No message")),
                      object.value(QLatin1String("icon")).toString(QStringLiteral("no-icon")),
                      UserStatus::OnlineStatus::Online, true, jsonToClearAt(object));
}

} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(const AccountPtr &account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    HKV_ASSERT(account);
    if (account) {
        const Capabilities &capabilities = account->capabilities();
        _userStatusSupported = capabilities.userStatus();
        _userStatusEmojisSupported = capabilities.userStatusSupportsEmoji();
        _userStatusBusySupported = capabilities.userStatusSupportsBusy();
    }
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

void OcsUserStatusConnector::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    _dateTimeProvider = provider ? std::move(provider) : std::make_unique<DateTimeProvider>();
}

// Creates a job bound to the given handler but doesn't start it, so that the caller can set verb
// and body first. The account is held weakly: once it is gone the result is null, and callers have
// to test for that.
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path, QObject *parent,
                                            void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int))
{
    const AccountPtr account = _account.toStrongRef();
    if (!account)
        return nullptr;
    auto *job = new JsonApiJob(account, path, parent);
    connect(job, &JsonApiJob::jsonReceived, this, handler);
    return job;
}

void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode) const
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << json;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // One fetch at a time: a second call is dropped, since the answer of the running job reaches
    // the listeners by signal anyway.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob = makeJob(userStatusBaseUrl, this, &OcsUserStatusConnector::onUserStatusFetched);
    if (_getUserStatusJob)
        _getUserStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    // Cleared before any signal goes out: the job object may still exist at this point, and a slot
    // that asks for the status again would be turned away as a duplicate.
    _getUserStatusJob.clear();
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }
    // Kept for the comparison below: userStatusFetched() follows every successful fetch,
    // serverUserStatusChanged() just a different state. A new message alone doesn't trigger the
    // latter.
    const auto previousState = _userStatus.state();
    _userStatus = jsonToUserStatus(json);
    Q_EMIT userStatusFetched(_userStatus);
    if (_userStatus.state() != previousState)
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    _getPredefinedStatusesJob = makeJob(baseUrl + QStringLiteral("/predefined_statuses"), this,
                                        &OcsUserStatusConnector::onPredefinedStatusesFetched);
    if (_getPredefinedStatusesJob)
        _getPredefinedStatusesJob->start();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    _getPredefinedStatusesJob.clear();
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue data = ocsData(json);
    if (!data.isArray())
        return;
    const QJsonArray array = data.toArray();
    QList<UserStatus> statuses;
    statuses.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (element.isObject())
            statuses.append(jsonToPredefinedStatus(element.toObject()));
    }
    Q_EMIT predefinedStatusesFetched(statuses);
}

quint64 OcsUserStatusConnector::clearAtEndOfToTimestamp(const ClearAt &clearAt) const
{
    const QDate today = _dateTimeProvider->currentDate();
    // The end of a day is the first moment of the next one in local time; startOfDay() also copes
    // with days whose midnight is skipped by a clock change.
    if (clearAt.endof == QLatin1String("day"))
        return quint64(today.addDays(1).startOfDay().toSecsSinceEpoch());
    if (clearAt.endof == QLatin1String("week")) {
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday: Wednesday gives 7 - 3 + 1 = 5 days,
        // Sunday 1, and Monday 7, which is the Monday after and never today itself.
        const int daysToNextMonday = (7 - today.dayOfWeek()) + 1;
        return quint64(today.addDays(daysToNextMonday).startOfDay().toSecsSinceEpoch());
    }
    qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt.endof;
    return quint64(_dateTimeProvider->currentDateTime().toSecsSinceEpoch());
}

// Turns the forms of clearAt into seconds since the epoch. A period is added to the present: 1800
// at time 1000 gives 2800. A time stamp passes unchanged. The 0 for an empty clearAt isn't sent to
// the server, as clearAtValue() tests for that case first and sends null.
quint64 OcsUserStatusConnector::clearAtToTimestamp(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return 0;
    switch (clearAt->type) {
    case ClearAtType::Period:
        return quint64(_dateTimeProvider->currentDateTime().addSecs(clearAt->period).toSecsSinceEpoch());
    case ClearAtType::EndOf:
        return clearAtEndOfToTimestamp(*clearAt);
    case ClearAtType::Timestamp:
        return clearAt->timestamp;
    }
    return 0;
}

bool OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return false;
    }
    // Both are checked because one call may start two jobs; overwriting a pointer would lose track
    // of a change still in flight.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return false;
    }
    // The state request is skipped when the state equals the last known one. Otherwise both
    // requests may run side by side, so their handlers can be called in either order and
    // userStatusSet() can be emitted twice for one call.
    if (userStatus.state() != _userStatus.state())
        setUserStatusOnlineStatus(userStatus.state());
    setUserStatusMessage(userStatus);
    // True says nothing of the server's answer, which arrives later in the two handlers.
    return true;
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    startPut(_setOnlineStatusJob, userStatusBaseUrl + QStringLiteral("/status"),
             QJsonObject{{QStringLiteral("statusType"), wordFromState(onlineStatus)}},
             &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
}

// The job parameter is one of the member pointers, taken by reference so that it marks the request
// as running for the check in setUserStatus(). It ends null, with nothing sent, when the account
// is gone.
void OcsUserStatusConnector::startPut(QPointer<JsonApiJob> &job, const QString &path, const QJsonObject &body,
                                      void (OcsUserStatusConnector::*handler)(const QJsonDocument &, int))
{
    job = makeJob(path, this, handler);
    if (!job)
        return;
    job->setVerb(SimpleApiJob::Put);
    job->setBody(QJsonDocument(body));
    job->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

// An empty clearAt goes out as an explicit null, because 0 would be a valid time stamp, the start
// of 1970.
QJsonValue OcsUserStatusConnector::clearAtValue(const Optional<ClearAt> &clearAt) const
{
    // A 64-bit integer: 32 bits end in January 2038.
    return clearAt ? QJsonValue(qint64(clearAtToTimestamp(clearAt))) : QJsonValue(QJsonValue::Null);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    startPut(_setMessageJob, userStatusBaseUrl + QStringLiteral("/message/predefined"),
             QJsonObject{{QStringLiteral("messageId"), userStatus.id()},
                         {QStringLiteral("clearAt"), clearAtValue(userStatus.clearAt())}},
             &OcsUserStatusConnector::onUserStatusMessageSet);
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    if (!_userStatusEmojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    startPut(_setMessageJob, userStatusBaseUrl + QStringLiteral("/message/custom"),
             QJsonObject{{QStringLiteral("statusIcon"),
                          userStatus.icon().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(userStatus.icon())},
                         {QStringLiteral("message"), userStatus.message()},
                         {QStringLiteral("clearAt"), clearAtValue(userStatus.clearAt())}},
             &OcsUserStatusConnector::onUserStatusMessageSet);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    _setOnlineStatusJob.clear();
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto previousState = _userStatus.state();
    // Just the state is taken over: the message has a request of its own, and this reply must not
    // overwrite what is known about it.
    _userStatus.setState(jsonToUserStatus(json).state());
    Q_EMIT userStatusSet();
    if (_userStatus.state() != previousState)
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    _setMessageJob.clear();
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    // The reply does not carry the whole status; read it again.
    fetchUserStatus();
    // At this point _userStatus still holds the old message; the new one arrives with
    // userStatusFetched() when the fetch is done.
    Q_EMIT userStatusSet();
}

void OcsUserStatusConnector::clearMessage()
{
    // This job has no parent, so it isn't deleted together with the connector; the connection to
    // the handler ends with the connector all the same.
    _clearMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message"), nullptr,
                               &OcsUserStatusConnector::onMessageCleared);
    if (!_clearMessageJob)
        return;
    _clearMessageJob->setVerb(SimpleApiJob::Delete);
    _clearMessageJob->start();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    _clearMessageJob.clear();
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }
    // Clearing drops the message, its icon, its id and the clearing time but not the state, which
    // is carried over into the blank status.
    const auto state = _userStatus.state();
    _userStatus = UserStatus();
    _userStatus.setState(state);
    Q_EMIT messageCleared();
}

} // namespace HKV
