/*
 * Loads icons for QML asynchronously from resources, the system's file icons or an account's
 * server. requestImageResponse() creates an AsyncImageResponse, which splits the id into
 * alternatives and a colour and hands them to a TrayImageTask. The task walks the list with
 * processNextImage(), and processNetworkReply() calls it again when an answer is empty or its SVG
 * is refused. The result, which may be a null image, comes back through the callback given to
 * start(), and finished() then lets QML fetch the texture.
 */
#include "trayimageprovider.h"

#include "accountmanager.h"
#include "guiimagetask.h"
#include "httpcredentials.h"
#include "iconutils.h"
#include "serverxml.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>

namespace HKV {

namespace {

Q_LOGGING_CATEGORY(lcTrayImage, "brackwind.gui.activity", QtInfoMsg)

// Images are decoration; a larger answer is no icon.
constexpr qint64 maxImageSize = 8 * 1024 * 1024;

// The alternatives of one request, tried in order on the GUI thread.
class TrayImageTask : public GuiImageTask
{
public:
    TrayImageTask(const QStringList &imagePaths, const QSize &requestedSize, const QColor &svgColor)
        : imagePaths(imagePaths)
        , requestedSize(requestedSize)
        , svgColor(svgColor)
    { }

protected:
    void run() override { processNextImage(); }

private:
    void processNextImage();
    void processNetworkReply(QNetworkReply *reply);
    QImage renderSvg(QSvgRenderer &renderer) const;

    QStringList imagePaths;
    QSize requestedSize;
    QColor svgColor;
    QFileIconProvider fileIconProvider;
    // Position of the next alternative to try; it is kept across the asynchronous replies.
    int index = 0;
};

void TrayImageTask::processNextImage()
{
    // With no alternative left the task must still finish, or the QML image would stay in its
    // loading state.
    if (index < 0 || index >= imagePaths.size()) {
        finish({});
        return;
    }
    const QString alternative = imagePaths.at(index);
    if (alternative.startsWith(QLatin1String(":/client"))) {
        finish(QIcon(alternative).pixmap(requestedSize, QIcon::Normal, QIcon::Off).toImage());
        return;
    }
    if (alternative.startsWith(QLatin1String(":/fileicon"))) {
        // The prefix ":/fileicon" is 10 characters long, so ":/fileicon/home/a.txt" leaves
        // "/home/a.txt".
        const QIcon icon = fileIconProvider.icon(QFileInfo(alternative.mid(10)));
        finish(icon.pixmap(requestedSize, QIcon::Normal, QIcon::Off).toImage());
        return;
    }

    // What is checked is what is sent: dot segments are resolved first.
    const QUrl url = QUrl(alternative, QUrl::TolerantMode).adjusted(QUrl::NormalizePathSegments);
    AccountPtr account;
    const auto states = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : states) {
        if (state && state->account() && TrayImage::isOnAccountServer(url, *state->account())) {
            account = state->account();
            break;
        }
    }
    if (!account || !url.isValid() || url.scheme().isEmpty() || !account->networkAccessManager()) {
        qCDebug(lcTrayImage) << "No account serves the image" << url.toString(QUrl::RemoveUserInfo);
        finish({});
        return;
    }

    // Advanced before the request goes out, so that a call from the reply handler takes the
    // following alternative instead of fetching this one again.
    ++index;
    const QSharedPointer<QNetworkAccessManager> manager = account->sharedNetworkAccessManager();
    QNetworkReply *reply = account->sendRawRequest("GET", url);
    if (!reply) {
        finish({});
        return;
    }
    // Stops an oversized answer while it is still arriving. abort() makes the reply finish with
    // OperationCanceledError, which processNetworkReply() turns into a null image.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxImageSize)
            reply->abort();
    });
    // The lambda holds a reference to the shared manager while the request runs, because a network
    // manager takes its replies with it when it is destroyed. The reply is released with
    // deleteLater() since this runs inside its own signal.
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager] {
        processNetworkReply(reply);
        reply->deleteLater();
    });
}

