#pragma once

#include "governancenetworkjob.h"

namespace HKV {

// The labels of every kind a file carries.
class GetGovernanceLabels : public GovernanceNetworkJob
{
    Q_OBJECT
public:
    using GovernanceNetworkJob::GovernanceNetworkJob;
    QString requestPath() const override;

public Q_SLOTS:
    void start() override;
    void start(const QString &entityId);
};

// The labels of one kind that may be given to a file, each saying whether the file has it.
class GetAvailableGovernanceLabels : public TypedGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;
    QString requestPath() const override;

public Q_SLOTS:
    void start() override;
    void start(HKV::Governance::LabelType labelType, const QString &entityId);
};

// Gives a file one label.
class ApplyGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;
    QString requestPath() const override;

public Q_SLOTS:
    void start() override;
    void start(const QString &labelId);
};

// Takes one label from a file.
class DeleteGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;
    QString requestPath() const override;

public Q_SLOTS:
    void start() override;
    void start(const QString &labelId);
};

} // namespace HKV
