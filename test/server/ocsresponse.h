#pragma once

#include "serverexchange.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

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

} // namespace HKV::TestServer
