#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace HKV {

// Downloads the raw bytes of an icon that the server names by an absolute URL, which may lie on
// any host. The request goes out from the constructor; the job reports once and deletes itself.
// Like every job it follows redirects itself, so the account's credentials and cookies never
// travel to another origin, and it refuses schemes other than http and https (no local files).
class PARVELLSYNC_EXPORT IconJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    IconJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

protected:
    bool finished() override;
};

} // namespace HKV
