#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>

#include <optional>

namespace HKV {

struct AssistantTask
{
    qint64 id = -1;
    QString type;
    QString appId;
    QString input;
    QString output;
    QString status;
    QString statusText;
    QString dateText;
    bool isPending = true;
};

// The assistant's tasks of one task type, in the order the server lists them.
class AssistantTaskModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        TypeRole,
        AppIdRole,
        InputRole,
        OutputRole,
        StatusRole,
        StatusTextRole,
        DateTextRole
    };
    Q_ENUM(Role)

    explicit AssistantTaskModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void replaceFromResponse(const QJsonDocument &json, const QString &taskType);
    void clear();
    QString taskInput(qint64 taskId) const;
    // No value when no row has the id.
    std::optional<bool> isTaskPending(qint64 taskId) const;

private:
    const AssistantTask *find(qint64 taskId) const;

    QList<AssistantTask> _tasks;
};

} // namespace HKV
