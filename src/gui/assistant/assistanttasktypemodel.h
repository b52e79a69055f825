/*
 * Declares a read-only list model of task types, refilled as a whole from a server reply and
 * queried by type id.
 */
#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>

namespace HKV {

struct AssistantTaskType
{
    // The key of the type's entry in the reply, and what every lookup compares.
    QString id;
    QString name;
    QString description;
    // Set when the id equals chatTaskTypeId; it also decides the sort order.
    bool isChat = false;
};

// The task types of the server the assistant can offer: the chat type first, then by name.
class AssistantTaskTypeModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TypeIdRole = Qt::UserRole + 1, NameRole, DescriptionRole, IsChatRole };
    Q_ENUM(Role)

    explicit AssistantTaskTypeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rebuilds all rows, so indexes held by views become invalid.
    void replaceFromResponse(const QJsonDocument &json);
    bool hasTaskType(const QString &typeId) const;
    QString firstTaskTypeId() const;
    QString taskTypeName(const QString &typeId) const;
    QString taskTypeDescription(const QString &typeId) const;

private:
    // Null when no row has the id.
    const AssistantTaskType *find(const QString &typeId) const;

    QList<AssistantTaskType> _types;
};

} // namespace HKV
