#pragma once

#include "serverexchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace HKV::TestServer {

// JSON answers as the server's OCS endpoints give them; endpoint groups share these.
ServerResponse jsonResponse(const QJsonDocument &doc, int status = 200);
// The OCS envelope: meta (status, statuscode, message) and data. Version 1 always answers
// HTTP 200 and carries the outcome in the status code only.
ServerResponse ocsResponse(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data, const QString &message = {});
// The same envelope in XML, as OCS answers a request that asks neither with the query item
// "format" = "json" nor with an Accept header for JSON.
ServerResponse ocsXmlResponse(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data,
                              const QString &message = {});
bool wantsOcsJson(const ServerRequest &request);
// An answer with the HTTP status, its OCS code derived from it (below "ocs/v1.php/" HTTP 200
// with the version's code); in JSON or, without json, the XML envelope.
ServerResponse ocsStatusAnswer(bool v1, int status, const QJsonValue &data = QJsonArray(), const QString &message = {},
                               bool json = true);
// A field of an application/x-www-form-urlencoded body, its value percent-decoded to bytes.
std::optional<QByteArray> formField(const QByteArray &body, const QByteArray &name);
// The field of a form body, or else the query item of that name: OCS reads both.
std::optional<QString> ocsParameter(const ServerRequest &request, const QByteArray &name);
// The quoted entity tag of a document; 304 without a body when "If-None-Match" names it.
QByteArray etagOf(const QByteArray &document);
std::optional<ServerResponse> notModified(const ServerRequest &request, const QByteArray &etag);

} // namespace HKV::TestServer
