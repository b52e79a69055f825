/*
 * Fetches one user's avatar from a URL fixed at construction. start() sends the request, and
 * finished() decodes the body and emits avatarPixmap also when there is no picture, so a receiver
 * need not watch for a separate error signal. Cropping to a circle is a static helper that the job
 * itself does not call.
 */
#include "avatarjob.h"

#include "account.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

namespace HKV {

Q_LOGGING_CATEGORY(lcAvatarJob, "brackwind.sync.networkjob.avatar", QtInfoMsg)

namespace {
// Far above any avatar; the body is read into memory whole.
constexpr qint64 maxAvatarSize = 8 * 1024 * 1024;
} // namespace

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setMaxReplySize(maxAvatarSize);
    // User "a/b" at size 128 gives "index.php/avatar/a%2Fb/128" below version 10 and
    // "remote.php/dav/avatars/a%2Fb/128.png" from 10.0.0 on.
    const QString pathTemplate = account->serverVersionInt() < Account::makeServerVersion(10, 0, 0)
            ? QStringLiteral("index.php/avatar/%1/%2")
            : QStringLiteral("remote.php/dav/avatars/%1/%2.png");
    // The user id is one segment whatever it holds; a "/" or "?" in it must not reshape the path.
    const QString encodedUser = QString::fromLatin1(QUrl::toPercentEncoding(userId));
    // Both values go into one arg() call: in a chained second call the "%2" of an encoded "%2F"
    // would be taken for the placeholder.
    _avatarUrl = makeAccountUrlFromEncodedPath(pathTemplate.arg(encodedUser, QString::number(size)));
}

void AvatarJob::start()
{
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull())
        return {};

    // The width sets both sides: a 64x100 image loses its lower 36 rows, a 64x40 one leaves 24
    // rows transparent.
    const int dim = baseAvatar.width();
    QImage avatar(dim, dim, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, and those outside the circle are never painted.
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);
    painter.drawImage(0, 0, baseAvatar);
    painter.end();
    return avatar;
}

bool AvatarJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage avatarImage;
    if (httpStatus == 200) {
        const QByteArray data = reply()->readAll();
        if (!data.isEmpty() && avatarImage.loadFromData(data))
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
    }
    Q_EMIT avatarPixmap(avatarImage);
    return true;
}

} // namespace HKV
