/*
 * Polls one account's user data with a single timer. slotAccountStateChanged() decides whether to
 * fetch at once, to wait for the rest of the interval or to stop, and slotFetchInfo() starts the
 * request. A good answer goes through slotUpdateLastInfo() into the account and sets the timer for
 * the next round, and a failed one sets it to a shorter wait. The account state is held weakly, so
 * the slots test it before use.
 */
#include "userinfo.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "jsonapijob.h"
#include "servernumbers.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

namespace {
constexpr int requestTimeoutMs = 20000;
constexpr int avatarSize = 128;
} // namespace

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
                   QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_refreshTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    // Each round sets the timer anew with the wait that fits its outcome; a repeating timer would
    // go on after canGetInfo() had turned false.
    _refreshTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active)
        return false;
    const AccountPtr account = _accountState->account();
    if (!account || account->isPublicShareLink())
        return false;
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState)
        return false;
    return account->credentials() && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _refreshTimer.stop();
        return;
    }
    // A fetch 12000 ms ago sets the timer to the remaining 18000 ms, so frequent state changes do
    // not add requests. Without an earlier success the fetch starts at once.
    const qint64 elapsed = _lastFetchTime.isNull() ? -1 : _lastFetchTime.msecsTo(QDateTime::currentDateTime());
    if (_lastFetchTime.isNull() || elapsed >= refreshIntervalMs)
        slotFetchInfo();
    else
        _refreshTimer.start(refreshIntervalMs - elapsed);
}

void UserInfo::slotRequestFailed()
{
    // The zeros are not announced through quotaUpdated(), but they make the next answer with a
    // real quota differ and so be reported. _lastFetchTime keeps the time of the last success.
    _quotaTotal = 0;
    _quotaUsed = 0;
    _refreshTimer.start(failureRetryMs);
}

void UserInfo::slotFetchInfo()
{
    // The timer may fire after the conditions have changed. Returning without setting it again
    // pauses the polling until slotAccountStateChanged() resumes it.
    if (!canGetInfo())
        return;
    if (_job)
        _job->deleteLater();
    const AccountPtr account = _accountState->account();
    _job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(requestTimeoutMs);
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &AbstractNetworkJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();
    if (!account)
        return;
    const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();

    const QString user = data.value(QLatin1String("id")).toString();
    if (!user.isEmpty()) {
        // Ids that differ only in case belong to the same user, and the server's spelling is then
        // stored. For another user nothing of the answer is kept and the timer is not set again.
        if (user.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qInfo() << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
            if (auto *creds = account->credentials())
                creds->askFromUser();
            return;
        }
        account->setDavUser(user);
    }
    const QString displayName = data.value(QLatin1String("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const QJsonObject quota = data.value(QLatin1String("quota")).toObject();
    const qint64 used = Utility::serverByteCount(quota.value(QLatin1String("used")).toDouble());
    const qint64 total = Utility::serverByteCount(quota.value(QLatin1String("quota")).toDouble());
    // The first answer is reported even if both numbers are 0, which would otherwise look
    // unchanged beside the initial values. The test needs _lastFetchTime as it was before this
    // answer, so that is updated further down.
    if (_lastFetchTime.isNull() || _quotaUsed != used || _quotaTotal != total) {
        _quotaUsed = used;
        _quotaTotal = total;
        Q_EMIT quotaUpdated(_quotaTotal, _quotaUsed);
    }

    _refreshTimer.start(refreshIntervalMs);
    _lastFetchTime = QDateTime::currentDateTime();

    // fetchedLastInfo() closes the round: at once without an avatar, otherwise from
    // slotAvatarImage() when the image has arrived.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(requestTimeoutMs);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        Q_EMIT fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account state may have been destroyed while the image was on its way.
    if (_accountState && _accountState->account())
        _accountState->account()->setAvatar(img);
    Q_EMIT fetchedLastInfo(this);
}

} // namespace HKV
