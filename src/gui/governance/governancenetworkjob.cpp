#include "governancenetworkjob.h"

#include "ocsgovernancejob.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcGovernanceNetwork, "brackwind.gui.governance.network", QtInfoMsg)

std::optional<qint64> Governance::numericEntityId(const QString &entityId)
{
    qsizetype digits = 0;
    while (digits < entityId.size() && entityId.at(digits) >= QLatin1Char('0')
           && entityId.at(digits) <= QLatin1Char('9'))
        ++digits;
    bool ok = false;
    const qint64 id = QStringView(entityId).left(digits).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

GovernanceNetworkJob::GovernanceNetworkJob(QObject *parent)
    : QObject(parent)
{ }

GovernanceNetworkJob::~GovernanceNetworkJob() = default;

void GovernanceNetworkJob::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
}

void GovernanceNetworkJob::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (apiVersion == _apiVersion)
        return;
    _apiVersion = apiVersion;
    Q_EMIT apiVersionChanged();
}

void GovernanceNetworkJob::setEntityType(Governance::EntityType entityType)
{
    if (entityType == _entityType)
        return;
    _entityType = entityType;
    Q_EMIT entityTypeChanged();
}

void GovernanceNetworkJob::setCustomEntityType(const QString &customEntityType)
{
    if (customEntityType == _customEntityType)
        return;
    _customEntityType = customEntityType;
    Q_EMIT customEntityTypeChanged();
}

void GovernanceNetworkJob::setEntityId(const QString &entityId)
{
    if (entityId == _entityId)
        return;
    _entityId = entityId;
    Q_EMIT entityIdChanged();
}

void GovernanceNetworkJob::componentComplete()
{
    if (isReady())
        start();
}

bool GovernanceNetworkJob::isReady() const
{
    // Only files can be sent.
    return _account && _apiVersion != Governance::ApiVersion::InvalidApiVersion
            && _entityType == Governance::EntityType::Files && !_entityId.isEmpty();
}

void GovernanceNetworkJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_UNUSED(statusCode)
    Q_EMIT finished(reply);
}

void GovernanceNetworkJob::startRequest(const QByteArray &verb)
{
    if (!isReady()) {
        Q_EMIT finishedWithError(500, QString());
        return;
    }
    auto *request = new OcsGovernanceJob(_account);
    _currentRequest = request;
    connect(request, &OcsGovernanceJob::jobFinished, this, &GovernanceNetworkJob::jobDone);
    connect(request, &OcsGovernanceJob::ocsError, this, &GovernanceNetworkJob::finishedWithError);
    request->setPath(requestPath());
    request->setVerb(verb);
    qCDebug(lcGovernanceNetwork) << "Sending" << verb << request->path();
    request->start();
    Q_EMIT started();
}

QString GovernanceNetworkJob::entityPath() const
{
    const QString version
            = _apiVersion == Governance::ApiVersion::Version_1 ? QStringLiteral("v1") : QStringLiteral("invalid");
    QString entityType;
    switch (_entityType) {
    case Governance::EntityType::Files:
        entityType = QStringLiteral("FILES");
        break;
    case Governance::EntityType::Mails:
        entityType = QStringLiteral("MAILS");
        break;
    case Governance::EntityType::Custom:
        entityType = _customEntityType;
        break;
    }
    // Reading only a fixed number of characters would cut longer ids short and name another
    // file, whose labels would then be read and changed.
    const std::optional<qint64> id = Governance::numericEntityId(_entityId);
    const QString entity = id ? QString::number(*id) : QStringLiteral("-1");
    return QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3").arg(version, entityType, entity);
}

void TypedGovernanceNetworkJob::setLabelType(Governance::LabelType labelType)
{
    if (labelType == _labelType)
        return;
    _labelType = labelType;
    Q_EMIT labelTypeChanged();
}

bool TypedGovernanceNetworkJob::isReady() const
{
    return GovernanceNetworkJob::isReady() && _labelType != Governance::LabelType::InvalidLabelType;
}

QString TypedGovernanceNetworkJob::labelTypePath(Capitalization capitalization) const
{
    QString name;
    switch (_labelType) {
    case Governance::LabelType::Sensitivity:
        name = QStringLiteral("sensitivity");
        break;
    case Governance::LabelType::Retention:
        name = QStringLiteral("retention");
        break;
    case Governance::LabelType::LegalHold:
        name = QStringLiteral("hold");
        break;
    case Governance::LabelType::InvalidLabelType:
        return QStringLiteral("invalid");
    }
    return capitalization == Capitalization::UpCase ? name.toUpper() : name;
}

void TypedWithLabelIdGovernanceNetworkJob::setLabelId(const QString &labelId)
{
    if (labelId == _labelId)
        return;
    _labelId = labelId;
    Q_EMIT labelIdChanged();
}

bool TypedWithLabelIdGovernanceNetworkJob::isReady() const
{
    // The id comes from the server and becomes a segment of the path: one that would name
    // another path (a separator, a dot segment) is not sent.
    const bool oneSegment
            = !_labelId.contains(QLatin1Char('/')) && _labelId != QLatin1String(".") && _labelId != QLatin1String("..");
    return TypedGovernanceNetworkJob::isReady() && !_labelId.isEmpty() && oneSegment;
}

QString TypedWithLabelIdGovernanceNetworkJob::labelPath() const
{
    return entityPath() + QLatin1Char('/') + labelTypePath(Capitalization::UpCase) + QLatin1Char('/') + labelId();
}

} // namespace HKV
