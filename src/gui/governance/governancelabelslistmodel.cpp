/*
 * Keeps the labels of one kind for one file as a list model whose rows can be ticked before
 * anything is sent. A new entity id or label kind emits a refresh signal, and the reply comes back
 * through setAvailableLabelsJsonData(), which rebuilds the rows. Each row holds the server's state
 * in assigned and the user's choice in selected; a difference between them is a pending change.
 * apply() sends one request per changed row and, once they have all been answered, asks for a
 * fresh list.
 */
#include "governancelabelslistmodel.h"

#include "governancelabeljobs.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcGovernanceLabelsListModel, "brackwind.gui.governance.labelslistmodel", QtInfoMsg)

namespace {
QString kindName(Governance::LabelType type)
{
    switch (type) {
    case Governance::LabelType::Sensitivity:
        return QStringLiteral("sensitivity");
    case Governance::LabelType::Retention:
        return QStringLiteral("retention");
    case Governance::LabelType::LegalHold:
        return QStringLiteral("hold");
    case Governance::LabelType::InvalidLabelType:
        break;
    }
    return QStringLiteral("invalid");
}
} // namespace

GovernanceLabelsListModel::GovernanceLabelsListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int GovernanceLabelsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(_labels.size());
}

QVariant GovernanceLabelsListModel::data(const QModelIndex &index, int role) const
{
    // Qt's built-in roles, such as the display role, are turned away before the cast to the
    // model's own role enum.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.column() != 0
        || role <= Qt::UserRole)
        return {};
    const Label &label = _labels.at(index.row());
    switch (static_cast<LabelsListModelRoles>(role)) {
    case LabelsListModelRoles::IdRole:
        return label.id;
    case LabelsListModelRoles::NameRole:
        return label.name;
    case LabelsListModelRoles::PriorityRole:
        return label.priority;
    case LabelsListModelRoles::DescriptionRole:
        return label.description;
    case LabelsListModelRoles::ColorRole:
        return label.color;
    case LabelsListModelRoles::SelectedRole:
        return label.selected;
    }
    return {};
}

QHash<int, QByteArray> GovernanceLabelsListModel::roleNames() const
{
    return {{int(LabelsListModelRoles::IdRole), "id"},
            {int(LabelsListModelRoles::NameRole), "name"},
            {int(LabelsListModelRoles::PriorityRole), "priority"},
            {int(LabelsListModelRoles::DescriptionRole), "description"},
            {int(LabelsListModelRoles::ColorRole), "color"},
            {int(LabelsListModelRoles::SelectedRole), "isSelected"}};
}

// Unlike a new entity id or label kind, a new account asks for no refresh. Set it before those
// two, as emitRefreshData() gives up without an account.
void GovernanceLabelsListModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
}

void GovernanceLabelsListModel::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (apiVersion == _apiVersion)
        return;
    _apiVersion = apiVersion;
    Q_EMIT apiVersionChanged();
}

void GovernanceLabelsListModel::setEntityType(Governance::EntityType entityType)
{
    if (entityType == _entityType)
        return;
    _entityType = entityType;
    Q_EMIT entityTypeChanged();
}

void GovernanceLabelsListModel::setLabelBehavior(LabelBehavior labelBehavior)
{
    if (labelBehavior == _labelBehavior)
        return;
    _labelBehavior = labelBehavior;
    Q_EMIT labelBehaviorChanged();
}

void GovernanceLabelsListModel::setLabelType(Governance::LabelType labelType)
{
    if (labelType == _labelType)
        return;
    _labelType = labelType;
    Q_EMIT labelTypeChanged();
    emitRefreshData();
}

void GovernanceLabelsListModel::setEntityId(const QString &entityId)
{
    if (entityId == _entityId)
        return;
    _entityId = entityId;
    Q_EMIT entityIdChanged();
    emitRefreshData();
}

bool GovernanceLabelsListModel::isValidState() const
{
    return !_entityId.isEmpty() && _labelType != Governance::LabelType::InvalidLabelType && _account;
}

void GovernanceLabelsListModel::emitRefreshData()
{
    if (!isValidState()) {
        qCWarning(lcGovernanceLabelsListModel) << "cannot Q_EMIT refreshData signal from an invalid model state";
        return;
    }
    // Drops a reply still held from before. The rows themselves stay until the next reply replaces
    // them.
    _availableLabelsReply = {};
    Q_EMIT refreshAvailableLabelsData(_labelType, _entityId);
}

// Asks again for the same file, which setEntityId() would not do because it ignores an unchanged
// id.
void GovernanceLabelsListModel::etagChanged()
{
    emitRefreshData();
}

void GovernanceLabelsListModel::setAvailableLabelsJsonData(const QJsonDocument &reply)
{
    _availableLabelsReply = reply.object();
    if (!isValidState()) {
        qCWarning(lcGovernanceLabelsListModel) << "setting data in an invalid model state";
        return;
    }
    // A reply without "ocs" leaves the current rows in place. One that has "ocs" but no "data"
    // inside goes on to refreshModel() and empties the list.
    if (_availableLabelsReply.contains(QLatin1String("ocs")))
        refreshModel();
}

QJsonValue GovernanceLabelsListModel::readOcsReply() const
{
    const QJsonValue ocs = _availableLabelsReply.value(QLatin1String("ocs"));
    if (!ocs.isObject() || !ocs.toObject().contains(QLatin1String("data"))) {
        qCWarning(lcGovernanceLabelsListModel) << "wrong format for reply" << _availableLabelsReply;
        // Null turns into an empty array in refreshModel(), so a malformed reply gives no rows.
        return QJsonValue::Null;
    }
    return ocs.toObject().value(QLatin1String("data"));
}

