#pragma once

#include "account.h"
#include "governance.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace HKV {

// The labels of one kind the server allows for one file, each with whether the file has it
// and whether the user wants it; apply() sends the differences and then asks for the list
// again.
class GovernanceLabelsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(HKV::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(HKV::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(HKV::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
    Q_PROPERTY(LabelBehavior labelBehavior READ labelBehavior WRITE setLabelBehavior NOTIFY labelBehaviorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY hasPendingChangesChanged)
public:
    enum class LabelsListModelRoles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PriorityRole,
        DescriptionRole,
        ColorRole,
        SelectedRole,
    };
    Q_ENUM(LabelsListModelRoles)

    enum class LabelBehavior { UniqueLabel = 0, MultipleLabels = 1, UnknownLabelbehavior = 2 };
    Q_ENUM(LabelBehavior)

    explicit GovernanceLabelsListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountPtr account() const { return _account; }
    Governance::ApiVersion apiVersion() const { return _apiVersion; }
    Governance::EntityType entityType() const { return _entityType; }
    Governance::LabelType labelType() const { return _labelType; }
    QString entityId() const { return _entityId; }
    LabelBehavior labelBehavior() const { return _labelBehavior; }
    bool busy() const { return _busy; }
    bool isEmpty() const { return _labels.isEmpty(); }
    bool hasPendingChanges() const { return _hasPendingChanges; }

    void setAccount(const HKV::AccountPtr &account);
    void setApiVersion(HKV::Governance::ApiVersion apiVersion);
    void setEntityType(HKV::Governance::EntityType entityType);
    void setLabelType(HKV::Governance::LabelType labelType);
    void setEntityId(const QString &entityId);
    void setLabelBehavior(LabelBehavior labelBehavior);

Q_SIGNALS:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void labelTypeChanged();
    void entityIdChanged();
    void labelBehaviorChanged();
    void busyChanged();
    void isEmptyChanged();
    void hasPendingChangesChanged();
    void refreshAvailableLabelsData(HKV::Governance::LabelType labelType, const QString &entityId);
    void displayError(const QString &errorMessage);

public Q_SLOTS:
    void setAvailableLabelsJsonData(const QJsonDocument &reply);
    void toggleLabel(int row);
    void etagChanged();
    void labelsWereModified();
    void reset();
    void apply();

private:
    struct Label
    {
        QString id;
        QString name;
        int priority = 0;
        QString description;
        QString color;
        bool assigned = false;
        bool selected = false;
    };

    bool isValidState() const;
    void emitRefreshData();
    QJsonValue readOcsReply() const;
    void refreshModel();
    void setHasPendingChanges(bool value);
    void setBusy(bool value);
    bool anyPendingChange() const;

    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
    QString _entityId;
    QList<Label> _labels;
    LabelBehavior _labelBehavior = LabelBehavior::UnknownLabelbehavior;
    QJsonObject _availableLabelsReply;
    QSet<QString> _pendingLabelIds;
    bool _busy = false;
    bool _applyInProgress = false;
    bool _hasPendingChanges = false;
};

} // namespace HKV
