#pragma once

#include "abstractnetworkjob.h"

#include <QImage>
#include <QUrl>

namespace HKV {

// Downloads a user's avatar at a given size and hands it over decoded; a null image stands for
// every failure.
class PARVELLSYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    QUrl avatarUrl() const { return _avatarUrl; }

    // A square image of the input's width, clipped to the inscribed circle; null for null.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

Q_SIGNALS:
    void avatarPixmap(const QImage &image);

protected:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace HKV
