/*
 * Simulates a browser-based login in which a client starts a flow, a person grants it on a web
 * page and the client polls for the resulting app password. The state lives in the model's
 * LoginFlowEndpoint: starting adds a flow, granting fills in its user and password, and the first
 * successful poll removes it. A grant can come from the HTML form or from a direct call to
 * grant(), and both end in the same method.
 */
#include "loginflowendpoints.h"

#include "ocsresponse.h"
#include "servermodel.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {

const QString flowPrefix = QStringLiteral("/index.php/login/v2");

QString randomToken(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The alphabet has 26 + 26 + 10 = 62 characters, and bounded(62) yields 0 to 61, so the
    // terminating null is never picked.
    QString token;
    for (int i = 0; i < length; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    return token;
}

// The server's own address as the client reached it, base path included.
QString serverBase(const ServerModel &model, const ServerRequest &request)
{
    QUrl url = request.url;
    url.setPath(model.basePath);
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toString(QUrl::FullyEncoded);
}

ServerResponse htmlPage(const QByteArray &body, int status = 200)
{
    ServerResponse response;
    response.status = status;
    response.setBody("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Parvell Test Server</title></head>"
                     "<body>" + body
                             + "</body></html>\n",
                     "text/html; charset=utf-8");
    return response;
}

ServerResponse notFound()
{
    ServerResponse response;
    response.status = 404;
    return response;
}

// The flows are keyed by poll token, so finding one by login token takes a walk through them. The
// pointer leads into the container and must not be kept across an insertion or removal.
LoginFlowEndpoint::Flow *flowByLoginToken(LoginFlowEndpoint &endpoint, const QString &loginToken)
{
    for (auto &flow : endpoint.flows) {
        if (flow.loginToken == loginToken)
            return &flow;
    }
    return nullptr;
}

} // namespace

bool LoginFlowEndpoint::grant(ServerModel &model, const QString &loginToken, const QString &user)
{
    Flow *flow = flowByLoginToken(*this, loginToken);
    ServerModel::User *account = model.user(user);
    // Both lookups come before any change, so a failed grant leaves flow and account as they were.
    if (!flow || !account)
        return false;
    flow->grantedUser = user;
    flow->appPassword = randomToken(72);
    account->appPasswords.append(flow->appPassword);
    return true;
}

std::optional<ServerResponse> loginFlowEndpoint(ServerModel &model, const ServerRequest &request, const QString &path)
{
    // The slash keeps a path such as "/index.php/login/v2x" from matching, while the bare prefix,
    // which starts a flow, still does.
    if (path != flowPrefix && !path.startsWith(flowPrefix + QLatin1Char('/')))
        return std::nullopt;
    LoginFlowEndpoint &endpoint = model.loginFlow;
    const QString rest = path.mid(flowPrefix.size());

    if (rest.isEmpty() && request.verb == "POST") {
        ++endpoint.startCount;
        // The two tokens keep the roles apart: the login token appears in the link opened in the
        // browser, the poll token goes only to the client that started the flow.
        LoginFlowEndpoint::Flow flow{randomToken(64), randomToken(32), {}, {}};
        endpoint.flows.insert(flow.pollToken, flow);
        const QString base = serverBase(model, request);
        return jsonResponse(QJsonDocument(QJsonObject{
                {QStringLiteral("poll"),
                 QJsonObject{{QStringLiteral("token"), flow.pollToken},
                             {QStringLiteral("endpoint"), QString(base + flowPrefix + QStringLiteral("/poll"))}}},
                {QStringLiteral("login"), QString(base + flowPrefix + QStringLiteral("/flow/") + flow.loginToken)}}));
    }

    if (rest == QLatin1String("/poll") && request.verb == "POST") {
        ++endpoint.pollCount;
        // Issued tokens consist of letters and digits, so they need no percent-decoding.
        const QString token = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("token"));
        const auto flow = endpoint.flows.constFind(token);
        // An unknown token and a flow not yet granted look the same to the client, which keeps
        // polling on 404.
        if (flow == endpoint.flows.cend() || flow->grantedUser.isEmpty())
            return notFound();
        // Built before the removal below, because flow points at the entry that is removed.
        const QJsonObject answer{
                {QStringLiteral("server"),
                 endpoint.serverUrlOverride.isEmpty() ? serverBase(model, request) : endpoint.serverUrlOverride},
                {QStringLiteral("loginName"), flow->grantedUser},
                {QStringLiteral("appPassword"), flow->appPassword}};
        // A granted flow answers once.
        endpoint.flows.remove(token);
        return jsonResponse(QJsonDocument(answer));
    }

    if (rest.startsWith(QLatin1String("/flow/")) && request.verb == "GET") {
        // Skips the six characters of "/flow/".
        const QString loginToken = rest.mid(6);
        if (!flowByLoginToken(endpoint, loginToken))
            return htmlPage("<p>This login link is not valid.</p>", 404);
        const QString prefill = request.url.query().isEmpty()
                ? QString()
                : QUrlQuery(request.url).queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        // The name comes from the link's query and lands inside a quoted attribute, where a bare
        // quote would end the value early.
        QString escapedPrefill = prefill.toHtmlEscaped();
        return htmlPage("<h1>Log in</h1>\n<form id=\"login\" method=\"post\" action=\""
                        + (model.basePath + flowPrefix + QStringLiteral("/grant")).toUtf8()
                        + "\">\n<input type=\"hidden\" name=\"stateToken\" value=\"" + loginToken.toUtf8()
                        + "\">\n<input id=\"user\" name=\"user\" value=\"" + escapedPrefill.toUtf8()
                        + "\">\n<input id=\"password\" name=\"password\" type=\"password\">\n"
                          "<button id=\"grant\" type=\"submit\">Grant access</button>\n</form>\n");
    }

    if (rest == QLatin1String("/grant") && request.verb == "POST") {
        // Forms send a space as "+", which QUrlQuery leaves alone. Replacing it before the
        // percent-decoding keeps a real plus intact: "a+b%2Bc" becomes "a b+c".
        const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        const QString loginToken = form.queryItemValue(QStringLiteral("stateToken"), QUrl::FullyDecoded);
        const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        const ServerModel::User *account = model.user(user);
        // Account and flow are both checked here, so the grant() that follows finds them and its
        // result need not be tested.
        if (!account || account->password != password || !flowByLoginToken(endpoint, loginToken))
            return htmlPage("<p id=\"result\">Wrong user name or password.</p>", 403);
        endpoint.grant(model, loginToken, user);
        return htmlPage("<p id=\"result\">Account connected.</p>");
    }
    // A path under the prefix with no matching step or verb, such as GET on "/poll", ends here
    // with a 404 instead of nullopt.
    return notFound();
}

} // namespace HKV::TestServer
