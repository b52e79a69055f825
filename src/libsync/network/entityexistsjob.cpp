/*
 * Sends a HEAD request and passes the finished reply on through exists, failed or not, without
 * judging it.
 */
#include "entityexistsjob.h"

namespace HKV {

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{ }

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    Q_EMIT exists(reply());
    return true;
}

} // namespace HKV
