/*
 * Keeps a list of chat messages parsed from JSON and serves it to views through named roles. Whole
 * replies replace the list in one model reset, while a single message is added as an inserted row.
 * Both ways go through messageFromJson, so roles, ids and dates are normalised before a row is
 * stored.
 */
#include "assistantmessagemodel.h"

#include "assistantjson.h"

#include <QJsonArray>

namespace HKV {

namespace {
AssistantMessageModel::Message messageFromJson(const QJsonObject &object)
{
    AssistantMessageModel::Message message;
    message.timestamp = jsonValueToInt64(object.value(QLatin1String("timestamp")), 0);
    message.role = object.value(QLatin1String("role")).toString();
    // The stored role for the user's own messages is "user", whichever of the two names arrives;
    // lastMessageIsFromUser compares with that name only.
    if (message.role == QLatin1String("human"))
        message.role = QStringLiteral("user");
    message.id = jsonValueToInt64(object.value(QLatin1String("id")), -1);
    // Both spellings of the member are accepted. "session_id" wins when it holds a number, then
    // "sessionId", and -1 stands for neither.
    message.sessionId = jsonValueToInt64(object.value(QLatin1String("session_id")),
                                         jsonValueToInt64(object.value(QLatin1String("sessionId")), -1));
    message.text = object.value(QLatin1String("content")).toString();
    // Formatted once here, so data() only hands it out; a missing timestamp is 0 and gives an
    // empty text.
    message.dateText = timestampToDateText(message.timestamp);
    return message;
}
} // namespace

AssistantMessageModel::AssistantMessageModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int AssistantMessageModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(_messages.size());
}

QVariant AssistantMessageModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows outside the list, which keeps the at() below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Message &message = _messages.at(index.row());
    switch (role) {
    case MessageIdRole:
        return message.id;
    case SessionIdRole:
        return message.sessionId;
    case MessageRole:
        return message.role;
    case TextRole:
        return message.text;
    case TimestampRole:
        return message.timestamp;
    case DateTextRole:
        return message.dateText;
    default:
        return {};
    }
}

QHash<int, QByteArray> AssistantMessageModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{MessageIdRole, "messageId"}, {SessionIdRole, "sessionId"},
                                              {MessageRole, "messageRole"}, {TextRole, "messageText"},
                                              {TimestampRole, "timestamp"}, {DateTextRole, "dateText"}};
    return names;
}

void AssistantMessageModel::setMessages(const QJsonDocument &json)
{
    // A document that is not an array reads as an empty one, so such a reply empties the model.
    const QJsonArray array = json.array();
    QList<Message> rows;
    rows.reserve(array.size());
    for (const QJsonValue &value : array)
        rows.append(messageFromJson(value.toObject()));
    beginResetModel();
    _messages = std::move(rows);
    endResetModel();
}

void AssistantMessageModel::appendMessage(const QJsonObject &message)
{
    // The new row's index is the size before the append, and views must be told of it before the
    // list changes.
    const int row = static_cast<int>(_messages.size());
    beginInsertRows({}, row, row);
    _messages.append(messageFromJson(message));
    endInsertRows();
}

void AssistantMessageModel::clear()
{
    // No reset is signalled when there is nothing to remove.
    if (_messages.isEmpty())
        return;
    beginResetModel();
    _messages.clear();
    endResetModel();
}

bool AssistantMessageModel::lastMessageIsFromUser() const
{
    return !_messages.isEmpty() && _messages.last().role == QLatin1String("user");
}

} // namespace HKV
