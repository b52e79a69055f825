/*
 * Asks for the server's navigation apps by way of OcsJob and passes a successful answer on
 * unchanged as appsJobFinished(), while a refused one is reported through the inherited
 * ocsError().
 */
#include "ocsnavigationappsjob.h"

namespace HKV {

OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::requestNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_EMIT appsJobFinished(reply, statusCode);
}

} // namespace HKV
