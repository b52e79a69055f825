/*
 * Holds chat sessions as rows and turns server JSON into them. Replacing the whole list and adding
 * a single session go through the same conversion, so titles and selection flags are formed alike.
 * The selected id itself is not stored: callers pass it in and each row keeps a flag. Changes are
 * wrapped in reset or insert calls, or followed by dataChanged, which keeps attached views in
 * step.
 */
#include "assistantconversationmodel.h"

#include "assistantjson.h"

#include <QJsonArray>

#include <algorithm>

namespace HKV {

namespace {
AssistantConversationModel::Conversation conversationFromJson(const QJsonObject &object, qint64 selectedId)
{
    AssistantConversationModel::Conversation conversation;
    conversation.id = jsonValueToInt64(object.value(QLatin1String("id")), -1);
    conversation.timestamp = jsonValueToInt64(object.value(QLatin1String("timestamp")), 0);
    conversation.title = object.value(QLatin1String("title")).toString();
    // A missing or non-string title reads as empty and is replaced by the date text. The timestamp
    // has to be read before this point.
    if (conversation.title.isEmpty())
        conversation.title = timestampToDateText(conversation.timestamp);
    // A session without a readable id is never the selected one: -1 stands for "none".
    conversation.selected = conversation.id > 0 && conversation.id == selectedId;
    return conversation;
}
} // namespace

AssistantConversationModel::AssistantConversationModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int AssistantConversationModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(_conversations.size());
}

QVariant AssistantConversationModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and rows out of range, which makes the at()
    // below valid. With 3 rows, row 3 yields an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conversation &conversation = _conversations.at(index.row());
    switch (role) {
    case ConversationIdRole:
        return conversation.id;
    case TitleRole:
        return conversation.title;
    case TimestampRole:
        return conversation.timestamp;
    case SelectedRole:
        return conversation.selected;
    // Qt::DisplayRole ends here too, so a view has to ask for the named roles.
    default:
        return {};
    }
}

QHash<int, QByteArray> AssistantConversationModel::roleNames() const
{
    // QML delegates look the roles up by these names, so renaming one breaks them.
    static const QHash<int, QByteArray> names{{ConversationIdRole, "conversationId"},
                                              {TitleRole, "title"},
                                              {TimestampRole, "timestamp"},
                                              {SelectedRole, "selected"}};
    return names;
}

void AssistantConversationModel::setConversations(const QJsonDocument &json, qint64 selectedConversationId)
{
    // A document that holds no array gives an empty one, and the list ends up empty.
    const QJsonArray array = json.array();
    QList<Conversation> rows;
    rows.reserve(array.size());
    // Nothing is filtered out: an element that is not an object converts as an empty object and
    // still gets a row.
    for (const QJsonValue &value : array)
        rows.append(conversationFromJson(value.toObject(), selectedConversationId));
    beginResetModel();
    _conversations = std::move(rows);
    endResetModel();
}

// Sets the flag of the new row only. Existing rows keep theirs, so moving the selection to the new
// chat also takes setSelectedConversationId().
void AssistantConversationModel::prependConversation(const QJsonObject &session, qint64 selectedConversationId)
{
    // Must come before the list changes; 0 to 0 announces one row at the top.
    beginInsertRows({}, 0, 0);
    _conversations.prepend(conversationFromJson(session, selectedConversationId));
    endInsertRows();
}

void AssistantConversationModel::clear()
{
    if (_conversations.isEmpty())
        return;
    beginResetModel();
    _conversations.clear();
    endResetModel();
}

void AssistantConversationModel::setSelectedConversationId(qint64 conversationId)
{
    for (int row = 0; row < _conversations.size(); ++row) {
        Conversation &conversation = _conversations[row];
        // With 5 selected and 8 requested, 5 loses its flag, 8 gains it, and just those two rows
        // signal a change. Passing -1 clears the selection.
        const bool selected = conversation.id > 0 && conversation.id == conversationId;
        if (conversation.selected == selected)
            continue;
        conversation.selected = selected;
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, {SelectedRole});
    }
}

void AssistantConversationModel::updateConversationTitle(qint64 conversationId, const QString &title)
{
    const auto it = std::find_if(_conversations.begin(), _conversations.end(),
                                 [&](const Conversation &c) { return c.id == conversationId; });
    // An unknown id or an unchanged title causes no signal.
    if (it == _conversations.end() || it->title == title)
        return;
    it->title = title;
    const QModelIndex changed = index(static_cast<int>(it - _conversations.begin()));
    Q_EMIT dataChanged(changed, changed, {TitleRole});
}

bool AssistantConversationModel::hasConversation(qint64 conversationId) const
{
    return std::any_of(_conversations.cbegin(), _conversations.cend(),
                       [&](const Conversation &c) { return c.id == conversationId; });
}

// An unlisted id gives an empty string; hasConversation() tells whether the id is present.
QString AssistantConversationModel::conversationTitle(qint64 conversationId) const
{
    const auto it = std::find_if(_conversations.cbegin(), _conversations.cend(),
                                 [&](const Conversation &c) { return c.id == conversationId; });
    return it == _conversations.cend() ? QString() : it->title;
}

} // namespace HKV
