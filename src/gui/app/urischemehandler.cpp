/*
 * Turns a link of the program's own scheme into an action, in two stages. Parsing classifies the
 * link, checks a login server against the configured restriction and returns either a request or a
 * reason for refusal, without side effects for the user. Handling then acts on that result: it
 * notifies about a refusal, passes an open link to the local editing manager, or asks the user and
 * starts the account wizard. The restriction is checked before the question, so the user is never
 * asked about a server that is not allowed.
 */
#include "urischemehandler.h"

#include "application.h"
#include "configfile.h"
#include "editlocallymanager.h"
#include "guiutility.h"
#include "quenmarksetupwizard.h"
#include "systray.h"
#include "theme.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcUriSchemeHandler, "brackwind.gui.urischemehandler", QtInfoMsg)

namespace {

const auto schemeC = QStringLiteral("parvell");
const auto serverPrefixC = QStringLiteral("/server:");

bool isHttpUrl(const QUrl &url)
{
    // A host is required as well as the scheme, so a URL with a web scheme but no server in it is
    // refused. The scheme is compared in lower case, the form in which QUrl stores it after
    // parsing.
    return url.isValid() && !url.isRelative() && !url.host(QUrl::FullyDecoded).isEmpty()
            && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Only for comparing: the same server written another way compares equal.
QUrl normalised(const QUrl &url)
{
    // User name, query and fragment do not tell servers apart and are dropped, but a path is kept:
    // two installations below different paths on one host stay different.
    QUrl result = url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash | QUrl::RemoveUserInfo
                               | QUrl::RemoveQuery | QUrl::RemoveFragment);
    result.setScheme(result.scheme().toCaseFolded());
    result.setHost(result.host(QUrl::FullyDecoded).toCaseFolded(), QUrl::DecodedMode);
    // An explicit default port equals none. For example, "HTTPS" with host "Cloud", port 443 and
    // path "/" ends as https, cloud, no port and no path, the same as the short form.
    if ((result.scheme() == QLatin1String("http") && result.port() == 80)
        || (result.scheme() == QLatin1String("https") && result.port() == 443))
        result.setPort(-1);
    // StripTrailingSlash leaves a path that is only "/" in place, so it is emptied here to match a
    // URL written without one.
    if (result.path() == QLatin1String("/"))
        result.setPath(QString());
    return result;
}

QList<QUrl> allowedServers(const QString &text)
{
    QList<QUrl> servers;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // The setting holds either a JSON array of objects with a "url" member or one plain URL.
    // Entries that give no usable web URL are skipped.
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        for (const QJsonValue &entry : document.array()) {
            const QUrl url(entry.toObject().value(QLatin1String("url")).toString(), QUrl::TolerantMode);
            if (isHttpUrl(url))
                servers.append(url);
        }
        // A valid array is final even when no entry was usable. The list is then empty, and
        // isListed() matches nothing, so the restriction stays in force instead of being lifted.
        return servers;
    }
    if (const QUrl url(text, QUrl::TolerantMode); isHttpUrl(url))
        servers.append(url);
    return servers;
}

bool isListed(const QList<QUrl> &servers, const QUrl &server)
{
    const QUrl wanted = normalised(server);
    return std::any_of(servers.cbegin(), servers.cend(), [&](const QUrl &url) { return normalised(url) == wanted; });
}

bool isAllowedServer(const QUrl &server)
{
    const ConfigFile cfg;
    // A locked setting in the configuration comes first and the theme is not consulted. If its
    // text holds no usable URL, no server is accepted.
    if (cfg.isOverrideServerUrlLocked())
        return isListed(allowedServers(cfg.overrideServerUrl()), server);
    const Theme *theme = Theme::instance();
    // The theme restricts logins only when it both names a server and forces it; otherwise its URL
    // does not limit the choice here.
    if (theme->overrideServerUrl().isEmpty() || !theme->forceOverrideServerUrl())
        return true;
    return isListed(allowedServers(theme->overrideServerUrl()), server);
}

