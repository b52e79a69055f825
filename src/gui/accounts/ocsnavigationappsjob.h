#pragma once

#include "ocsjob.h"

namespace HKV {

// The server's navigation menu: its apps with absolute links and icons.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(AccountPtr account);

    void requestNavigationApps();

public Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);
};

} // namespace HKV
