/*
 * Holds the user status being edited in the status window and trades it with a shared
 * UserStatusConnector. init() connects to the connector and fetches; edits then change the local
 * copy and mark it as edited, until send() hands it over. One send may start several requests, so
 * a queue counts the answers to come, and a send refused while ours is running is repeated
 * afterwards. finished() is emitted when the window may close. Edits and sends are ignored until a
 * status is loaded.
 */
#include "userstatusselectormodel.h"

#include "theme.h"
#include "usermodelinterface.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <cmath>

namespace HKV {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "brackwind.gui.userstatusdialogmodel", QtInfoMsg)

namespace {

using Stage = UserStatusSelectorModel::ClearStageType;

// The order in which clearStageTypes() offers the choices.
const Stage clearStagesC[]
        = {Stage::DontClear, Stage::HalfHour, Stage::OneHour, Stage::FourHour, Stage::Today, Stage::Week};

// An empty result means the status is not cleared. Periods are in seconds, four hours being 4 *
// 3600 = 14400, while day and week are given as the end of a span and not as a length.
Optional<ClearAt> clearAtOfStage(Stage stage)
{
    ClearAt clearAt;
    switch (stage) {
    case Stage::DontClear:
        return {};
    case Stage::HalfHour:
        clearAt.period = 1800;
        break;
    case Stage::OneHour:
        clearAt.period = 3600;
        break;
    case Stage::FourHour:
        clearAt.period = 14400;
        break;
    case Stage::Today:
        clearAt.type = ClearAtType::EndOf;
        clearAt.endof = QStringLiteral("day");
        break;
    case Stage::Week:
        clearAt.type = ClearAtType::EndOf;
        clearAt.endof = QStringLiteral("week");
        break;
    default:
        return {};
    }
    return clearAt;
}

QString stageText(Stage stage)
{
    switch (stage) {
    case Stage::HalfHour:
        return UserStatusSelectorModel::tr("30 minutes");
    case Stage::OneHour:
        return UserStatusSelectorModel::tr("1 hour");
    case Stage::FourHour:
        return UserStatusSelectorModel::tr("4 hours");
    case Stage::Today:
        return UserStatusSelectorModel::tr("Today");
    case Stage::Week:
        return UserStatusSelectorModel::tr("This week");
    case Stage::DontClear:
    default:
        return UserStatusSelectorModel::tr("Don't clear");
    }
}

// Rounds up to whole units: 90 seconds give 2 minutes, 3600 give 1 hour and 3601 already 2 hours.
// A time that has passed is negative and falls under "Less than a minute".
QString remainingTime(qint32 seconds)
{
    if (seconds < 60)
        return UserStatusSelectorModel::tr("Less than a minute");
    if (seconds < 3600)
        return UserStatusSelectorModel::tr("%n minute(s)", "", static_cast<int>(std::ceil(seconds / 60.0)));
    if (seconds < 86400)
        return UserStatusSelectorModel::tr("%n hour(s)", "", static_cast<int>(std::ceil(seconds / 60.0 / 60.0)));
    return UserStatusSelectorModel::tr("%n day(s)", "", static_cast<int>(std::ceil(seconds / 60.0 / 60.0 / 24.0)));
}

} // namespace

// Starts without a connector; setUserIndex() brings one in later.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{ }

UserStatusSelectorModel::UserStatusSelectorModel(QSharedPointer<UserStatusConnector> connector, QObject *parent)
    : UserStatusSelectorModel(std::move(connector), std::make_unique<DateTimeProvider>(), parent)
{ }

// The clock is passed in, so a caller can decide what counts as now when a timestamp is turned
// into text.
UserStatusSelectorModel::UserStatusSelectorModel(QSharedPointer<UserStatusConnector> connector,
                                                 std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(connector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

// Shows a given status without a connector: nothing is fetched, and the methods that send return
// early.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus,
                                                 std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
{ }

UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : UserStatusSelectorModel(userStatus, std::make_unique<DateTimeProvider>(), parent)
{ }

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// A negative index is refused and leaves the present user in place. Any other one reloads
// everything, even when it is the index already set.
void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // Comes before the new connector is taken, so that no late answer from the old one lands in
    // the new user's status.
    reset();
    _userIndex = userIndex;
    Q_EMIT userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << userIndex;
    const UserModelInterface *users = UserModelInterface::instance();
    // Without a user model the connector is null, and init() then only logs a warning.
    _userStatusConnector = users ? users->userStatusConnector(userIndex) : nullptr;
    init();
}

void UserStatusSelectorModel::reset()
{
    // The connector is shared and may live on after our pointer is dropped, so its signals have to
    // be cut off explicitly.
    if (_userStatusConnector)
        disconnect(_userStatusConnector.data(), nullptr, this, nullptr);
    _userStatusConnector.reset();
    _pendingRequests.clear();
    // -1 means that no send is waiting; the markers in use are 0 and 1.
    _deferredMarker = -1;
    _edited = false;
    _userStatus = UserStatus();
    _predefinedStatuses.clear();
    _errorMessage.clear();
    setUserStatusLoaded(false);
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
    Q_EMIT predefinedStatusesChanged();
    Q_EMIT errorMessageChanged();
    Q_EMIT busyStatusSupportedChanged();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    auto *connector = _userStatusConnector.data();
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
            &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared);
    // Fetched only after the connections are made, so that an answer given during the call is not
    // missed.
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
    Q_EMIT busyStatusSupportedChanged();
}

