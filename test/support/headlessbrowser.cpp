/*
 * Starts chromium with a DevTools port it picks itself, attaches to one page over a WebSocket and
 * runs JavaScript there. The order is open(), connectToPage(), then evaluate() or the page helpers
 * built on it. connectToPage() takes the port from chromium's error output, asks that port over
 * HTTP for its list of pages and opens the socket of the matching one. From then on incoming
 * messages collect in _messages, where evaluate() finds its answer by id.
 */
#include "headlessbrowser.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace ParvellTest {

namespace {

// An expired deadline has 0 ms left and one without an end reports -1; both become 1, so that a
// wait gets a positive time.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

QNetworkReply *waitFor(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

} // namespace

HeadlessBrowser::~HeadlessBrowser()
{
    _socket.close();
    // The id is read while the process runs: processId() is 0 once it has ended, and kill() with 0
    // would signal the test's own group. Negated, it addresses the group that open() makes
    // chromium the leader of.
    if (_process.state() != QProcess::NotRunning) {
        // Chromium's helpers can outlive it for a moment and still write into the profile
        // that is removed next: the whole group ends.
        const pid_t group = pid_t(_process.processId());
        ::kill(-group, SIGTERM);
        if (!_process.waitForFinished(10000))
            _process.kill();
        ::kill(-group, SIGKILL);
        _process.waitForFinished(10000);
    }
}

QString HeadlessBrowser::executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool HeadlessBrowser::open(const QUrl &url)
{
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--no-default-browser-check"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--disable-extensions"),
                          // Its own key stays out of the test's keyring, whose entries tests count.
                          QStringLiteral("--password-store=basic"),
                          QStringLiteral("--user-data-dir=") + _profile.path(),
                          QStringLiteral("--remote-debugging-port=0")};
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0)
        arguments.append(QStringLiteral("--no-sandbox"));
    arguments.append(url.toString(QUrl::FullyEncoded));
    // Runs in the child before chromium is executed and makes it the leader of a new group, whose
    // id is then its process id. The destructor's group signals depend on this.
    _process.setChildProcessModifier([] { ::setpgid(0, 0); });
    _process.start(executable(), arguments);
    return _process.waitForStarted(10000);
}

bool HeadlessBrowser::connectToPage(const QUrl &pageUrl)
{
    QSignalSpy output(&_process, &QProcess::readyReadStandardError);
    const QDeadlineTimer started(stepTimeoutMs);
    QUrl browserUrl;
    while ((browserUrl = devToolsUrl()).isEmpty() && _process.state() == QProcess::Running && !started.hasExpired())
        output.wait(remainingMs(started));
    if (browserUrl.isEmpty()) {
        qWarning() << "chromium did not start its DevTools:" << _stderr;
        return false;
    }
    // The page appears in the list only once chromium has made it; there is no event to wait for.
    QUrl list(QStringLiteral("http://127.0.0.1/json/list"));
    list.setPort(browserUrl.port());
    const QDeadlineTimer listed(stepTimeoutMs);
    QString socketUrl;
    while ((socketUrl = pageSocketUrl(list, pageUrl)).isEmpty() && !listed.hasExpired())
        QTest::qWait(50);
    if (socketUrl.isEmpty()) {
        qWarning() << "chromium did not list the page" << pageUrl;
        return false;
    }
    // The spy and the message handler are in place before the socket opens, so neither the
    // connection nor a first message is missed.
    QSignalSpy connected(&_socket, &QWebSocket::connected);
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket,
                     [this](const QString &message) { _messages.append(QJsonDocument::fromJson(message.toUtf8())); });
    _socket.open(QUrl(socketUrl));
    return connected.wait(stepTimeoutMs);
}

QJsonValue HeadlessBrowser::evaluate(const QString &expression)
{
    // Ids start at 1 because toInt() below gives 0 for a message without an id, such as a DevTools
    // event; 0 must not match a call.
    const int id = ++_lastId;
    const QJsonObject call{{"id", id},
                           {"method", "Runtime.evaluate"},
                           {"params", QJsonObject{{"expression", expression}, {"returnByValue", true}}}};
    QSignalSpy received(&_socket, &QWebSocket::textMessageReceived);
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    const QDeadlineTimer answered(stepTimeoutMs);
    for (qsizetype seen = 0;;) {
        // Each call scans from the first message again, and the id tells old answers from its own.
        // For {"id":3,"result":{"result":{"type":"boolean","value":true}}} call 3 returns true.
        for (; seen < _messages.size(); ++seen) {
            const QJsonObject message = _messages.at(seen).object();
            if (message.value(QLatin1String("id")).toInt() == id)
                return message["result"].toObject()["result"].toObject()["value"];
        }
        // Checked only after the scan, so an answer that came in during the last wait still
        // counts.
        if (answered.hasExpired() || _socket.state() != QAbstractSocket::ConnectedState)
            break;
        received.wait(remainingMs(answered));
    }
    qWarning() << "No answer from chromium to" << expression << _messages.size() << _socket.errorString();
    // A null value reads as false or as an empty string, so the polling callers take a missing
    // answer for "not yet".
    return {};
}

bool HeadlessBrowser::submitLoginForm(const QString &user, const QString &password)
{
    const QDeadlineTimer loaded(pageTimeoutMs);
    while (!evaluate(QStringLiteral("document.getElementById('login') !== null")).toBool()) {
        if (loaded.hasExpired())
            return false;
        QTest::qWait(50);
    }
    // The values go in as JSON strings, so that no name changes the script.
    const QString values = QString::fromUtf8(QJsonDocument(QJsonArray{user, password}).toJson(QJsonDocument::Compact));
    // The closing true is the script's value: submit() yields undefined, which toBool() would turn
    // into false. For the user ann and the password x"y, v is ["ann","x\"y"].
    return evaluate(QStringLiteral("const v = %1;"
                                   "document.getElementById('user').value = v[0];"
                                   "document.getElementById('password').value = v[1];"
                                   "document.getElementById('login').submit(); true")
                            .arg(values))
            .toBool();
}

bool HeadlessBrowser::waitForGrantPage()
{
    const QDeadlineTimer shown(pageTimeoutMs);
    // While the page has no result element, the expression gives an empty string and the loop asks
    // again.
    while (!evaluate(QStringLiteral("document.getElementById('result')?.textContent ?? ''"))
                    .toString()
                    .contains(QLatin1String("Account connected"))) {
        if (shown.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

QUrl HeadlessBrowser::devToolsUrl()
{
    // The output is accumulated because the line may come after other output that an earlier call
    // has already read.
    _stderr += _process.readAllStandardError();
    const auto match
            = QRegularExpression(QStringLiteral("DevTools listening on (ws://\\S+)")).match(QString::fromUtf8(_stderr));
    return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
}

QString HeadlessBrowser::pageSocketUrl(const QUrl &list, const QUrl &pageUrl)
{
    std::unique_ptr<QNetworkReply> reply(waitFor(_nam.get(QNetworkRequest(list))));
    for (const auto &target : QJsonDocument::fromJson(reply->readAll()).array()) {
        const QJsonObject object = target.toObject();
        // Host and query are ignored: a page at /login?step=2 matches a pageUrl with the path
        // /login. The first match wins.
        if (object.value(QLatin1String("type")).toString() == QLatin1String("page")
            && QUrl(object.value(QLatin1String("url")).toString()).path() == pageUrl.path())
            return object.value(QLatin1String("webSocketDebuggerUrl")).toString();
    }
    return {};
}

} // namespace ParvellTest
