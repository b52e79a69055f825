/*
 * Declares a flat list model that views read by role. Sessions enter as JSON, and later calls
 * adjust the selection or a title in place, finding the row by session id.
 */
#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>

namespace HKV {

// The account's chat sessions, in the order the server gave them, one of them marked selected.
class AssistantConversationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Starts above Qt::UserRole to stay clear of Qt's built-in roles; the later entries count up
    // from there.
    enum Role { ConversationIdRole = Qt::UserRole + 1, TitleRole, TimestampRole, SelectedRole };
    Q_ENUM(Role)

    struct Conversation
    {
        // -1 marks a session without a usable id, which can never be selected.
        qint64 id = -1;
        QString title;
        qint64 timestamp = 0;
        bool selected = false;
    };

    explicit AssistantConversationModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setConversations(const QJsonDocument &json, qint64 selectedConversationId);
    void prependConversation(const QJsonObject &session, qint64 selectedConversationId);
    void clear();
    void setSelectedConversationId(qint64 conversationId);
    void updateConversationTitle(qint64 conversationId, const QString &title);
    bool hasConversation(qint64 conversationId) const;
    QString conversationTitle(qint64 conversationId) const;

private:
    // Row number equals list position, so changes here need the matching model signals.
    QList<Conversation> _conversations;
};

} // namespace HKV