void TrayImageTask::processNetworkReply(QNetworkReply *reply)
{
    if (!reply) {
        finish({});
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->bytesAvailable() > maxImageSize) {
        finish({});
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty() || body == "[]") {
        processNextImage();
        return;
    }

    // The type is judged from the bytes, not from the URL or the reply's headers.
    const QMimeType mime = QMimeDatabase().mimeTypeForData(body);
    if (!mime.isValid() || !mime.inherits(QStringLiteral("image/svg+xml"))) {
        QImage image = QImage::fromData(body);
        if (!image.isNull() && requestedSize.isValid())
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        finish(image);
        return;
    }

    QSvgRenderer renderer;
    // The check has to come before load(), so that refused data does not reach the SVG parser.
    if (!ServerXml::isAcceptable(body, maxImageSize) || !renderer.load(body)) {
        processNextImage();
        return;
    }
    finish(renderSvg(renderer));
}

QImage TrayImageTask::renderSvg(QSvgRenderer &renderer) const
{
    QImage rendered(requestedSize, QImage::Format_ARGB32);
    rendered.fill(QColor(QStringLiteral("transparent")));
    QRectF target(QPointF(0, 0), QSizeF(requestedSize));
    const QSize defaultSize = renderer.defaultSize();
    if (defaultSize.isValid() && requestedSize.isValid()) {
        // Fits the drawing into the requested size and centres it: a 48x24 SVG in 32x32 scales to
        // 32x16 and is drawn at (0, 8).
        const QSize scaled = defaultSize.scaled(requestedSize, Qt::KeepAspectRatio);
        target = QRectF((requestedSize.width() - scaled.width()) / 2.0,
                        (requestedSize.height() - scaled.height()) / 2.0, scaled.width(), scaled.height());
    }
    {
        // The inner block ends the painter before the image is tinted or returned.
        QPainter painter(&rendered);
        renderer.render(&painter, target);
    }
    if (!svgColor.isValid())
        return rendered;

    return Ui::IconUtils::tinted(rendered, svgColor);
}

} // namespace

bool TrayImage::isOnAccountServer(const QUrl &url, const Account &account)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || !isAccountServer(&account, url))
        return false;
    // Without the trailing slash the base can be compared by whole segments: "/cloud" covers
    // "/cloud" and "/cloud/a.svg" but not "/cloudy/a.svg". The paths stay encoded, so a "%2F" is
    // not mistaken for a separator.
    const QString base
            = account.url().adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).path(QUrl::FullyEncoded);
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    return base.isEmpty() || base == QLatin1String("/") || path == base || path.startsWith(base + QLatin1Char('/'));
}

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace HKV

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
{
    QString remaining = id;
    QColor svgColor;
    // The last segment counts as a colour only if QColor can parse it: ":/client/a.svg/red" gives
    // red and ":/client/a.svg", while ":/client/a.svg" keeps its whole text and has no colour.
    const QStringList slashParts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!slashParts.isEmpty()) {
        const QColor color(slashParts.last());
        if (color.isValid()) {
            svgColor = color;
            remaining.remove(QLatin1Char('/') + slashParts.last());
        }
    }
    const QStringList imagePaths = remaining.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (id.isEmpty() || imagePaths.isEmpty()) {
        // QML connects to finished() once this constructor has returned.
        QMetaObject::invokeMethod(
                this, [this] { setImageAndEmitFinished({}); }, Qt::QueuedConnection);
        return;
    }
    auto *task = new HKV::TrayImageTask(imagePaths, requestedSize, svgColor);
    task->start(this, [this](const QImage &result) { setImageAndEmitFinished(result); });
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(image);
}

void AsyncImageResponse::setImageAndEmitFinished(const QImage &newImage)
{
    // Stored before the signal, because QML answers finished() by calling textureFactory().
    image = newImage;
    Q_EMIT finished();
}
