/*
 * Serves avatars, named icons and file-type icons from byte arrays held in the server model. Each
 * endpoint cuts the base path off the request, compares the remaining segments with its own route
 * and returns nullopt when they differ, so a caller can try another endpoint. Once the route fits,
 * the endpoint answers for good, with the image, a 404 or a 405.
 */
#include "imageendpoints.h"

namespace HKV::TestServer {

namespace {
// The path's segments below the base path, each decoded on its own.
QStringList segmentsBelowBase(const ServerModel &model, const ServerRequest &request)
{
    // A base path of "/cloud/files" splits into two segments, so two are skipped; an empty one
    // splits into none and the whole path stays.
    return request.pathSegments().mid(model.basePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}
} // namespace

std::optional<ServerResponse> avatarEndpoint(ServerModel &model, const ServerRequest &request)
{
    const QStringList segments = segmentsBelowBase(model, request);
    QString size;
    if (segments.size() == 4 && segments[0] == QLatin1String("index.php") && segments[1] == QLatin1String("avatar")) {
        size = segments[3];
    } else if (segments.size() == 5 && segments[0] == QLatin1String("remote.php") && segments[1] == QLatin1String("dav")
               && segments[2] == QLatin1String("avatars") && segments[4].endsWith(QLatin1String(".png"))) {
        // Drops the four characters of ".png", so "64.png" leaves "64" for the number check.
        size = segments[4].chopped(4);
    } else {
        return std::nullopt;
    }

    ServerResponse response;
    bool sizeIsNumber = false;
    size.toInt(&sizeIsNumber);
    // In both routes the user id stands just before the size: index 2 of 4, or index 3 of 5.
    const ServerModel::User *user = model.user(segments[segments.size() - 2]);
    // The verb is judged first, so a POST for an unknown user gets 405, not 404.
    if (request.verb != "GET") {
        response.status = 405;
    } else if (!sizeIsNumber || !user || user->avatar.isEmpty()) {
        response.status = 404;
    } else {
        response.setBody(user->avatar, "image/png");
    }
    return response;
}

namespace {
// A public image by name from one of the model's maps.
ServerResponse publicImage(const QMap<QString, QByteArray> &images, const ServerRequest &request, const QString &name)
{
    ServerResponse response;
    // May be the end iterator; it is dereferenced only in the last branch, after the comparison
    // with cend().
    const auto image = images.constFind(name);
    if (request.verb != "GET" && request.verb != "HEAD")
        response.status = 405;
    else if (image == images.cend())
        response.status = 404;
    else
        response.setBody(*image, name.endsWith(QLatin1String(".svg")) ? "image/svg+xml" : "image/png");
    return response;
}
} // namespace

std::optional<ServerResponse> iconEndpoint(ServerModel &model, const ServerRequest &request)
{
    const QStringList segments = segmentsBelowBase(model, request);
    if (segments.size() != 2 || segments[0] != QLatin1String("icons"))
        return std::nullopt;
    return publicImage(model.icons, request, segments[1]);
}

std::optional<ServerResponse> fileTypeIconEndpoint(ServerModel &model, const ServerRequest &request)
{
    static const QStringList route{QStringLiteral("index.php"), QStringLiteral("apps"), QStringLiteral("theming"),
                                   QStringLiteral("img"),       QStringLiteral("core"), QStringLiteral("filetypes")};
    const QStringList segments = segmentsBelowBase(model, request);
    // The route has six segments and the name must be exactly one more, so seven in all.
    if (segments.size() != route.size() + 1 || segments.mid(0, route.size()) != route)
        return std::nullopt;
    return publicImage(model.fileTypeIcons, request, segments.last());
}

} // namespace HKV::TestServer
