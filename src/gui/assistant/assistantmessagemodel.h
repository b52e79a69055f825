/*
 * Declares a flat, read-only list model whose rows change only through its own set, append and
 * clear methods.
 */
#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>

namespace HKV {

// The messages of the selected chat session, in arrival order.
class AssistantMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Starts above Qt::UserRole to stay clear of Qt's built-in roles. Each value needs an entry in
    // roleNames() to be reachable from QML.
    enum Role { MessageIdRole = Qt::UserRole + 1, SessionIdRole, MessageRole, TextRole, TimestampRole, DateTextRole };
    Q_ENUM(Role)

    struct Message
    {
        // -1 marks an id that was absent or unreadable.
        qint64 id = -1;
        qint64 sessionId = -1;
        QString role;
        QString text;
        qint64 timestamp = 0;
        // Derived from timestamp when the message is parsed.
        QString dateText;
    };

    explicit AssistantMessageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setMessages(const QJsonDocument &json);
    void appendMessage(const QJsonObject &message);
    void clear();
    bool lastMessageIsFromUser() const;

private:
    QList<Message> _messages;
};

} // namespace HKV
