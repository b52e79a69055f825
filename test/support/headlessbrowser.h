#pragma once

#include "scratchdir.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QWebSocket>

namespace ParvellTest {

// Chromium without a window, driven over its DevTools protocol: the browser of the login-flow
// tests. It runs in a process group of its own with a scratch profile; the group ends with it.
class HeadlessBrowser
{
public:
    // Bounds of the waits for chromium, generous: it starts and answers slowly on a loaded machine.
    static constexpr int stepTimeoutMs = 30000;
    static constexpr int pageTimeoutMs = 60000;

    HeadlessBrowser() = default;
    ~HeadlessBrowser();
    Q_DISABLE_COPY_MOVE(HeadlessBrowser)

    // Empty when chromium is not installed.
    static QString executable();

    bool open(const QUrl &url);
    // Connects to the DevTools of the page chromium shows for the URL (matched by path).
    bool connectToPage(const QUrl &pageUrl);
    // The value of a JavaScript expression in the page.
    QJsonValue evaluate(const QString &expression);

    // Fills the test server's login form with the user and password and sends it, once the
    // page has loaded; false when the page did not show the form in time.
    bool submitLoginForm(const QString &user, const QString &password);
    // Whether the page says the login was granted, waiting for it as long as a page may take.
    bool waitForGrantPage();

private:
    QUrl devToolsUrl();
    QString pageSocketUrl(const QUrl &list, const QUrl &pageUrl);

    ScratchDir _profile;
    QProcess _process;
    QByteArray _stderr;
    QNetworkAccessManager _nam;
    QWebSocket _socket;
    QList<QJsonDocument> _messages;
    int _lastId = 0;
};

} // namespace ParvellTest
