/*
 * Checks two asynchronous QML image providers, one for avatars and one for tray icons, by the
 * image they deliver and by the requests that reach a test server. A connected account and an
 * in-process server are set up once and shared; before each row the account's URL, the server's
 * faults and its log are reset. Most tests send an id through request() and compare the paths from
 * imageRequests() with the expected ones. The last two tests add accounts of their own, one for
 * real loopback connections and one that is removed while a QML scene is loading.
 */
#include "../accounts/accountrelease.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "imageprovider.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "secondorigin.h"
#include "server.h"
#include "trayimageprovider.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <utility>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// The picture has a single colour, so a pixel sampled after scaling still has exactly that colour.
QByteArray pngBytes(const QColor &color, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A square in black on a transparent 32 x 32 field, its centre at (16, 16).
const QByteArray squareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
                             "<rect x=\"8\" y=\"8\" width=\"16\" height=\"16\" fill=\"#000000\"/></svg>";

// What one request led to. The image stays null if the response gave no texture.
struct Outcome
{
    // True only if finished() came in time and exactly once.
    bool finished = false;
    QImage image;
};

// What QML would get: waits for finished() and reads the texture's image.
Outcome request(QQuickAsyncImageProvider &provider, const QString &id, const QSize &size = QSize(16, 16))
{
    // The caller owns the response. The spy is attached after the call returns, so a finished()
    // emitted within requestImageResponse() would be missed and the wait would run its full ten
    // seconds: a provider has to report later, even for an image it has at hand.
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    Outcome outcome;
    outcome.finished = finished.wait(10000);
    // One more turn of the event loop lets a queued second finished() arrive, which the count
    // below would then reject.
    QTest::qWait(0);
    outcome.finished = outcome.finished && finished.size() == 1;
    // The factory is owned by the caller too, and may be null when there is no image.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    if (texture)
        outcome.image = texture->image();
    return outcome;
}

// The paths of the requests for images; the account's own checks of its server are left out.
QStringList imageRequests(const RequestLog &log)
{
    // The paths are returned fully encoded and in order of arrival. The encoding matters for a
    // user id such as a/b: decoded, a%2Fb could not be told from two segments.
    QStringList paths;
    for (const auto &entry : log.entries()) {
        if (entry.path.contains(QLatin1String("/icons/")) || entry.path.contains(QLatin1String("/avatars/"))
            || entry.path.contains(QLatin1String("/filetypes/")))
            paths.append(entry.url.path(QUrl::FullyEncoded));
    }
    return paths;
}

} // namespace

