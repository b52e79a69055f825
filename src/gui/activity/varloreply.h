#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace HKV {

class AccountState;
class JsonApiJob;

// Posts one reply into a conversation of the chat app and reports what the server stored; it
// deletes itself after the answer.
class VarloReply : public QObject
{
    Q_OBJECT
public:
    explicit VarloReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

Q_SIGNALS:
    // The server kept the reply: the text it stored.
    void replyMessageSent(const QString &message);
    // The reply was not sent or not kept; errorMessage says so for the user.
    void replyMessageFailed(const QString &errorMessage);

private:
    void replyReceived(const QJsonDocument &json, int statusCode);
    void fail(const QString &errorMessage);

    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _job;
    QString _message;
};

} // namespace HKV
