/*
 * Defines four label requests, each as a path and an HTTP verb. The start() overloads with
 * arguments store them first and then call the plain start(), which sends with whatever values are
 * set.
 */
#include "governancelabeljobs.h"

namespace HKV {

QString GetGovernanceLabels::requestPath() const
{
    return entityPath();
}

void GetGovernanceLabels::start()
{
    startRequest("GET");
}

void GetGovernanceLabels::start(const QString &entityId)
{
    setEntityId(entityId);
    start();
}

QString GetAvailableGovernanceLabels::requestPath() const
{
    // Adds two segments to the entity's path: the label kind, then "available".
    return entityPath() + QLatin1Char('/') + labelTypePath(Capitalization::LowCase) + QStringLiteral("/available");
}

void GetAvailableGovernanceLabels::start()
{
    startRequest("GET");
}

void GetAvailableGovernanceLabels::start(Governance::LabelType labelType, const QString &entityId)
{
    setLabelType(labelType);
    setEntityId(entityId);
    start();
}

QString ApplyGovernanceLabel::requestPath() const
{
    return labelPath();
}

void ApplyGovernanceLabel::start()
{
    startRequest("POST");
}

void ApplyGovernanceLabel::start(const QString &labelId)
{
    // Just the label id is set here; the account, label kind and entity id have to be set
    // beforehand, as GovernanceLabelsListModel::apply() does.
    setLabelId(labelId);
    start();
}

QString DeleteGovernanceLabel::requestPath() const
{
    // The same path as for applying a label; the verb alone tells the two apart.
    return labelPath();
}

void DeleteGovernanceLabel::start()
{
    startRequest("DELETE");
}

void DeleteGovernanceLabel::start(const QString &labelId)
{
    setLabelId(labelId);
    start();
}

} // namespace HKV
