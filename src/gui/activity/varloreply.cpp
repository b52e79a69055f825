/*
 * Sends a user's chat reply as a form POST and turns the answer into one of two signals.
 * sendReplyMessage() checks the account and the token and starts the job, replyReceived() judges
 * the status, and fail() is the shared way out for errors. Each outcome schedules deletion, so an
 * object takes one reply and must be created with new.
 */
#include "varloreply.h"

#include "account.h"
#include "accountstate.h"
#include "jsonapijob.h"
#include "keyformbody.h"
#include "pathsegment.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcVarloReply, "brackwind.gui.varloreply", QtInfoMsg)

VarloReply::VarloReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{ }

// Can emit replyMessageFailed before it returns, so the signals have to be connected before the
// call.
void VarloReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || !_accountState->account())
        return fail(tr("The reply could not be sent: the account is gone."));
    // The token is the server's word; it must stay one segment of the path.
    const QString token = encodedPathSegment(conversationToken);
    if (token.isEmpty()) {
        qCWarning(lcVarloReply) << "Not replying into a conversation whose token is no path segment:"
                                << conversationToken;
        return fail(tr("The reply could not be sent to this conversation."));
    }

    // Kept for replyReceived(), which reports it when the answer carries no text.
    _message = message;
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/tovalk/api/v1/chat/") + token,
                          this);
    // The token is encoded already. Without this a "%20" in it could be encoded again to "%2520"
    // and name another conversation.
    _job->setPathEncoded(true);
    connect(_job, &JsonApiJob::jsonReceived, this, &VarloReply::replyReceived);
    // In the body, not the query: the text is the user's and URLs end up in logs.
    _job->setBody(keyFormBody("message", message.toUtf8()) + '&' + keyFormBody("replyTo", replyTo.toUtf8()));
    _job->addRawHeader("Content-Type", "application/x-www-form-urlencoded");
    _job->setVerb(JsonApiJob::Verb::Post);
    _job->start();
}

void VarloReply::replyReceived(const QJsonDocument &json, int statusCode)
{
    // The chat app answers a kept message with 201.
    if (statusCode != 200 && statusCode != 201) {
        qCWarning(lcVarloReply) << "Status code" << statusCode;
        return fail(tr("The reply could not be sent (status %1).").arg(statusCode));
    }
    // A missing or mistyped level yields an empty object, so an unexpected answer ends as an empty
    // text and not as an error.
    const QString stored = json.object()
                                   .value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("message"))
                                   .toString();
    Q_EMIT replyMessageSent(stored.isEmpty() ? _message : stored);
    deleteLater();
}

void VarloReply::fail(const QString &errorMessage)
{
    Q_EMIT replyMessageFailed(errorMessage);
    deleteLater();
}

} // namespace HKV
