#pragma once

#include "syncfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace HKV {

class AssistantApiJob;
class JsonApiJob;

// The server's task-processing interface for one account: task types, the tasks of a type,
// scheduling and deleting. One request of each kind runs at a time; a repeated call while it
// runs is dropped. Replies are handed on uninterpreted with the caller's request generation.
class OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchTaskTypes(quint64 requestGeneration);
    void fetchTasks(const QString &taskType, quint64 requestGeneration);
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
                      quint64 requestGeneration, const QString &appId, const QString &customId);
    void deleteTask(qint64 taskId, quint64 requestGeneration);
    // Drops every running request; none of them is answered.
    void cancelAllJobs();

Q_SIGNALS:
    void taskTypesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void tasksFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void taskScheduled(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void taskDeleted(quint64 requestGeneration, int statusCode);

private:
    void logReply(const QString &requestName, const QJsonDocument &json, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteJob;
};

} // namespace HKV
