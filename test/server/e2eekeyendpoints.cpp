/*
 * Serves the server's public key and each user's certificate and private key for end-to-end
 * encryption, and splits the paths of that interface for the folder endpoints as well. A path is
 * first matched against the advertised capabilities, then dispatched by endpoint name and verb.
 * Keys live in the user's record, where an empty value means none is stored. A path that belongs
 * to no key endpoint yields nothing, which leaves it to other handlers.
 */
#include "e2eekeyendpoints.h"

#include "ocsresponse.h"
#include "protocolhandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {

const QString prefix = QStringLiteral("apps/end_to_end_encryption/api/");

// With "users" it collects the certificates of the listed ids, otherwise just the caller's own.
ServerResponse publicKeys(ServerModel &model, const ServerModel::User &user, const ServerRequest &request, bool v1)
{
    const QUrlQuery query(request.url);
    QJsonObject keys;
    if (query.hasQueryItem(QStringLiteral("users"))) {
        const QJsonDocument ids
                = QJsonDocument::fromJson(query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8());
        if (!ids.isArray())
            return e2eeAnswer(v1, 400, QJsonArray(), QStringLiteral("users is no JSON array"));
        for (const QJsonValue &id : ids.array()) {
            const ServerModel::User *other = model.user(id.toString());
            // Unknown users and those without a certificate are left out silently. For ["a","b"]
            // with only "a" enrolled the answer is 200 with one key; 404 comes only when none is
            // left.
            if (other && !other->e2eeCertificate.isEmpty())
                keys.insert(other->id, QString::fromUtf8(other->e2eeCertificate));
        }
    } else if (!user.e2eeCertificate.isEmpty()) {
        keys.insert(user.id, QString::fromUtf8(user.e2eeCertificate));
    }
    if (keys.isEmpty())
        return e2eeAnswer(v1, 404, QJsonArray(), QStringLiteral("Could not find the public keys"));
    return e2eeAnswer(v1, 200, QJsonObject{{QStringLiteral("public-keys"), keys}});
}

// POST has the server's authority sign a request for this user, while PUT brings a finished
// certificate. Both end in the same field.
ServerResponse storePublicKey(ServerModel &model, ServerModel::User &user, const ServerRequest &request, bool v1)
{
    const bool sign = request.verb == "POST";
    const std::optional<QByteArray> field = formField(request.body, sign ? "csr" : "publicKey");
    if (!field)
        return e2eeAnswer(v1, 400, QJsonArray(), QStringLiteral("No key in the request"));
    // Holds for PUT too, so a certificate is replaced only by a DELETE followed by a new upload.
    // Testing it before the signing avoids issuing a certificate that would not be stored.
    if (!user.e2eeCertificate.isEmpty())
        return e2eeAnswer(v1, 409, QJsonArray(), QStringLiteral("A public key is already stored"));
    QString error;
    const QByteArray certificate = sign ? model.e2eeAuthority.sign(*field, user.id, &error) : *field;
    // An empty result means that signing failed, with the reason in error, or that PUT sent an
    // empty field. Only an uploaded certificate needs the format check.
    if (certificate.isEmpty() || (!sign && !KeyAuthority::isCertificate(certificate)))
        return e2eeAnswer(v1, 400, QJsonArray(), sign ? error : QStringLiteral("No certificate"));
    user.e2eeCertificate = certificate;
    return e2eeAnswer(v1, 200, QJsonObject{{QStringLiteral("public-key"), QString::fromUtf8(certificate)}});
}

