/*
 * Builds the list of offered task types from a server reply and looks them up by id. The reply
 * holds an object keyed by type id; entries that are neither chat, translation nor plain
 * text-to-text are logged and dropped. The rest are given a name, sorted and swapped in with one
 * reset. Since chat sorts first, it is also what firstTaskTypeId returns whenever the server
 * offers it.
 */
#include "assistanttasktypemodel.h"

#include "assistantjson.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcAssistantTaskTypes, "brackwind.gui.assistant.tasktypemodel", QtInfoMsg)

namespace {

// True when input and output each have exactly one field and that field's type is "Text". The
// field's name does not matter, but a second field of any type rules the task type out.
bool isTextToTextShape(const QJsonObject &inputShape, const QJsonObject &outputShape)
{
    const auto isSingleText = [](const QJsonObject &shape) {
        // The size test comes first because begin() of an empty shape must not be dereferenced.
        return shape.size() == 1
                && shape.begin().value().toObject().value(QLatin1String("type")).toString() == QLatin1String("Text");
    };
    return isSingleText(inputShape) && isSingleText(outputShape);
}
} // namespace

AssistantTaskTypeModel::AssistantTaskTypeModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int AssistantTaskTypeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_types.size());
}

QVariant AssistantTaskTypeModel::data(const QModelIndex &index, int role) const
{
    // Guards the at() below against invalid or out-of-range indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AssistantTaskType &type = _types.at(index.row());
    switch (role) {
    case TypeIdRole:
        return type.id;
    case NameRole:
        return type.name;
    case DescriptionRole:
        return type.description;
    case IsChatRole:
        return type.isChat;
    default:
        return {};
    }
}

QHash<int, QByteArray> AssistantTaskTypeModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
            {TypeIdRole, "typeId"}, {NameRole, "name"}, {DescriptionRole, "description"}, {IsChatRole, "isChat"}};
    return names;
}

void AssistantTaskTypeModel::replaceFromResponse(const QJsonDocument &json)
{
    // If a member on the way is missing, this is an empty object and the model ends up empty.
    const QJsonObject types = ocsDataObject(json).value(QLatin1String("types")).toObject();
    QList<AssistantTaskType> rows;
    for (auto it = types.begin(); it != types.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const bool isChat = it.key() == chatTaskTypeId;
        // Translation types are recognised by their id and skip the shape test, so they may have
        // more fields than a single text.
        const bool isTranslation = it.key().contains(QLatin1String("translate"), Qt::CaseInsensitive);
        if (!isChat && !isTranslation
            && !isTextToTextShape(entry.value(QLatin1String("inputShape")).toObject(),
                                  entry.value(QLatin1String("outputShape")).toObject())) {
            qCWarning(lcAssistantTaskTypes) << "Ignoring unsupported Assistant task type:" << it.key();
            continue;
        }
        AssistantTaskType row;
        row.id = it.key();
        row.name = entry.value(QLatin1String("name")).toString();
        // A row is never left without a name: chat falls back to a translated word, other types to
        // their id.
        if (row.name.isEmpty())
            row.name = isChat ? tr("Chat") : it.key();
        row.description = entry.value(QLatin1String("description")).toString();
        row.isChat = isChat;
        rows.append(row);
    }
    // If just one of the two is chat, that one goes first; otherwise names are compared by the
    // user's locale. Equal names give false both ways, as std::sort requires.
    std::sort(rows.begin(), rows.end(), [](const AssistantTaskType &a, const AssistantTaskType &b) {
        if (a.isChat != b.isChat)
            return a.isChat;
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    beginResetModel();
    _types = std::move(rows);
    endResetModel();
}

// The result points into _types, so it must not be kept across replaceFromResponse.
const AssistantTaskType *AssistantTaskTypeModel::find(const QString &typeId) const
{
    const auto it = std::find_if(_types.cbegin(), _types.cend(),
                                 [&](const AssistantTaskType &type) { return type.id == typeId; });
    return it == _types.cend() ? nullptr : &*it;
}

bool AssistantTaskTypeModel::hasTaskType(const QString &typeId) const
{
    // The pointer converts to bool: null, meaning no such row, gives false.
    return find(typeId);
}

QString AssistantTaskTypeModel::firstTaskTypeId() const
{
    // first() must not be called on an empty list, hence the check; an empty id means no type is
    // available.
    return _types.isEmpty() ? QString() : _types.first().id;
}

QString AssistantTaskTypeModel::taskTypeName(const QString &typeId) const
{
    const AssistantTaskType *type = find(typeId);
    return type ? type->name : QString();
}

QString AssistantTaskTypeModel::taskTypeDescription(const QString &typeId) const
{
    const AssistantTaskType *type = find(typeId);
    // An unknown id and a type without a description both give an empty string.
    return type ? type->description : QString();
}

} // namespace HKV
