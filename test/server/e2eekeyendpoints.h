#pragma once

#include "ocsresponse.h"
#include "servermodel.h"

#include <QJsonArray>

#include <optional>

namespace HKV::TestServer {

// The end-to-end encryption key interface below "ocs/v1.php/" and "ocs/v2.php/", while the
// capability "end-to-end-encryption" is enabled: "apps/end_to_end_encryption/api/v1/" and, from
// api-version 2.0 on, ".../api/v2/", followed by
// - "public-key": GET the user's certificate, or with the query item "users" (a JSON array of
//   user ids) those of the listed users that have one; POST of the form field "csr" signs the
//   request with the server's key authority and keeps the certificate; PUT of "publicKey" keeps
//   a certificate as given; DELETE. A second key for the user is refused with 409.
// - "private-key": GET; POST of "privateKey" keeps the encrypted envelope byte for byte (409 when
//   one is kept), PUT replaces it; DELETE.
// - "server-key": GET the key authority's public key.
// Keys live in ServerModel::User; a missing one answers 404. Nothing for any other OCS path.
std::optional<ServerResponse> e2eeKeyEndpoint(ServerModel &model, ServerModel::User &user, const ServerRequest &request,
                                              const QString &ocsPath, bool v1);

// What the end-to-end encryption endpoints share.
struct E2eeRoute
{
    QString endpoint; // below ".../api/v1/" or ".../api/v2/"
    bool v2 = false; // the second interface's path
};
// The endpoint an OCS path names while the server offers encryption in that interface.
std::optional<E2eeRoute> e2eeRoute(const ServerModel &model, const QString &ocsPath);
// An answer with the HTTP status; below "ocs/v1.php/" HTTP 200 with the status as OCS code.
// Without json, the XML envelope.
inline ServerResponse e2eeAnswer(bool v1, int status, const QJsonValue &data = QJsonArray(),
                                 const QString &message = {}, bool json = true)
{
    return ocsStatusAnswer(v1, status, data, message, json);
}

} // namespace HKV::TestServer
