/*
 * Asks one account's server for its notifications, turns each JSON entry into an Activity and
 * emits the whole list, with the calls recent enough to ring in a second list.
 * startFetchNotifications() checks the account, then starts a job that carries the account state
 * as a property; both slots read it back from sender(), so they have to be reached through the
 * job's signals. The ETag of a 200 reply is kept on the account state and sent with the next
 * request, which lets the server answer 304 when nothing changed. Every path ends in
 * deleteLater(), so a handler serves one fetch and must live on the heap.
 */
#include "notificationhandler.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "jsonapijob.h"
#include "pathsegment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcServerNotification, "brackwind.gui.servernotification", QtInfoMsg)

namespace {
const QString notificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
constexpr char propertyAccountStateC[] = "qm_account_state";
// Inclusive, in whole seconds: a call started 119 seconds ago still rings, one started 120 seconds
// ago does not.
constexpr qint64 callRingWindowSecs = 119;

// The account state a job was started for; null once the account is gone.
AccountState *accountStateOf(QObject *job)
{
    // The property holds a QPointer, so a state deleted during the request reads as null here
    // instead of dangling. A slot called directly has no sender, and that gives null too.
    return job ? job->property(propertyAccountStateC).value<QPointer<AccountState>>().data() : nullptr;
}

// Builds one list entry and, for a recent call, also appends it to incomingCalls. The caller
// passes the same now for all entries of a reply, so they are measured against one moment.
Activity notificationFromJson(const QJsonObject &json, const AccountPtr &account, const QDateTime &now,
                              ActivityList &incomingCalls)
{
    Activity a = Activity::fromActivityJson(json, account);
    a.type = Activity::NotificationType;
    a.id = json.value(QLatin1String("notification_id")).toInteger();

    if (json.contains(QLatin1String("subjectRichParameters"))) {
        const QJsonObject parameters = json.value(QLatin1String("subjectRichParameters")).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject parameter = it.value().toObject();
            RichSubjectParameter rich;
            rich.type = parameter.value(QLatin1String("type")).toString();
            rich.id = parameter.value(QLatin1String("id")).toString();
            rich.name = parameter.value(QLatin1String("name")).toString();
            a.subjectRichParameters.insert(it.key(), QVariant::fromValue(rich));
        }
    }

    // Only a boolean false silences the entry; a value of another type counts as true. Without the
    // key, the Activity keeps the value it already has.
    if (json.contains(QLatin1String("shouldNotify"))) {
        const QJsonValue shouldNotify = json.value(QLatin1String("shouldNotify"));
        a.shouldNotify = shouldNotify.isBool() ? shouldNotify.toBool() : true;
    }

    if (a.objectType == QLatin1String("chat") || a.objectType == QLatin1String("call")
        || a.objectType == QLatin1String("room")) {
        // Going through QVariant accepts an id sent as a number as well as one sent as text.
        // "abc/42" gives the token "abc" and, for a chat, the message id "42". split() returns at
        // least one part even for an empty text, so first() is valid.
        const QStringList parts = json.value(QLatin1String("object_id")).toVariant().toString().split(QLatin1Char('/'));
        ActivityLink reply;
        reply.label = ServerNotificationHandler::tr("Reply");
        reply.verb = "REPLY";
        reply.primary = true;

        a.varloNotificationData.conversationToken = parts.first();
        if (a.objectType == QLatin1String("chat") && parts.size() > 1) {
            a.varloNotificationData.messageId = parts.last();
        } else {
            qCInfo(lcServerNotification) << "Replying directly to Varlo conversation" << parts.first()
                                         << "will not be possible because the notification doesn't contain the "
                                            "message ID.";
        }

        if (a.subjectRichParameters.contains(QLatin1String("user"))) {
            // A call with a known user gets its reply button after the other links; in the other
            // cases the button stays primary and goes in front.
            if (a.objectType == QLatin1String("call"))
                reply.primary = false;
            const QString userId
                    = a.subjectRichParameters.value(QLatin1String("user")).value<RichSubjectParameter>().id;
            // The id is the server's word; it must stay one segment of the avatar's path.
            if (const QString segment = encodedPathSegment(userId); !segment.isEmpty()) {
                // The segment is already percent-encoded, so an id such as "a/b" arrives as
                // "a%2Fb" and adds no level to the path.
                a.varloNotificationData.userAvatar = account->url().toString() + QStringLiteral("/index.php/avatar/")
                        + segment + QStringLiteral("/128");
            } else {
                qCWarning(lcServerNotification)
                        << "Not using the avatar of a user id that is no path segment:" << userId;
            }
        }

        if (a.objectType == QLatin1String("call")) {
            // A call without a valid time counts as happening now and rings. A time ahead of this
            // clock gives a negative number, which also passes the test.
            const qint64 secondsAgo = a.dateTime.isValid() ? a.dateTime.secsTo(now) : 0;
            if (secondsAgo <= callRingWindowSecs)
                incomingCalls.append(a);
        }

        if (reply.primary)
            a.links.prepend(reply);
        else
            a.links.append(reply);
    }

