#pragma once

#include "account.h"
#include "governance.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

namespace HKV {

class OcsGovernanceJob;

// A request of the governance app about the labels of one file, declared in QML: it starts by
// itself once its declaration is complete and its target is, and again on every start().
class GovernanceNetworkJob : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(HKV::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(HKV::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(HKV::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(QString customEntityType READ customEntityType WRITE setCustomEntityType NOTIFY customEntityTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
public:
    explicit GovernanceNetworkJob(QObject *parent = nullptr);
    ~GovernanceNetworkJob() override;

    AccountPtr account() const { return _account; }
    Governance::ApiVersion apiVersion() const { return _apiVersion; }
    Governance::EntityType entityType() const { return _entityType; }
    QString customEntityType() const { return _customEntityType; }
    QString entityId() const { return _entityId; }

    void setAccount(const HKV::AccountPtr &account);
    void setApiVersion(HKV::Governance::ApiVersion apiVersion);
    void setEntityType(HKV::Governance::EntityType entityType);
    void setCustomEntityType(const QString &customEntityType);
    void setEntityId(const QString &entityId);

    void classBegin() override { }
    void componentComplete() override;

    virtual QString requestPath() const = 0;
    virtual bool isReady() const;

Q_SIGNALS:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void customEntityTypeChanged();
    void entityIdChanged();
    void started();
    void finished(const QJsonDocument &reply);
    void finishedWithError(int errorCode, const QString &errorMessage);

public Q_SLOTS:
    virtual void start() = 0;

protected Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);

protected:
    // Sends one request with the verb to requestPath(), or reports an incomplete target.
    void startRequest(const QByteArray &verb);
    // "v1/labels/FILES/<id>": the part of every path after the app's prefix.
    QString entityPath() const;

private:
    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    QString _customEntityType;
    QString _entityId;
    QPointer<OcsGovernanceJob> _currentRequest;
};

// A governance request about one kind of labels.
class TypedGovernanceNetworkJob : public GovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(HKV::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
public:
    enum class Capitalization { UpCase = 0, LowCase = 1 };
    Q_ENUM(Capitalization)

    using GovernanceNetworkJob::GovernanceNetworkJob;

    Governance::LabelType labelType() const { return _labelType; }
    void setLabelType(HKV::Governance::LabelType labelType);

    bool isReady() const override;

Q_SIGNALS:
    void labelTypeChanged();

protected:
    QString labelTypePath(Capitalization capitalization) const;

private:
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
};

// A governance request about one label of one kind.
class TypedWithLabelIdGovernanceNetworkJob : public TypedGovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(QString labelId READ labelId WRITE setLabelId NOTIFY labelIdChanged)
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;

    QString labelId() const { return _labelId; }
    void setLabelId(const QString &labelId);

    bool isReady() const override;

Q_SIGNALS:
    void labelIdChanged();

protected:
    // The path of the label: entity, kind in upper case, label id.
    QString labelPath() const;

private:
    QString _labelId;
};

} // namespace HKV