void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    // The online state is taken over even during edits, since setOnlineStatus() sends a change at
    // once and leaves none unsent.
    _userStatus.setState(userStatus.state());
    // Unsent edits stay: the connector is shared, and a refresh asked for elsewhere must not
    // take away what the user is typing or has picked.
    if (!_edited) {
        _userStatus.setMessage(userStatus.message());
        _userStatus.setMessagePredefined(userStatus.messagePredefined());
        _userStatus.setId(userStatus.id());
        _userStatus.setClearAt(userStatus.clearAt());
        _userStatus.setIcon(userStatus.icon());
    }
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
    // Last, so that whoever reacts to the loaded flag already finds the new status in place.
    setUserStatusLoaded(true);
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    Q_EMIT predefinedStatusesChanged();
}

// Common path for message and emoji: the setter picks the field, and the rest is the same for
// both.
void UserStatusSelectorModel::editCustomMessage(void (UserStatus::*setter)(const QString &), const QString &value)
{
    if (!_userStatusLoaded)
        return;
    (_userStatus.*setter)(value);
    // A predefined status that the user alters becomes a custom one.
    _userStatus.setMessagePredefined(false);
    _edited = true;
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    editCustomMessage(&UserStatus::setMessage, message);
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    editCustomMessage(&UserStatus::setIcon, emoji);
}

// Takes effect at once, unlike the other edits. The connector gets the whole local status, so
// message edits made so far go along. Marker 0 keeps the window open on success unless
// _finishOnOnlineStatusSet is set.
void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusLoaded || !_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    send(0);
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector)
        return;
    clearError();
    // Marker 1 makes a successful send end in finished().
    send(1);
}

// Hands the local status to the connector and records how many answers to expect. The marker says
// what asked for it: 0 for a change of the online state, 1 for the whole status. Returns false
// when the connector did not take it.
bool UserStatusSelectorModel::send(int marker)
{
    // The connector sends the online state only when it differs from the one it knows, and a
    // custom message only when the server takes emojis.
    const bool sendsOnlineStatus = _userStatus.state() != _userStatusConnector->userStatus().state();
    // While this is set, onError() notes refusals that the connector raises inside the call, which
    // the return value alone does not tell apart.
    _inSend = true;
    _emojisRefusedInSend = false;
    _unsupportedInSend = false;
    const bool started = _userStatusConnector->setUserStatus(_userStatus);
    _inSend = false;
    if (!started) {
        // onError() has already reset the status and reported this, so there is nothing to repeat.
        if (_unsupportedInSend)
            return false;
        // Refused while a request runs: ours is followed by this one, another's is reported.
        if (!_pendingRequests.empty())
            _deferredMarker = std::max(_deferredMarker, marker);
        else
            setError(tr("The status is still being changed. Please try again in a moment."));
        return false;
    }
    // Two requests when both the state and the message go out, one when only one of them does, and
    // none when the state is unchanged and emojis are refused.
    const int requests = (sendsOnlineStatus ? 1 : 0) + (_emojisRefusedInSend ? 0 : 1);
    // A send that started no request gets no answer, so it must not wait for one.
    if (requests > 0)
        _pendingRequests.push_back({marker, requests, false});
    return true;
}

// Answers do not say which send they belong to, so each is counted for the oldest one. The send is
// returned only with its last answer: of two requests, the first answer yields nothing and the
// second yields the send, marked as failed if either one failed.
std::optional<UserStatusSelectorModel::PendingSend> UserStatusSelectorModel::takeReply(bool failed)
{
    if (_pendingRequests.empty())
        return std::nullopt;
    PendingSend &front = _pendingRequests.front();
    front.failed = front.failed || failed;
    if (--front.requests > 0)
        return std::nullopt;
    const PendingSend done = front;
    _pendingRequests.pop_front();
    return done;
}

// Repeats a refused send once the queue is empty. The local status is sent as it is now, so one
// repeat covers several refused sends; the highest marker is kept, so 0 followed by 1 still closes
// the window.
void UserStatusSelectorModel::sendDeferred()
{
    if (!_pendingRequests.empty() || _deferredMarker < 0 || !_userStatusConnector)
        return;
    const int marker = _deferredMarker;
    // Cleared before sending, because send() may be refused again and set it anew.
    _deferredMarker = -1;
    send(marker);
}

