#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace HKV {

// "image://avatars/...": "fallbackWhite" and "fallbackBlack" (the default user icons),
// "user-id=<user>/local-account:<account display name>" (that user's avatar from the account's
// server) and an account id (the avatar of that tray user).
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;

private:
    void setImageAndEmitFinished(const QImage &image);

    QImage image;
};

} // namespace HKV
