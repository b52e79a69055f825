/*
 * Answers QML's requests for avatar images. An ImageResponse reads the id to choose between a
 * bundled fallback icon, a user's avatar fetched from the server and the avatar held by a local
 * account. Fallbacks are drawn right in the constructor, while the other two run as a GuiImageTask
 * on the GUI thread. The routes meet in setImageAndEmitFinished(), with a null image when there is
 * nothing to show.
 */
#include "imageprovider.h"

#include "accountmanager.h"
#include "avatarjob.h"
#include "guiimagetask.h"
#include "pathsegment.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace HKV {

namespace {

Q_LOGGING_CATEGORY(lcAvatarResponse, "brackwind.gui.activity", QtInfoMsg)

QImage renderFallback(const QString &path)
{
    // Drawn at 128x128 whatever size QML asked for.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer renderer(path);
    renderer.render(&painter);
    return image;
}

// A user's avatar from the server, through the account of that display name.
class ServerAvatarTask : public GuiImageTask
{
public:
    ServerAvatarTask(const QString &userId, const QString &accountName, int size)
        : _userId(userId)
        , _accountName(accountName)
        , _size(size)
    { }

protected:
    void run() override
    {
        // Looked up here and not in the constructor, which runs on QML's loading thread, while
        // accounts belong to the GUI thread.
        const AccountStatePtr state = AccountManager::instance()->account(_accountName);
        const AccountPtr account = state ? state->account() : AccountPtr();
        if (!account || !account->networkAccessManager()) {
            qCWarning(lcAvatarResponse) << "Invalid account:" << _accountName;
            finish({});
            return;
        }
        // The task outlives run(): it waits for the job's avatar, and finish() then schedules its
        // deletion.
        auto *job = new AvatarJob(account, _userId, _size);
        connect(job, &AvatarJob::avatarPixmap, this,
                [this](const QImage &avatar) { finish(AvatarJob::makeCircularAvatar(avatar)); });
        job->start();
    }

private:
    QString _userId;
    QString _accountName;
    int _size;
};

// The avatar a tray user shows, found by its account id. The tray users mirror the account
// manager's list one to one, so the account itself is looked up here.
class AccountAvatarTask : public GuiImageTask
{
public:
    explicit AccountAvatarTask(int accountId)
        : _accountId(QString::number(accountId))
    { }

protected:
    void run() override
    {
        const AccountStatePtr state = AccountManager::instance()->accountFromId(_accountId);
        if (state && state->account()) {
            finish(AvatarJob::makeCircularAvatar(state->account()->avatar()));
            return;
        }
        finish({});
    }

private:
    QString _accountId;
};

} // namespace

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The QML engine takes ownership of the response.
    return new HKV::ImageResponse(id, requestedSize);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    GuiImageTask *task = nullptr;
    if (id == QLatin1String("fallbackWhite")) {
        image = renderFallback(QStringLiteral(":/client/theme/white/user.svg"));
    } else if (id == QLatin1String("fallbackBlack")) {
        image = renderFallback(QStringLiteral(":/client/theme/black/user.svg"));
    } else if (id.startsWith(QLatin1String("user-id="))) {
        // For "user-id=u1/local-account:work" the text after "=" splits into the user id "u1" and
        // the account name "work".
        const QString rest = id.split(QLatin1Char('=')).last();
        const QStringList parts = rest.split(QStringLiteral("/local-account:"));
        const QString userId = parts.first();
        // The user id becomes one segment of the avatar's path on the server.
        if (!encodedPathSegment(userId).isEmpty()) {
            // A request without a positive width gets 64 pixels.
            const int size = requestedSize.width() >= 1 ? requestedSize.width() : 64;
            task = new ServerAvatarTask(userId, parts.last(), size);
        }
    } else {
        task = new AccountAvatarTask(id.toInt());
    }

    // Without a task, image holds a drawn fallback, or is still null because the user id was no
    // usable path segment.
    if (task) {
        task->start(this, [this](const QImage &avatar) { setImageAndEmitFinished(avatar); });
    } else {
        // QML connects to finished() once this constructor has returned.
        QMetaObject::invokeMethod(
                this, [this] { setImageAndEmitFinished(image); }, Qt::QueuedConnection);
    }
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(image);
}

void ImageResponse::setImageAndEmitFinished(const QImage &newImage)
{
    // Stored before the signal, because the engine calls textureFactory() for the result once
    // finished() is out.
    image = newImage;
    Q_EMIT finished();
}

} // namespace HKV