// Any web page can open a login link: the user decides, knowing the server and what becomes of
// an account set-up that is open now.
bool userAcceptsLogin(const QUrl &server)
{
    const QString name = server.host(QUrl::FullyDecoded);
    QString host = Utility::displayHost(server);
    // A name in another script may look like a known one; its ASCII form cannot.
    if (const QString ace = QString::fromLatin1(QUrl::toAce(name)); !ace.isEmpty() && ace != name)
        host += QStringLiteral(" (%1)").arg(ace);
    // QUrl reports -1 when the link names no port. An explicit one is shown, since another port
    // can mean another service on the same host.
    if (server.port() != -1)
        host += QLatin1Char(':') + QString::number(server.port());
    QString text = QCoreApplication::translate("UriSchemeHandler",
                                               "A link asks to log in to the server %1 and add an account for it.\n\n"
                                               "Only go on if you opened this link yourself and trust this server.")
                           .arg(host);
    if (server.scheme() == QLatin1String("http"))
        text += QLatin1String("\n\n")
                + QCoreApplication::translate("UriSchemeHandler", "The connection to this server is not encrypted.");
    if (QuenmarkSetupWizard::running())
        text += QLatin1String("\n\n")
                + QCoreApplication::translate("UriSchemeHandler",
                                              "The account set-up that is open now will be closed.");
    qCInfo(lcUriSchemeHandler) << "Asking whether to follow the login link to" << server.host();
    const auto answer = Utility::showMessageBox(
            QMessageBox::Question, QCoreApplication::translate("UriSchemeHandler", "Log in to %1?").arg(host), text,
            QMessageBox::Yes | QMessageBox::No);
    // Only Yes accepts; closing the box counts as declining.
    return answer == QMessageBox::Yes;
}

} // namespace

UriSchemeHandler::UriRequest UriSchemeHandler::parseUri(const QUrl &url)
{
    UriRequest request;
    request.url = url;
    // Works on the request by reference and returns a copy, so a refused request still carries the
    // original URL beside its reason.
    const auto refuse = [&request](const QString &reason) {
        request.action = Action::Invalid;
        request.errorMessage = reason;
        return request;
    };
    if (!url.isValid())
        return refuse(QStringLiteral("The supplied URL is invalid."));
    if (url.scheme() != schemeC)
        return refuse(QStringLiteral("The supplied URL does not use the supported scheme."));
    const QString action = url.host(QUrl::FullyDecoded).toCaseFolded();
    if (action == QLatin1String("open")) {
        request.action = Action::Open;
        return request;
    }
    if (action != QLatin1String("login"))
        return refuse(QStringLiteral("The supplied URL action is not supported."));
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(serverPrefixC))
        return refuse(QStringLiteral("The login URL must use the parvell://login/server:{server} path."));
    const QUrl server(path.mid(serverPrefixC.size()), QUrl::TolerantMode);
    if (!isHttpUrl(server))
        return refuse(QStringLiteral("The login URL contains an invalid server URL."));
    if (!isAllowedServer(server))
        return refuse(QStringLiteral("The login URL is not allowed by the configured server restriction."));
    request.action = Action::Login;
    request.serverUrl = server;
    return request;
}

bool UriSchemeHandler::handleUri(const QUrl &url)
{
    const UriRequest request = parseUri(url);
    switch (request.action) {
    case Action::Invalid:
        qCWarning(lcUriSchemeHandler) << "Could not handle URI scheme request:" << request.errorMessage;
        Systray::instance()->showMessage(QCoreApplication::translate("UriSchemeHandler", "Could not handle link"),
                                         request.errorMessage, QSystemTrayIcon::Warning);
        return false;
    case Action::Open:
        EditLocallyManager::instance()->handleRequest(request.url);
        return true;
    case Action::Login:
        // Declining returns false like a refused link does, but without a notification, as the
        // user made that choice.
        if (!userAcceptsLogin(request.serverUrl)) {
            qCInfo(lcUriSchemeHandler) << "The user declined the login link to" << request.serverUrl.host();
            return false;
        }
        // SLOT() names the slot as text, matched only at run time on the application object.
        // Renaming the slot there would break this connection without a compile error.
        QuenmarkSetupWizard::runWizardForLoginFlow(QCoreApplication::instance(), SLOT(slotquenmarkWizardDone(int)),
                                                   request.serverUrl);
        return true;
    }
    return false;
}

} // namespace HKV