// Handles GET, POST and PUT; the caller must filter out other verbs, which would be treated as a
// write here.
ServerResponse privateKey(ServerModel::User &user, const ServerRequest &request, bool v1)
{
    if (request.verb == "GET") {
        if (user.e2eePrivateKey.isEmpty())
            return e2eeAnswer(v1, 404, QJsonArray(), QStringLiteral("Could not find the private key"));
        return e2eeAnswer(v1, 200,
                          QJsonObject{{QStringLiteral("private-key"), QString::fromUtf8(user.e2eePrivateKey)}});
    }
    const std::optional<QByteArray> field = formField(request.body, "privateKey");
    if (!field || field->isEmpty())
        return e2eeAnswer(v1, 400, QJsonArray(), QStringLiteral("No key in the request"));
    // Only POST protects a stored key. PUT overwrites it, unlike the public key, where both verbs
    // are refused.
    if (request.verb == "POST" && !user.e2eePrivateKey.isEmpty())
        return e2eeAnswer(v1, 409, QJsonArray(), QStringLiteral("A private key is already stored"));
    // Kept byte for byte as sent, with no check of its format.
    user.e2eePrivateKey = *field;
    return e2eeAnswer(v1, 200, QJsonObject{{QStringLiteral("private-key"), QString::fromUtf8(*field)}});
}

// Takes the user's field by reference, so clearing it deletes the stored key. A second DELETE
// therefore answers 404.
ServerResponse remove(QByteArray &key, bool v1)
{
    if (key.isEmpty())
        return e2eeAnswer(v1, 404, QJsonArray(), QStringLiteral("No key stored"));
    key.clear();
    return e2eeAnswer(v1, 200);
}

} // namespace

// Yields nothing while the capability is off, so the whole interface looks absent. With it on, the
// prefix followed by "v2/lock/42" gives the endpoint "lock/42" and true.
std::optional<E2eeRoute> e2eeRoute(const ServerModel &model, const QString &ocsPath)
{
    if (!ocsPath.startsWith(prefix) || !model.capability(QStringLiteral("end-to-end-encryption/enabled")).toBool())
        return std::nullopt;
    const QString rest = ocsPath.mid(prefix.size());
    const bool atV2 = rest.startsWith(QLatin1String("v2/"));
    if (!atV2 && !rest.startsWith(QLatin1String("v1/")))
        return std::nullopt;
    // A server older than the second interface does not know its paths.
    if (atV2 && model.capability(QStringLiteral("end-to-end-encryption/api-version")).toString().toDouble() < 2.0)
        return std::nullopt;
    // Both version parts, "v1/" and "v2/", are three characters long.
    return E2eeRoute{rest.mid(3), atV2};
}

std::optional<ServerResponse> e2eeKeyEndpoint(ServerModel &model, ServerModel::User &user, const ServerRequest &request,
                                              const QString &ocsPath, bool v1)
{
    const std::optional<E2eeRoute> route = e2eeRoute(model, ocsPath);
    if (!route)
        return std::nullopt;
    const QString &endpoint = route->endpoint;
    const QByteArray &verb = request.verb;

    // Other verbs on this endpoint fall through to the 405 further down.
    if (endpoint == QLatin1String("server-key") && verb == "GET") {
        const QByteArray key = model.e2eeAuthority.publicKeyPem();
        if (key.isEmpty())
            return e2eeAnswer(v1, 500, QJsonArray(), QStringLiteral("No server key"));
        return e2eeAnswer(v1, 200, QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(key)}});
    }
    if (endpoint == QLatin1String("public-key")) {
        if (verb == "GET")
            return publicKeys(model, user, request, v1);
        if (verb == "POST" || verb == "PUT")
            return storePublicKey(model, user, request, v1);
        if (verb == "DELETE")
            return remove(user.e2eeCertificate, v1);
    }
    if (endpoint == QLatin1String("private-key")) {
        if (verb == "GET" || verb == "POST" || verb == "PUT")
            return privateKey(user, request, v1);
        if (verb == "DELETE")
            return remove(user.e2eePrivateKey, v1);
    }
    // Reached by a known endpoint with a verb not handled above. Any other path, such as
    // "lock/42", goes back as nothing so that e2eeFolderEndpoint() can take it.
    if (endpoint == QLatin1String("server-key") || endpoint == QLatin1String("public-key")
        || endpoint == QLatin1String("private-key"))
        return e2eeAnswer(v1, 405, QJsonArray(), QStringLiteral("Method not allowed"));
    return std::nullopt;
}

} // namespace HKV::TestServer
