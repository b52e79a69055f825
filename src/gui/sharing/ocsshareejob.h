#pragma once

#include "ocsjob.h"

namespace HKV {

// The recipient search of the files-sharing app.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(AccountPtr account);

    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50,
                    bool lookup = false);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);
};

} // namespace HKV
