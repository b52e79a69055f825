#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace HKV {

// "image://tray-image-provider/<alternative>[;<alternative>...][/<colour>]": the first
// alternative that gives an image, each a resource icon (":/client..."), the file-type icon of a
// path (":/fileicon<path>") or an image on an account's server (an absolute URL below the
// account's URL). SVGs from the server are recoloured when a colour is given.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

class Account;

namespace TrayImage {
// True when url lies on the account's server: its origin, no user info, and a path at or below
// the account's path, compared by whole segments.
bool isOnAccountServer(const QUrl &url, const Account &account);
} // namespace TrayImage

} // namespace HKV

class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;

private:
    void setImageAndEmitFinished(const QImage &image);

    QImage image;
};
