#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Sets or clears the server's encrypted flag of a folder.
class PARVELLSYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    explicit SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set,
                                     QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    // httpReturnCode is 0 when no HTTP reply came.
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

} // namespace HKV
