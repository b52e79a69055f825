#pragma once

#include "abstractnetworkjob.h"
#include "httperror.h"

#include <QDateTime>

namespace HKV {

// Asks for the ETag of one item with a PROPFIND of depth 0.
class PARVELLSYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Whether the server answered for the item but named no ETag, as some servers do for
    // folders: the item is there, whether it changed is not known. The result is an error all
    // the same.
    bool isWithoutEtag() const { return _withoutEtag; }

Q_SIGNALS:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const HKV::HttpResult<QByteArray> &etag);

private:
    bool finished() override;

    bool _withoutEtag = false;
};

} // namespace HKV