void GovernanceLabelsListModel::refreshModel()
{
    const QJsonArray data = readOcsReply().toArray();
    qCDebug(lcGovernanceLabelsListModel) << "labels of" << _labelType << "for" << _entityId << _labelBehavior << data;
    // The rows are replaced as a whole between the begin and end calls, so views discard their old
    // indexes. Ticks not yet applied are lost, because selected starts out equal to assigned.
    beginResetModel();
    _labels.clear();
    for (const QJsonValue &value : data) {
        const QJsonObject object = value.toObject();
        Label label;
        label.id = object.value(QLatin1String("id")).toString();
        label.name = object.value(QLatin1String("name")).toString();
        // A missing or non-numeric value reads as 0; likewise missing texts become empty and a
        // missing isAssigned becomes false.
        label.priority = object.value(QLatin1String("priority")).toInt();
        label.description = object.value(QLatin1String("description")).toString();
        label.color = object.value(QLatin1String("color")).toString();
        label.assigned = object.value(QLatin1String("isAssigned")).toBool();
        label.selected = label.assigned;
        qCDebug(lcGovernanceLabelsListModel) << kindName(_labelType) << "label" << object;
        _labels.append(label);
    }
    _availableLabelsReply = {};
    endResetModel();
    Q_EMIT isEmptyChanged();
    setHasPendingChanges(false);
}

bool GovernanceLabelsListModel::anyPendingChange() const
{
    return std::any_of(_labels.cbegin(), _labels.cend(),
                       [](const Label &label) { return label.selected != label.assigned; });
}

void GovernanceLabelsListModel::setHasPendingChanges(bool value)
{
    if (value == _hasPendingChanges)
        return;
    _hasPendingChanges = value;
    Q_EMIT hasPendingChangesChanged();
}

// Signals even when the value stays the same, unlike the setters that compare first.
void GovernanceLabelsListModel::setBusy(bool value)
{
    _busy = value;
    Q_EMIT busyChanged();
}

void GovernanceLabelsListModel::toggleLabel(int row)
{
    if (row < 0 || row >= _labels.size()) {
        qCWarning(lcGovernanceLabelsListModel)
                << "impossible to toggle the selected state of a label with invalid index" << row;
        return;
    }
    // assigned is left untouched, since reset() and apply() measure the change against it.
    _labels[row].selected = !_labels[row].selected;
    Q_EMIT dataChanged(index(row), index(row), {int(LabelsListModelRoles::SelectedRole)});
    // Counted afresh over the rows because a toggle can also undo a change: ticking and unticking
    // the same label leaves nothing pending.
    setHasPendingChanges(anyPendingChange());
}

void GovernanceLabelsListModel::reset()
{
    for (int row = 0; row < _labels.size(); ++row) {
        Label &label = _labels[row];
        // Skips unchanged rows, so views are told just about those that really move back.
        if (label.selected == label.assigned)
            continue;
        label.selected = label.assigned;
        Q_EMIT dataChanged(index(row), index(row), {int(LabelsListModelRoles::SelectedRole)});
    }
    setHasPendingChanges(false);
}

void GovernanceLabelsListModel::apply()
{
    setBusy(true);
    // Holds labelsWereModified() back during the loop. With labels A and B changed, an A that
    // fails inside start() empties the pending set before B is added; without the flag the refresh
    // would go out too early.
    _applyInProgress = true;
    bool sent = false;
    // A copy: a request that cannot be sent answers at once, and the rows stay as they are
    // until the fresh list replaces them.
    const QList<Label> labels = _labels;
    for (const Label &label : labels) {
        if (label.selected == label.assigned)
            continue;
        // Entered before the request starts, so that an immediate answer finds the id to remove.
        _pendingLabelIds.insert(label.id);
        const QString id = label.id;
        // Takes id by reference because it runs within this pass of the loop. The handlers
        // connected inside outlive the pass and therefore copy it.
        const auto send = [this, &id](auto *request) {
            request->setAccount(_account);
            request->setLabelType(_labelType);
            request->setEntityId(_entityId);
            connect(request, &GovernanceNetworkJob::finished, this, [this, request, id] {
                _pendingLabelIds.remove(id);
                labelsWereModified();
                // Deletion is deferred because the request is still emitting its signal at this
                // point.
                request->deleteLater();
            });
            connect(request, &GovernanceNetworkJob::finishedWithError, this,
                    [this, request, id](int, const QString &message) {
                        // A failure also counts as an answer; otherwise one refused label would
                        // keep the model busy for good.
                        _pendingLabelIds.remove(id);
                        Q_EMIT displayError(message);
                        labelsWereModified();
                        request->deleteLater();
                    });
            // Comes last, since a request that answers at once would otherwise do so before its
            // handlers are connected.
            request->start(id);
        };
        sent = true;
        if (label.selected)
            send(new ApplyGovernanceLabel);
        else
            send(new DeleteGovernanceLabel);
    }
    _applyInProgress = false;
    // Covers the case where the answers all came during the loop and were held back. If some are
    // still due, the call returns early and the last answer finishes the work. With nothing sent
    // there is nothing to wait for, so busy is cleared directly.
    if (sent)
        labelsWereModified();
    else
        setBusy(false);
}

void GovernanceLabelsListModel::labelsWereModified()
{
    // Reached after each answer, but goes on just for the last: with three requests out, the first
    // two return here.
    if (_applyInProgress || !_pendingLabelIds.isEmpty())
        return;
    setHasPendingChanges(false);
    // Asks the server again instead of copying selected into assigned, so the rows show what was
    // really accepted, including after a partial failure.
    emitRefreshData();
    setBusy(false);
}

} // namespace HKV