// The server and the account live from initTestCase() to cleanupTestCase(), so whatever a test
// changes on them is seen by the tests after it unless init() puts it back.
class TestImageProviders : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> _server;
    AccountPtr _account;
    // Handed out by the account manager and given back through removeAccountState(); it is not
    // deleted here.
    AccountState *_state = nullptr;

    QString serverUrl(const QString &path) const
    {
        QUrl url = _account->url();
        url.setPath(url.path() + path);
        return url.toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The contents are told apart by colour: the avatar is red, the wide picture blue and the
        // square black. A wrong answer therefore shows in a single pixel.
        _server = std::make_unique<Server>();
        _server->model.defaultUser().avatar = pngBytes(Qt::red, 64, 64);
        _server->model.icons.insert(QStringLiteral("square.svg"), squareSvg);
        _server->model.icons.insert(QStringLiteral("wide.png"), pngBytes(Qt::blue, 64, 32));
        // A picture whose PNG is larger than any icon should be: noise does not compress.
        QImage noise(1800, 1800, QImage::Format_ARGB32);
        // A fixed seed makes the same noise in each run. The unsigned arithmetic wraps at 32 bits,
        // and each result is both the pixel and the seed of the next one.
        quint32 seed = 1;
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = seed = seed * 1664525u + 1013904223u;
        }
        QByteArray huge;
        QBuffer buffer(&huge);
        buffer.open(QIODevice::WriteOnly);
        // Quality 0 asks for the smallest PNG. The raw pixels take 1800 x 1800 x 4 = 12,960,000
        // bytes, and noise stays close to that.
        noise.save(&buffer, "PNG", 0);
        // If the file came out smaller, the row about too large a picture would test nothing.
        // Failing here ends the setup before there is an account.
        QVERIFY(huge.size() > 9 * 1024 * 1024);
        _server->model.icons.insert(QStringLiteral("huge.png"), huge);
        _account = NetworkTest::inProcessAccount(*_server);
        // Version and id are set before the manager gets the account.
        _account->setServerVersion(QStringLiteral("30.0.0"));
        _account->setId(QStringLiteral("7"));
        _state = AccountManager::instance()->addAccount(_account);
        // The new account's check of its server starts at once and renews its access manager.
        QCoreApplication::processEvents();
        QVERIFY(QTest::qWaitFor([this] { return !_state->isValidatorRunning(); }));
        // The state is set by hand, and only once no check is running, so it is not set in the
        // middle of one.
        _state->setState(AccountState::Connected);
    }

    void init()
    {
        // trayImagesOfOtherServers() points the account to other URLs, so each row starts by
        // setting it back.
        _account->setUrl(_server->inProcessUrl());
        _server->faults.clear();
        // Rows compare the whole list of image requests, so entries of an earlier row must not
        // remain.
        _server->log.clear();
    }

    void cleanupTestCase()
    {
        // This runs even if initTestCase() failed, possibly before the account was added, so the
        // state may still be null.
        if (_state)
            AccountManager::instance()->removeAccountState(_state);
        _state = nullptr;
        _account.reset();
        // Objects waiting for deletion may still refer to the account or its connections, so they
        // go before the server does.
        NetworkTest::flushDeferredDeletes();
        _server.reset();
    }

    // Two fixed ids name built-in pictures that need neither an account nor a request.
    void fallbackAvatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QColor>("head");

        QTest::newRow("white") << "fallbackWhite" << QSize(16, 16) << QColor(Qt::white);
        QTest::newRow("black, no size asked") << "fallbackBlack" << QSize() << QColor(Qt::black);
    }

    void fallbackAvatars()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(QColor, head);

        ImageProvider provider;
        const Outcome outcome = request(provider, id, requestedSize);
        QVERIFY(outcome.finished);
        // The size is 128 x 128 whether 16 x 16 or nothing was asked for.
        QCOMPARE(outcome.image.size(), QSize(128, 128));
        // (64, 40) lies in the head of the figure, and (2, 2) in the empty corner.
        QCOMPARE(outcome.image.pixelColor(64, 40), head);
        QCOMPARE(outcome.image.pixelColor(2, 2).alpha(), 0);
        QCOMPARE(imageRequests(_server->log), QStringList());
    }

    // The user id becomes one segment of the avatar's path; "." and ".." would name another.
    void serverAvatars_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("knownAccount");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expectedPath"); // encoded; empty: no request
        QTest::addColumn<bool>("expectImage");

        // A width of 0 asks the server for 64 pixels; other widths go into the file name as they
        // are.
        QTest::newRow("no width: 64") << "alice" << true << 0 << "/remote.php/dav/avatars/alice/64.png" << true;
        QTest::newRow("width asked") << "alice" << true << 32 << "/remote.php/dav/avatars/alice/32.png" << true;
        // The server has no user of this name, so no image comes back. The row is about the path:
        // the slash has to arrive as %2F.
        QTest::newRow("slash stays in its segment")
                << "a/b" << true << 16 << "/remote.php/dav/avatars/a%2Fb/16.png" << false;
        // Left as a segment, two dots would lead from avatars/../16.png to a file beside the
        // avatars folder, so no request may go out.
        QTest::newRow("dot-dot") << ".." << true << 16 << "" << false;
        QTest::newRow("dot") << "." << true << 16 << "" << false;
        QTest::newRow("empty user") << "" << true << 16 << "" << false;
        QTest::newRow("unknown account") << "alice" << false << 16 << "" << false;
    }

    void serverAvatars()
    {
        QFETCH(QString, userId);
        QFETCH(bool, knownAccount);
        QFETCH(int, width);
        QFETCH(QString, expectedPath);
        QFETCH(bool, expectImage);

        // The account is looked up by its display name, so an invented name stands for an account
        // that does not exist.
        const QString accountName = knownAccount ? _account->displayName() : QStringLiteral("nobody@nowhere");
        ParvellTest::LogCapture log;
        ImageProvider provider;
        // Both values go into one call of arg(), which replaces the markers in a single pass; a
        // percent sign with a digit in the user id would not be taken for the second marker.
        const Outcome outcome = request(
                provider, QStringLiteral("user-id=%1/local-account:%2").arg(userId, accountName), QSize(width, width));
        QVERIFY(outcome.finished);
        // Without an image the response still has to finish; otherwise QML would wait for it
        // forever.
        QCOMPARE(!outcome.image.isNull(), expectImage);
        if (expectImage) {
            // Circular: the corner is cut away.
            QCOMPARE(outcome.image.pixelColor(outcome.image.width() / 2, outcome.image.height() / 2), QColor(Qt::red));
            QCOMPARE(outcome.image.pixelColor(0, 0).alpha(), 0);
        }
        QCOMPARE(imageRequests(_server->log), expectedPath.isEmpty() ? QStringList() : QStringList{expectedPath});
        // Only the unknown account may cause this warning. A refused user id, such as two dots,
        // ends without it.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Invalid account:")), knownAccount ? 0 : 1);
    }

    void accountAvatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("expectImage");

        QTest::newRow("the account's id") << "%1" << true;
        // A digit in front makes a different id: 7 becomes 97.
        QTest::newRow("another id") << "9%1" << false;
        QTest::newRow("no number") << "nobody" << false;
    }

    void accountAvatars()
    {
        QFETCH(QString, id);
        QFETCH(bool, expectImage);

        QImage avatar(20, 20, QImage::Format_ARGB32);
        avatar.fill(Qt::green);
        // The picture comes from the account object itself; its green cannot be mistaken for the
        // red avatar on the server.
        _account->setAvatar(avatar);
        ImageProvider provider;
        const Outcome outcome = request(provider, QString(id).replace(QLatin1String("%1"), _account->id()));
        QVERIFY(outcome.finished);
        QCOMPARE(!outcome.image.isNull(), expectImage);
        if (expectImage) {
            // request() asked for 16 x 16 by default, but the account's picture keeps its own 20 x
            // 20.
            QCOMPARE(outcome.image.size(), QSize(20, 20));
            QCOMPARE(outcome.image.pixelColor(10, 10), QColor(Qt::green));
            // The corner was green before; it is transparent now because this avatar is cut to a
            // circle as well.
            QCOMPARE(outcome.image.pixelColor(0, 0).alpha(), 0);
        }
    }

    // An id is a list of alternatives separated by semicolons, each a resource path or a URL with
    // an optional colour after a last slash. The fetched column shows how far down the list the
    // provider went.
    void trayImages_data()
    {
        QTest::addColumn<QString>("id"); // "%1" is the account's URL
        QTest::addColumn<QSize>("expectedSize"); // invalid: empty image
        QTest::addColumn<QColor>("centre");
        QTest::addColumn<QStringList>("fetched"); // paths, in order

        const QColor red(Qt::red);
        QTest::newRow("resource icon") << ":/client/theme/black/more-apps.svg" << QSize(16, 16) << QColor(Qt::black)
                                       << QStringList();
        // The second alternative could be fetched, but the empty list of requests shows that it is
        // not tried after a resource path.
        QTest::newRow("resource ends the request") << ":/client/theme/black/more-apps.svg;%1/icons/square.svg"
                                                   << QSize(16, 16) << QColor(Qt::black) << QStringList();
        QTest::newRow("server SVG") << "%1/icons/square.svg" << QSize(16, 16) << QColor(Qt::black)
                                    << QStringList{"/icons/square.svg"};
        QTest::newRow("server SVG recoloured")
                << "%1/icons/square.svg/#ff0000" << QSize(16, 16) << red << QStringList{"/icons/square.svg"};
        // The path holds several slashes of its own; just the part after the last one is the
        // colour.
        QTest::newRow("file-type icon of the theming app")
                << "%1/index.php/apps/theming/img/core/filetypes/folder.svg/#ff0000" << QSize(16, 16) << red
                << QStringList{"/index.php/apps/theming/img/core/filetypes/folder.svg"};
        // The 64 x 32 picture has to fit into 16 x 16 with its shape kept: a quarter of each side
        // is 16 x 8. It stays blue although red was asked for.
        QTest::newRow("server PNG scaled, never recoloured")
                << "%1/icons/wide.png/#ff0000" << QSize(16, 8) << QColor(Qt::blue) << QStringList{"/icons/wide.png"};
        // This row and the three after it hold answers that are no usable icon but let the
        // provider go on to the next alternative.
        QTest::newRow("empty list: next") << "%1/icons/list.json;%1/icons/square.svg/red" << QSize(16, 16) << red
                                          << QStringList{"/icons/list.json", "/icons/square.svg"};
        QTest::newRow("empty body: next") << "%1/icons/none.svg;%1/icons/square.svg/red" << QSize(16, 16) << red
                                          << QStringList{"/icons/none.svg", "/icons/square.svg"};
        QTest::newRow("broken SVG: next") << "%1/icons/broken.svg;%1/icons/square.svg/red" << QSize(16, 16) << red
                                          << QStringList{"/icons/broken.svg", "/icons/square.svg"};
        QTest::newRow("SVG with entities: next") << "%1/icons/entity.svg;%1/icons/square.svg/red" << QSize(16, 16)
                                                 << red << QStringList{"/icons/entity.svg", "/icons/square.svg"};
        // Here the provider stops: square.svg would load, yet it must not be requested after such
        // an answer.
        QTest::newRow("too large a picture ends it")
                << "%1/icons/huge.png;%1/icons/square.svg" << QSize() << QColor() << QStringList{"/icons/huge.png"};
        QTest::newRow("a web page ends it")
                << "%1/icons/page.html;%1/icons/square.svg" << QSize() << QColor() << QStringList{"/icons/page.html"};
        QTest::newRow("none left") << "%1/icons/none.svg" << QSize() << QColor() << QStringList{"/icons/none.svg"};
        // Splitting gives two empty parts and one that is only a colour, so there is nothing to
        // load and the image is empty.
        QTest::newRow("no alternatives") << ";;/#ff0000" << QSize() << QColor() << QStringList();
        QTest::newRow("empty id") << "" << QSize() << QColor() << QStringList();
    }

    void trayImages()
    {
        QFETCH(QString, id);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, centre);
        QFETCH(QStringList, fetched);

        // These bodies are put into the shared server again for each row; inserting under the same
        // name replaces the entry.
        _server->model.icons.insert(QStringLiteral("list.json"), "[]");
        _server->model.icons.insert(QStringLiteral("none.svg"), QByteArray());
        _server->model.icons.insert(QStringLiteral("broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect");
        // Behind the declaration comes the same square that loads in other rows, so it is the
        // declaration alone that makes the provider move on.
        _server->model.icons.insert(QStringLiteral("entity.svg"),
                                    "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"b\">]>" + squareSvg);
        _server->model.icons.insert(QStringLiteral("page.html"), "<html><body>Not here</body></html>");

        TrayImageProvider provider;
        const Outcome outcome = request(provider, QString(id).replace(QLatin1String("%1"), _account->url().toString()));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.image.isNull(), !expectedSize.isValid());
        if (expectedSize.isValid())
            QCOMPARE(outcome.image.size(), expectedSize);
        // The square covers 8 to 24 of 32, which is 4 to 12 in a 16 x 16 image, so the sample at
        // (8, 8) lies inside it. The 16 x 8 picture is sampled at (8, 4).
        if (expectedSize.isValid())
            QCOMPARE(outcome.image.pixelColor(expectedSize.width() / 2, expectedSize.height() / 2), centre);
        QCOMPARE(imageRequests(_server->log), fetched);
    }

    // Only an image below the account's own URL is fetched through the account. The in-process
    // server answers every host and is sent the account's credentials wherever a request goes,
    // so any request here would have carried them to the foreign host.
    void trayImagesOfOtherServers_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetched");

        QTest::newRow("own server") << ""
                                    << "https://parvell.test/icons/square.svg" << true;
        QTest::newRow("host in capitals") << ""
                                          << "https://PARVELL.test/icons/square.svg" << true;
        // 443 is the default port of https, so both spellings name the same origin.
        QTest::newRow("default port spelled out") << ""
                                                  << "https://parvell.test:443/icons/square.svg" << true;
        // The account's host is a prefix of this one, so a plain comparison of the start of the
        // URL would accept it.
        QTest::newRow("longer host") << ""
                                     << "https://parvell.test.evil.net/icons/square.svg" << false;
        // What stands before the @ is a user name; the host is evil.net.
        QTest::newRow("user info") << ""
                                   << "https://parvell.test@evil.net/icons/square.svg" << false;
        // The host is right here, but a URL that brings its own user name and password is refused
        // all the same.
        QTest::newRow("user info on the own host") << ""
                                                   << "https://eve:pw@parvell.test/icons/square.svg" << false;
        QTest::newRow("other port") << ""
                                    << "https://parvell.test:4443/icons/square.svg" << false;
        QTest::newRow("plain http") << ""
                                    << "http://parvell.test/icons/square.svg" << false;
        QTest::newRow("below the account's path") << "/nc"
                                                  << "https://parvell.test/nc/icons/square.svg" << true;
        // The text /nc-other begins with /nc, so the paths have to be compared by whole segments.
        QTest::newRow("longer first segment") << "/nc"
                                              << "https://parvell.test/nc-other/icons/square.svg" << false;
        // Resolved, this is /icons/square.svg, which lies outside /nc although the text begins
        // with it.
        QTest::newRow("dot-dot out of the path") << "/nc"
                                                 << "https://parvell.test/nc/../icons/square.svg" << false;
        // %2E is an encoded dot, so this is the previous row in another spelling and has to be
        // refused alike.
        QTest::newRow("encoded dot-dot") << "/nc"
                                         << "https://parvell.test/nc/%2E%2E/icons/square.svg" << false;
        QTest::newRow("encoded slash") << "/nc"
                                       << "https://parvell.test/nc%2F..%2Ficons/square.svg" << false;
    }

    void trayImagesOfOtherServers()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, url);
        QFETCH(bool, fetched);

        // The provider compares against the account's URL, so the row's path has to be set before
        // the request.
        _account->setUrl(QUrl(QStringLiteral("https://parvell.test") + accountPath));
        TrayImageProvider provider;
        const Outcome outcome = request(provider, url);
        QVERIFY(outcome.finished);
        QCOMPARE(imageRequests(_server->log).size(), fetched ? 1 : 0);
        // Below /nc the request goes out but no image is expected, so for those rows the number of
        // requests is what counts.
        QCOMPARE(outcome.image.isNull(), !fetched || !accountPath.isEmpty());
    }

    // The same through the client's real network stack and a real second host.
    void secondOriginIsNotAsked_data()
    {
        QTest::addColumn<QString>("url"); // %1 the account's origin, %2 the second one's

        QTest::newRow("second origin") << "http://%2/icons/square.svg";
        QTest::newRow("account's origin as user info") << "http://%1@%2/icons/square.svg";
    }

    void secondOriginIsNotAsked()
    {
        QFETCH(QString, url);

        // A server of its own is used because the shared one is reached in-process and not over a
        // socket.
        Server server;
        QVERIFY(server.startLoopback());
        SecondOrigin *second = server.startSecondOrigin();
        QVERIFY(second);
        server.model.icons.insert(QStringLiteral("square.svg"), squareSvg);
        const AccountPtr account = NetworkTest::loopbackAccount(server);
        AccountState *state = AccountManager::instance()->addAccount(account);
        // A failing QVERIFY returns at once, so the removal is tied to the scope. The guard is
        // declared after the server and therefore runs while the server still exists.
        const auto cleanup = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });
        QCoreApplication::processEvents();
        QVERIFY(QTest::qWaitFor([state] { return !state->isValidatorRunning(); }));

        // Both origins may share a host and differ in the port alone. With ports 4001 and 4002 the
        // second URL reads host:4001@host:4002, in which the first pair is user name and password.
        const auto authority
                = [](const QUrl &u) -> QString { return u.host() + QLatin1Char(':') + QString::number(u.port()); };
        TrayImageProvider provider;
        const Outcome outcome = request(provider,
                                        QString(url)
                                                .replace(QLatin1String("%1"), authority(server.loopbackUrl()))
                                                .replace(QLatin1String("%2"), authority(second->url())));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.image.isNull());
        // The whole log is checked, not just image paths: even one contact of another kind would
        // fail.
        QCOMPARE(second->log.entries().size(), 0);
        QCOMPARE(second->receivedAuthorizations(), QList<QByteArray>());

        // While the account's own origin is served.
        QVERIFY(!request(provider, server.loopbackUrl().toString() + QStringLiteral("/icons/square.svg"))
                         .image.isNull());
        // Loading the account's own icon shows that the provider works over this network, so the
        // silence above is no accident; it also has to leave the second origin alone.
        QCOMPARE(second->log.entries().size(), 0);
    }

    // QML asks from its own loading thread; the account goes away while the answers are on
    // their way. Every image still ends (empty where its account went), nothing touches the
    // removed account afterwards, and the account is freed.
    void accountRemovedWhileImagesLoad()
    {
        // The account goes when the first image request reaches the server; the others are
        // queued, on their way or still to be looked up then.
        bool removed = false;
        AccountState *state = nullptr;
        Fault slow;
        slow.verb = "GET";
        slow.path = QStringLiteral("/icons/*");
        // The delay keeps answers outstanding, so the removal falls between a request and its
        // answer.
        slow.actions.delayMs = 200;
        slow.onHit = [&removed, &state](const ServerRequest &) {
            // Several image requests match this fault. The exchange returns the old value, so the
            // first hit goes on and later ones return here.
            if (std::exchange(removed, true))
                return;
            // The call is queued, so the account is not removed from within the server's handling
            // of the request but later, from the event loop of the main thread.
            QMetaObject::invokeMethod(
                    qApp, [&state] { AccountManager::instance()->removeAccountState(state); }, Qt::QueuedConnection);
        };
        _server->faults.add(slow);
        Fault slowAvatars = slow;
        slowAvatars.path = QStringLiteral("/remote.php/dav/avatars/*");
        // The copy took the callback along; clearing it leaves the removal to the icon requests
        // and keeps the delay.
        slowAvatars.onHit = {};
        _server->faults.add(slowAvatars);
        ParvellTest::AccountRelease release;
        // The fixture's account is not tracked; this one is.
        AccountPtr account = NetworkTest::inProcessAccount(*_server);
        account->setServerVersion(QStringLiteral("30.0.0"));
        state = AccountManager::instance()->addAccount(account);
        // These values are read now because the account is not available later.
        const QString name = account->displayName();
        const QString id = account->id();
        const QString url = account->url().toString();
        // The test gives up its own reference; while it held one, the account could not be freed
        // and the last check would fail.
        account.reset();

        // Declared before the engine, so it outlives the engine and the scene.
        ParvellTest::QmlWarningGuard qmlWarnings;
        QQmlEngine engine;
        engine.addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        engine.addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        QQmlComponent component(&engine);
        // The asynchronous flag moves loading to the engine's own thread, and switching the cache
        // off keeps equal sources from sharing one result. The two functions let the test count
        // the images in a given state.
        component.setData(QStringLiteral("import QtQuick\n"
                                         "Item {\n"
                                         "  property var sources: []\n"
                                         "  property alias count: repeater.count\n"
                                         "  function loading() { let n = 0; for (let i = 0; i < repeater.count; ++i)"
                                         " if (repeater.itemAt(i).status === Image.Loading) ++n; return n }\n"
                                         "  function failed() { let n = 0; for (let i = 0; i < repeater.count; ++i)"
                                         " if (repeater.itemAt(i).status === Image.Error) ++n; return n }\n"
                                         "  Repeater { id: repeater; model: sources\n"
                                         "    Image { asynchronous: true; cache: false; source: modelData;"
                                         " sourceSize.width: 16; sourceSize.height: 16 } }\n"
                                         "}\n")
                                  .toUtf8(),
                          QUrl::fromLocalFile(QStringLiteral("/loader.qml")));
        QStringList sources;
        // Ten rounds of three sources make 30 images, covering a server icon, an avatar from the
        // server and the account's own picture. The number in the query makes the icon URLs differ
        // while the server sees one path.
        for (int i = 0; i < 10; ++i) {
            sources << QStringLiteral("image://tray-image-provider/%1/icons/square.svg?n=%2").arg(url).arg(i)
                    << QStringLiteral("image://avatars/user-id=alice/local-account:%1").arg(name)
                    << QStringLiteral("image://avatars/%1").arg(id);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!component.isLoading(), 10000);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The list is set as an initial property, so it is there when the Repeater first builds
        // its items.
        std::unique_ptr<QObject> root(component.createWithInitialProperties({{"sources", sources}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("count").toInt(), sources.size());

        // Without this wait the test could go on before the removal has been queued.
        QTRY_VERIFY_WITH_TIMEOUT(removed, 10000);
        // An untyped QML function returns its result as a QVariant, so the call has to name that
        // type.
        const auto count = [&root](const char *function) {
            QVariant n;
            QMetaObject::invokeMethod(root.get(), function, Q_RETURN_ARG(QVariant, n));
            return n.toInt();
        };
        // Each image has to leave the loading state, including those whose account was gone before
        // they were looked up; one that never finished would run into the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(count("loading"), 0, 20000);
        QVERIFY(!AccountManager::instance()->accountFromId(id));
        // An image that could not be had is empty, never an error.
        QCOMPARE(count("failed"), 0);
        // Delayed answers may still be under way although no image waits for them. They have to be
        // over before the release is checked.
        QTRY_COMPARE_WITH_TIMEOUT(_server->log.inFlight(), 0, 10000);
        // The order matters: first the images go, then the objects waiting for deletion, and only
        // then can the account be expected to have no holder left.
        root.reset();
        NetworkTest::flushDeferredDeletes();
        QTRY_VERIFY_WITH_TIMEOUT(release.allFreed(), 10000);
    }
};

QTEST_MAIN(TestImageProviders)
#include "testimageproviders.moc"
