/*
 * Stores what a client PUTs along with its user and content type, then sends whichever kind of
 * answer a test has chosen.
 */
#include "diagnosticsendpoint.h"

#include "ocsresponse.h"

#include <QJsonArray>

namespace HKV::TestServer {

ServerResponse DiagnosticsEndpoint::handle(const ServerRequest &request, const QString &user)
{
    if (request.verb != "PUT")
        return ocsResponse(false, 405, 405, QJsonArray(), QStringLiteral("Method not allowed"));
    // Stored before the answer is picked, so a report is kept even when an error status goes back.
    reports.append({user, request.header("Content-Type"), request.body});
    ServerResponse r;
    switch (answer) {
    case Answer::Ocs:
        return ocsResponse(false, httpStatus, ocsStatus, QJsonArray());
    case Answer::Html:
        r.setBody("<!doctype html>\n<html><body><p>Welcome</p></body></html>\n", "text/html; charset=utf-8");
        break;
    case Answer::Empty:
        break;
    }
    return r;
}

} // namespace HKV::TestServer
