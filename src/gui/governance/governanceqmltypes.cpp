#include "governanceqmltypes.h"

#include "governancelabeljobs.h"
#include "governancelabelslistmodel.h"

#include <QQmlEngine>

namespace HKV {

void registerGovernanceQmlTypes()
{
    const char uri[] = "brackwind.desktopclient";
    const QString reason = QStringLiteral("base abstract type for governance labels");
    qmlRegisterType<GetGovernanceLabels>(uri, 1, 0, "GetGovernanceLabels");
    qmlRegisterType<GetAvailableGovernanceLabels>(uri, 1, 0, "GetAvailableGovernanceLabels");
    qmlRegisterType<ApplyGovernanceLabel>(uri, 1, 0, "ApplyGovernanceLabel");
    qmlRegisterType<DeleteGovernanceLabel>(uri, 1, 0, "DeleteGovernanceLabel");
    qmlRegisterType<GovernanceLabelsListModel>(uri, 1, 0, "GovernanceLabelsListModel");
    qmlRegisterUncreatableType<GovernanceNetworkJob>(uri, 1, 0, "GovernanceNetworkJob", reason);
    qmlRegisterUncreatableType<TypedGovernanceNetworkJob>(uri, 1, 0, "TypedGovernanceNetworkJob", reason);
    qmlRegisterUncreatableType<TypedWithLabelIdGovernanceNetworkJob>(uri, 1, 0, "TypedWithLabelIdGovernanceNetworkJob",
                                                                     reason);
}

} // namespace HKV
