#pragma once

#include "simplefilejob.h"

namespace HKV {

// A DELETE with the OCS request header on the WebDAV URL of its path.
class PARVELLSYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void result(int httpCode);

protected:
    bool finished() override;
};

} // namespace HKV
