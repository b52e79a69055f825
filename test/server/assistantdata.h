#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace HKV::TestServer {

// One user's assistant: the task-processing interface and the assistant app's chats.
struct AssistantData
{
    // The "types" object of the task-types answer, by task-type id.
    QJsonObject taskTypes;
    // Task objects as the task list answers them ("id", "type", "appId", "status", "input",
    // "output", ...); scheduling adds one.
    QJsonArray tasks;
    // Task-list answers a newly scheduled task stays scheduled for before it completes with the
    // output "Done: " and its input; -1: it never completes.
    int taskListsUntilDone = 0;
    // The forms of the schedule requests, field by field in the order sent.
    QList<QList<QPair<QString, QString>>> scheduleForms;

    // Chat sessions ("id", "title", "timestamp") and their messages by session id.
    QJsonArray sessions;
    QHash<qint64, QJsonArray> messages;
    // Generation checks that answer 417 before the answer is ready; -1: never ready.
    int checksUntilAnswer = 0;
    // A running generation by its task id: the session and the checks left before the answer.
    struct Generation
    {
        qint64 sessionId = 0;
        int checksLeft = 0;
    };
    QHash<qint64, Generation> generations;
    // The title check_session reports for a session once it has an answer; empty: its own.
    QString generatedTitle;
    qint64 nextId = 1;
};

} // namespace HKV::TestServer