void UserStatusSelectorModel::onUserStatusSet()
{
    // With no send of ours open, the change was asked for elsewhere through the shared connector.
    if (_pendingRequests.empty()) {
        if (_finishOnOnlineStatusSet)
            Q_EMIT finished();
        return;
    }
    // A send is done when each of its requests has answered, and it succeeded only when all did.
    const auto done = takeReply(false);
    // A send waiting behind this one carries newer edits: they stay, and so does the window,
    // until that one is done.
    if (done && !done->failed && _deferredMarker < 0) {
        _edited = false;
        if (done->marker != 0 || _finishOnOnlineStatusSet)
            Q_EMIT finished();
    }
    // Also reached after a failed or half-answered send; sendDeferred() itself checks whether the
    // queue is empty.
    sendDeferred();
}

// Not entered in the queue: the answer comes as messageCleared or as an error of its own.
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector)
        return;
    clearError();
    _userStatusConnector->clearMessage();
}

void UserStatusSelectorModel::onMessageCleared()
{
    // From here on a fetched status may replace the message fields again.
    _edited = false;
    Q_EMIT finished();
}

// Copies all but the online state, which stays as the user has it. Nothing is sent until
// setUserStatus().
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    if (!_userStatusLoaded)
        return;
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    _edited = true;
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    if (!_userStatusLoaded)
        return;
    // DontClear gives an empty value, which removes a clear time set before.
    _userStatus.setClearAt(clearAtOfStage(clearStageType));
    _edited = true;
    Q_EMIT clearAtDisplayStringChanged();
}

// Unlike reset(), this keeps the connector, its connections and the queue. With the loaded flag
// off, edits and sends are ignored until a later fetch succeeds.
void UserStatusSelectorModel::resetToDefault()
{
    _userStatus = UserStatus();
    _edited = false;
    setUserStatusLoaded(false);
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

// Errors that leave no usable status reset it, while the others keep it and the user's edits, so
// that the user can try again.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:"
                                       << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(
                                                  static_cast<int>(error));
    using Error = UserStatusConnector::Error;
    switch (error) {
    case Error::CouldNotFetchUserStatus:
        resetToDefault();
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case Error::UserStatusNotSupported:
        // Read by send() as soon as the connector returns.
        if (_inSend)
            _unsupportedInSend = true;
        resetToDefault();
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case Error::EmojisNotSupported:
        // Tells send() not to wait for an answer about the message. The status stays loaded, since
        // the online state can still be sent.
        if (_inSend)
            _emojisRefusedInSend = true;
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case Error::CouldNotSetUserStatus:
        // The result is not needed: a failed send neither closes the window nor drops the edits.
        // The call still matters, as it marks the send as failed and takes one answer off the
        // count.
        takeReply(true);
        setError(tr("Could not set status. Make sure you are connected to the server."));
        // A failure also frees the queue, so a waiting send gets its turn here too.
        sendDeferred();
        return;
    case Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

// Signals even when the text is the same, so a repeated error is announced again.
void UserStatusSelectorModel::setError(const QString &message)
{
    _errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    setError(QString());
}

void UserStatusSelectorModel::setUserStatusLoaded(bool loaded)
{
    if (_userStatusLoaded == loaded)
        return;
    _userStatusLoaded = loaded;
    Q_EMIT userStatusLoadedChanged();
}

void UserStatusSelectorModel::setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet)
{
    if (_finishOnOnlineStatusSet == finishOnOnlineStatusSet)
        return;
    _finishOnOnlineStatusSet = finishOnOnlineStatusSet;
    Q_EMIT finishOnOnlineStatusSetChanged();
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    // False without a connector, which is why reset() and init() both signal a change.
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

// Pairs the text to show with the enum value that setClearAt() takes back.
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const Stage stage : clearStagesC) {
        stages.append(QVariantMap{{QStringLiteral("display"), stageText(stage)},
                                  {QStringLiteral("clearStageType"), QVariant::fromValue(stage)}});
    }
    return stages;
}

QString UserStatusSelectorModel::readableClearAt(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return tr("Don't clear");
    switch (clearAt->type) {
    case ClearAtType::Period:
        return remainingTime(clearAt->period);
    case ClearAtType::EndOf:
        if (clearAt->endof == QLatin1String("day"))
            return tr("Today");
        if (clearAt->endof == QLatin1String("week"))
            return tr("This week");
        // An end other than day or week has no text of its own.
        return tr("Don't clear");
    case ClearAtType::Timestamp: {
        // Timestamps count seconds since the epoch. One that lies 5400 seconds ahead gives 1.5
        // hours and reads as 2 hours.
        const qint64 now = _dateTimeProvider->currentDateTime().toSecsSinceEpoch();
        return remainingTime(static_cast<qint32>(static_cast<qint64>(clearAt->timestamp) - now));
    }
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return readableClearAt(_userStatus.clearAt());
}

// For a status other than the one being edited, such as an entry of the predefined list.
QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return readableClearAt(status.clearAt());
}

// The icon getters ask the theme on each read and keep no copy here.
QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace HKV
