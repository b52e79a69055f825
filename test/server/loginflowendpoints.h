#pragma once

#include "serverexchange.h"

#include <QMap>
#include <QString>

#include <optional>

namespace HKV::TestServer {

class ServerModel;

// Login flow version 2 ("/index.php/login/v2"), without authentication: a POST starts a flow
// and answers its login link and poll token; the login link serves an HTML page whose form
// posts the user's name and password to ".../grant"; polls answer 404 until the flow was
// granted, then once the server URL, the login name and a new app password.
struct LoginFlowEndpoint
{
    struct Flow
    {
        QString pollToken;
        QString loginToken;
        QString grantedUser; // empty until the form was submitted with valid credentials
        QString appPassword;
    };

    // Answer this URL as "server" in place of the one the request came in on (e.g. a plain
    // http address to an https client).
    QString serverUrlOverride;
    QMap<QString, Flow> flows; // by poll token
    int startCount = 0;
    int pollCount = 0;

    // Grants the flow with this login token as if its form had been sent; false when unknown.
    bool grant(ServerModel &model, const QString &loginToken, const QString &user);
};

// Nothing for any other path; path is the decoded path below the server's base path.
std::optional<ServerResponse> loginFlowEndpoint(ServerModel &model, const ServerRequest &request, const QString &path);

} // namespace HKV::TestServer
