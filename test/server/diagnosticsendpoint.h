#pragma once

#include "serverexchange.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

namespace HKV::TestServer {

// The client status report ("ocs/v2.php/apps/security_guard/diagnostics"): records every
// report it receives and answers as a test sets it, also the way a proxy in front of the
// server might (a page of HTML or an empty body, both with 200).
struct DiagnosticsEndpoint
{
    enum class Answer { Ocs, Html, Empty };

    struct Report
    {
        QString user;
        QByteArray contentType;
        QByteArray body;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };

    Answer answer = Answer::Ocs;
    int httpStatus = 200; // of an OCS answer
    int ocsStatus = 200; // in its meta block
    QList<Report> reports;

    ServerResponse handle(const ServerRequest &request, const QString &user);
};

} // namespace HKV::TestServer
