#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// A HEAD below the server URL; the receiver reads the status of the reply.
class PARVELLSYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

private:
    bool finished() override;
};

} // namespace HKV
