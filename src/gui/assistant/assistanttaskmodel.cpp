/*
 * Turns task replies into rows for one task type and answers lookups by task id. A reply is
 * unpacked into an array, filtered by app and type, and converted row by row into a new list,
 * which then replaces the old one in a single reset. Status text and the pending flag are worked
 * out during that conversion, so they change only with the next reply.
 */
#include "assistanttaskmodel.h"

#include "assistantjson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace HKV {

namespace {
// Accepts both reply forms, a "tasks" array and a single "task" object, which is wrapped into an
// array of one. With neither, the result is empty, and so is the model after the replacement.
QJsonArray tasksFromResponse(const QJsonDocument &json)
{
    const QJsonObject data = ocsDataObject(json);
    if (const QJsonValue tasks = data.value(QLatin1String("tasks")); tasks.isArray())
        return tasks.toArray();
    if (const QJsonValue task = data.value(QLatin1String("task")); task.isObject())
        return QJsonArray{task};
    return {};
}

// Expects the status already turned into a string, since it may arrive as a code or as a name: 2
// and "STATUS_RUNNING" both give "In progress". Any other value reads "Unknown", and
// isPendingTaskStatus counts such a task as pending.
QString statusText(const QString &status)
{
    if (status == QLatin1String("1") || status == QLatin1String("STATUS_SCHEDULED"))
        return AssistantTaskModel::tr("Scheduled");
    if (status == QLatin1String("2") || status == QLatin1String("STATUS_RUNNING"))
        return AssistantTaskModel::tr("In progress");
    if (status == QLatin1String("3") || status == QLatin1String("STATUS_SUCCESSFUL"))
        return AssistantTaskModel::tr("Completed");
    if (status == QLatin1String("4") || status == QLatin1String("STATUS_FAILED"))
        return AssistantTaskModel::tr("Failed");
    return AssistantTaskModel::tr("Unknown");
}
} // namespace

AssistantTaskModel::AssistantTaskModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int AssistantTaskModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_tasks.size());
}

QVariant AssistantTaskModel::data(const QModelIndex &index, int role) const
{
    // Invalid, nested and out-of-range indexes stop here, before the row is used to access the
    // list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AssistantTask &task = _tasks.at(index.row());
    switch (role) {
    case TaskIdRole:
        return task.id;
    case TypeRole:
        return task.type;
    case AppIdRole:
        return task.appId;
    case InputRole:
        return task.input;
    case OutputRole:
        return task.output;
    case StatusRole:
        return task.status;
    case StatusTextRole:
        return task.statusText;
    case DateTextRole:
        return task.dateText;
    default:
        return {};
    }
}

QHash<int, QByteArray> AssistantTaskModel::roleNames() const
{
    // QML delegates bind to these names, so renaming one breaks its bindings without a compile
    // error.
    static const QHash<int, QByteArray> names{
            {TaskIdRole, "taskId"}, {TypeRole, "taskType"}, {AppIdRole, "appId"},           {InputRole, "input"},
            {OutputRole, "output"}, {StatusRole, "status"}, {StatusTextRole, "statusText"}, {DateTextRole, "dateText"}};
    return names;
}

void AssistantTaskModel::replaceFromResponse(const QJsonDocument &json, const QString &taskType)
{
    QList<AssistantTask> rows;
    const QJsonArray tasks = tasksFromResponse(json);
    for (const QJsonValue &value : tasks) {
        const QJsonObject object = value.toObject();
        AssistantTask task;
        task.appId = object.value(QLatin1String("appId")).toString();
        // Tasks of other apps are skipped, but one that names no app is kept.
        if (!task.appId.isEmpty() && task.appId != QLatin1String("assistant"))
            continue;
        task.type = object.value(QLatin1String("type")).toString();
        // The comparison is exact and case-sensitive. An empty taskType would keep only tasks
        // without a type.
        if (task.type != taskType)
            continue;
        const QJsonValue status = object.value(QLatin1String("status"));
        task.status = jsonValueToString(status);
        task.statusText = statusText(task.status);
        task.isPending = isPendingTaskStatus(status);
        // Each reading is the default of the next, so the last readable member wins. With
        // scheduledAt 100, no completionExpectedAt and lastUpdated 250 the time is 250; without
        // lastUpdated it stays 100.
        qint64 time = jsonValueToInt64(object.value(QLatin1String("scheduledAt")), 0);
        time = jsonValueToInt64(object.value(QLatin1String("completionExpectedAt")), time);
        time = jsonValueToInt64(object.value(QLatin1String("lastUpdated")), time);
        task.dateText = timestampToDateText(time);
        task.id = jsonValueToInt64(object.value(QLatin1String("id")), -1);
        // Input and output may be plain strings or nested objects; either way the row holds only
        // the first text found.
        task.input = extractTaskText(object.value(QLatin1String("input")));
        task.output = extractTaskText(object.value(QLatin1String("output")));
        rows.append(task);
    }
    beginResetModel();
    // The new list is complete before the reset starts, so views never see a partly filled model.
    _tasks = std::move(rows);
    endResetModel();
}

void AssistantTaskModel::clear()
{
    if (_tasks.isEmpty())
        return;
    beginResetModel();
    _tasks.clear();
    endResetModel();
}

// The pointer refers into _tasks and is valid only until the list is next replaced or cleared, so
// it stays private and callers get copies. With duplicate ids the first row wins.
const AssistantTask *AssistantTaskModel::find(qint64 taskId) const
{
    const auto it
            = std::find_if(_tasks.cbegin(), _tasks.cend(), [&](const AssistantTask &t) { return t.id == taskId; });
    return it == _tasks.cend() ? nullptr : &*it;
}

QString AssistantTaskModel::taskInput(qint64 taskId) const
{
    const AssistantTask *task = find(taskId);
    // An empty string means either an unknown id or a task with no input text.
    return task ? task->input : QString();
}

std::optional<bool> AssistantTaskModel::isTaskPending(qint64 taskId) const
{
    const AssistantTask *task = find(taskId);
    // Keeps an unknown task apart from a finished one: no value for the first, false for the
    // second.
    return task ? std::optional<bool>(task->isPending) : std::nullopt;
}

} // namespace HKV