    // Chats, calls and rooms have their reply link by now, so this adds a button only to entries
    // that would otherwise offer none. Remote shares are left without it.
    if (a.objectType != QLatin1String("remote_share") && a.links.isEmpty()) {
        ActivityLink dismiss;
        dismiss.label = ServerNotificationHandler::tr("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = true;
        a.links.append(dismiss);
    }

    // The account's port goes with the account's host only, never onto another host's link.
    QUrl link(json.value(QLatin1String("link")).toString(), QUrl::TolerantMode);
    // Only a link without a host is completed from the account. With an account on port 8443,
    // "/call/abc" gets the account's scheme, host and port; a link that names its own host stays
    // as sent.
    if (!link.isEmpty() && link.host().isEmpty()) {
        link.setScheme(account->url().scheme());
        link.setHost(account->url().host(QUrl::FullyDecoded), QUrl::DecodedMode);
        if (link.port() == -1)
            link.setPort(account->url().port());
    }
    a.link = link;
    return a;
}
} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{ }

bool ServerNotificationHandler::startFetchNotifications()
{
    // Each part is tested before the next is reached through it, and credentials that are not
    // ready would send a request that cannot sign in.
    if (!_accountState || !_accountState->isConnected() || !_accountState->account()
        || !_accountState->account()->credentials() || !_accountState->account()->credentials()->ready()) {
        deleteLater();
        return false;
    }
    const AccountPtr account = _accountState->account();
    // Capabilities that are not known yet do not stop the fetch; only a valid set without
    // notifications does.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }

    _notificationJob = new JsonApiJob(account, notificationsPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this,
            &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    // Has to be set before start(), because the slots find the account state through this property
    // alone.
    _notificationJob->setProperty(propertyAccountStateC, QVariant::fromValue(_accountState));
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a 200 brings the list that its ETag stands for. Storing the tag of another reply could
    // make later requests answer 304 for content that was never read.
    if (statusCode != 200)
        return;
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    if (AccountState *accountState = accountStateOf(sender()))
        accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    // deleteLater() only schedules the deletion, so emitting afterwards is still valid. Receivers
    // must not keep the handler beyond the signal.
    const auto finish = [this] {
        deleteLater();
        Q_EMIT jobFinished();
    };
    if (statusCode != 200 && statusCode != 304) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        return finish();
    }
    // Neither list is emitted here, so receivers hear only jobFinished and can keep what they
    // show.
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        return finish();
    }
    // A server that sends no ETag still has notifications: every 200 is read.
    AccountState *accountState = accountStateOf(sender());
    if (!accountState || !accountState->account()) {
        qCInfo(lcServerNotification) << "The account went away before its notifications arrived.";
        return finish();
    }

    const AccountPtr account = accountState->account();
    const QJsonArray notifies
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    ActivityList notifications;
    ActivityList incomingCalls;
    const QDateTime now = _clock();
    for (const QJsonValue &element : notifies)
        notifications.append(notificationFromJson(element.toObject(), account, now, incomingCalls));

    // Both lists go out even when empty, which tells receivers that the server has nothing left,
    // unlike a 304 or a failure. jobFinished comes last.
    Q_EMIT newNotificationList(notifications);
    Q_EMIT newIncomingCallsList(incomingCalls);
    finish();
}

} // namespace HKV
