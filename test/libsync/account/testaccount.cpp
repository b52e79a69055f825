/*
 * Tests an account object from its URL and names through capabilities, proxy and transfer limits
 * to requests, credentials, TLS errors and file locks. Many slots use a bare account and check
 * getters and signal counts after a setter. The network slots talk to one loopback server shared
 * by the whole class, whose log tells which requests really arrived, so they clear it before
 * counting. Settings go to a scratch folder that is set up before the first test, and stay there
 * between slots.
 */
#include "account.h"
#include "configfile.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "httpcredentials.h"
#include "logcapture.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace HKV;

namespace {

// Credentials that can be used without a person at the screen.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Asking counts as answered at once: the signal is emitted and no dialog opens.
    void askFromUser() override { Q_EMIT asked(); }
};

// Answers as told and remembers how often it was asked.
class TestSslErrorHandler : public AbstractSslErrorHandler
{
public:
    // Called by the account when a handshake reports errors. Certificates are handed back just
    // when both switches are set, so a test can accept a connection without storing trust.
    bool handleErrors(const QList<QSslError> &, const QSslConfiguration &configuration,
                      QList<QSslCertificate> *certificatesToTrust, AccountPtr) override
    {
        ++calls;
        // The first certificate of the chain is the server's own. mid() also copes with an empty
        // chain and then yields an empty list.
        if (accept && trustChain)
            *certificatesToTrust = configuration.peerCertificateChain().mid(0, 1);
        return accept;
    }

    // Counts refusals too, so a test can tell a remembered decision from a fresh question.
    int calls = 0;
    bool accept = false;
    // Has no effect while accept is false.
    bool trustChain = false;
};

// Runs the event loop until the reply finishes or ten seconds pass. After a timeout the unfinished
// reply is returned, and the caller's check of its error or log entry has to notice.
QNetworkReply *waitFor(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that is already finished will not emit the signal again, so waiting for it would use
    // up the full timeout.
    if (!reply->isFinished())
        finished.wait(10000);
    // Deletion is deferred, so callers can still read the error and request from the returned
    // pointer, as long as they do so before events are processed again.
    reply->deleteLater();
    return reply;
}

} // namespace

class TestAccount : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;

    // Created once and used by many slots. Log entries, faults and changes to its user outlive a
    // slot unless that slot clears or restores them.
    std::unique_ptr<TestServer::Server> _server;

    // Builds an account that can send requests right away. The user id is set by hand, so no
    // lookup on the server is needed before the first request.
    AccountPtr connectedAccount()
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings written by the code under test stay in the test's own folder.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        // The file that the raw request and cache tests ask for.
        _server->files().insertFile(QStringLiteral("a.txt"), "hello");
    }

    // Each row gives an address as entered and what the account derives from it. A public link is
    // recognised by a path that ends in /s/ and one token; the token then becomes the user name of
    // the URL and that part of the path is removed.
    void setUrl_data()
    {
        QTest::addColumn<QUrl>("input");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("isPublicLink");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("davPath");
        QTest::addColumn<QUrl>("davUrl");
        QTest::addColumn<QString>("prettyName");

        // An ordinary server address is kept as it is, and the WebDAV path is appended together
        // with the user id.
        QTest::newRow("server") << QUrl("https://cloud.example") << QUrl("https://cloud.example") << false << "u"
                                << "/remote.php/dav/files/u/" << QUrl("https://cloud.example/remote.php/dav/files/u/")
                                << "u";
        QTest::newRow("server below a path")
                << QUrl("https://h.example/cloud/") << QUrl("https://h.example/cloud/") << false << "u"
                << "/remote.php/dav/files/u/" << QUrl("https://h.example/cloud/remote.php/dav/files/u/") << "u";
        QTest::newRow("public link") << QUrl("https://h.example/s/Tok3n") << QUrl("https://Tok3n@h.example") << true
                                     << "Tok3n"
                                     << "/public.php/webdav/" << QUrl("https://Tok3n@h.example/public.php/webdav/")
                                     << "Public Share Link";
        // The server's own path stays: requests must reach the server, not the host's root.
        QTest::newRow("public link below a path")
                << QUrl("https://h.example/cloud/s/Tok3n") << QUrl("https://Tok3n@h.example/cloud") << true << "Tok3n"
                << "/public.php/webdav/" << QUrl("https://Tok3n@h.example/cloud/public.php/webdav/")
                << "Public Share Link";
        QTest::newRow("public link with port below a deep path")
                << QUrl("http://h.example:8080/a/b/s/T") << QUrl("http://T@h.example:8080/a/b") << true << "T"
                << "/public.php/webdav/" << QUrl("http://T@h.example:8080/a/b/public.php/webdav/")
                << "Public Share Link";
        // Anything after the token makes it an ordinary address, so the whole path is kept and the
        // user stays "u".
        QTest::newRow("share path with more after the token")
                << QUrl("https://h.example/s/Tok3n/file") << QUrl("https://h.example/s/Tok3n/file") << false << "u"
                << "/remote.php/dav/files/u/" << QUrl("https://h.example/s/Tok3n/file/remote.php/dav/files/u/") << "u";
    }

    void setUrl()
    {
        QFETCH(QUrl, input);
        QFETCH(QUrl, url);
        QFETCH(bool, isPublicLink);
        QFETCH(QString, davUser);
        QFETCH(QString, davPath);
        QFETCH(QUrl, davUrl);
        QFETCH(QString, prettyName);

        auto account = Account::create();
        // Set before the URL, so the public link rows show that setUrl() replaces a known user
        // with the token, while the other rows show that it leaves the user alone.
        account->setDavUser(QStringLiteral("u"));
        account->setUrl(input);
        QCOMPARE(account->url(), url);
        QCOMPARE(account->isPublicShareLink(), isPublicLink);
        // The link as entered is kept next to the rewritten URL. Without a public link this is an
        // empty URL.
        QCOMPARE(account->publicShareLinkUrl(), isPublicLink ? input : QUrl());
        // The user sees the address they entered, even where url() has been rewritten to carry the
        // token.
        QCOMPARE(account->userVisibleUrl(), input);
        QCOMPARE(account->davUser(), davUser);
        QCOMPARE(account->davPath(), davPath);
        QCOMPARE(account->davUrl(), davUrl);
        QCOMPARE(account->prettyName(), prettyName);
    }

    void names_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("credentialsUser");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::addColumn<QString>("shortcutName");

        // A port other than the usual ones is part of the names. Ports 80 and 443 are left out in
        // the rows that follow, so such an address gets the same names as one without a port.
        QTest::newRow("explicit port") << QUrl("https://h.example:8443/x") << "U"
                                       << ""
                                       << "U@h.example:8443"
                                       << "U@h.example:8443"
                                       << "h.example:8443 - U";
        QTest::newRow("port 443") << QUrl("https://h.example:443") << "U"
                                  << ""
                                  << "U@h.example"
                                  << "U@h.example"
                                  << "h.example - U";
        QTest::newRow("port 80") << QUrl("http://h.example:80") << "U"
                                 << ""
                                 << "U@h.example"
                                 << "U@h.example"
                                 << "h.example - U";
        QTest::newRow("no port") << QUrl("https://h.example") << "U"
                                 << ""
                                 << "U@h.example"
                                 << "U@h.example"
                                 << "h.example - U";
        // The display name prefers the login name; the keychain prefix keeps the user id.
        QTest::newRow("credentials user") << QUrl("https://h.example") << "uid"
                                          << "login"
                                          << "login@h.example"
                                          << "uid@h.example"
                                          << "h.example - uid";
        // Without a user the separators remain, giving "@h.example" and a shortcut name that ends
        // in a space.
        QTest::newRow("unknown user") << QUrl("https://h.example") << ""
                                      << ""
                                      << "@h.example"
                                      << "@h.example"
                                      << "h.example - ";
    }

    void names()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, davUser);
        QFETCH(QString, credentialsUser);
        QFETCH(QString, displayName);
        QFETCH(QString, userIdAtHost);
        QFETCH(QString, shortcutName);

        auto account = Account::create();
        account->setUrl(url);
        account->setDavUser(davUser);
        // An empty column means no credentials object at all, which makes the display name fall
        // back to the user id.
        if (!credentialsUser.isEmpty())
            account->setCredentials(new TestHttpCredentials(credentialsUser, QStringLiteral("pw")));
        QCOMPARE(account->displayName(), displayName);
        QCOMPARE(account->userIdAtHostWithPort(), userIdAtHost);
        QCOMPARE(account->shortcutName(), shortcutName);
    }

    // Counts signals around repeated setters, since some compare with the old value and others do
    // not. Saving and the user interface hang on these signals.
    void identitySignals()
    {
        auto account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        QSignalSpy display(account.data(), &Account::accountChangedDisplayName);

        account->setDavUser(QStringLiteral("u"));
        QCOMPARE(saved.size(), 1);
        // The signal carries the account itself, so a listener need not work out its sender.
        QCOMPARE(saved.first().first().value<AccountPtr>(), account);
        QCOMPARE(pretty.size(), 1);
        // Setting the same user id again is silent: neither a save nor a name change is announced.
        account->setDavUser(QStringLiteral("u"));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(pretty.size(), 1);

        account->setDavDisplayName(QStringLiteral("Ulla"));
        account->setDavDisplayName(QStringLiteral("Ulla")); // no comparison: both emit
        QCOMPARE(display.size(), 2);
        // One change came from the user id and two from the repeated display name.
        QCOMPARE(pretty.size(), 3);
        QCOMPARE(account->prettyName(), QStringLiteral("Ulla"));

        // Three calls give two signals, because the repeated 28.0.1 changes nothing.
        QSignalSpy version(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setServerVersion(QStringLiteral("29.0.0"));
        QCOMPARE(version.size(), 2);
        // The new version comes before the old one in the signal's arguments.
        QCOMPARE(version.at(1).at(1).toString(), QStringLiteral("29.0.0"));
        QCOMPARE(version.at(1).at(2).toString(), QStringLiteral("28.0.1"));
    }

    // The version number is major * 65536 + minor * 256 + patch, so 28.0.3 becomes 1835011. The
    // rows lie around the versions at which a feature switches, and the columns list the switches
    // in the order they are checked.
    void serverVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("prefill");
        QTest::addColumn<bool>("checksumRecalculate");
        QTest::addColumn<bool>("legacyChecksumHeader");

        // An unknown version counts as 0, yet it is not reported as unsupported and keeps secure
        // file drop. The username prefill and checksum recalculation wait for a known version.
        QTest::newRow("unknown") << "" << 0 << false << false << true << false << false << true;
        QTest::newRow("not a number") << "abc" << 0 << false << false << true << false << false << true;
        // The fourth part is ignored. Together with the 28.0.2 row this fixes where the mount root
        // property begins: 28.0.3 has it and the patch before does not.
        QTest::newRow("four parts") << "28.0.3.2" << (28 * 65536 + 3) << true << false << true << true << true << true;
        // Missing parts count as 0, so "27" equals 27.0.0.
        QTest::newRow("major only") << "27" << 27 * 65536 << false << false << true << true << true << true;
        QTest::newRow("28.0.2") << "28.0.2" << (28 * 65536 + 2) << false << false << true << true << true << true;
        QTest::newRow("old") << "19.0.5" << (19 * 65536 + 5) << false << true << false << false << false << true;
        // The first major version here that is no longer unsupported; 19.0.5 in the row above
        // still is.
        QTest::newRow("20") << "20.0.0" << 20 * 65536 << false << false << false << false << false << true;
        // The one row in which the legacy checksum header is no longer needed.
        QTest::newRow("32") << "32.0.0" << 32 * 65536 << true << false << true << true << true << false;
        // Parts are not limited to a byte: 300 * 256 runs over into the major part, giving 142336,
        // the same number as 2.44.0.
        QTest::newRow("large minor") << "1.300.0" << (65536 + 300 * 256) << false << true << false << false << false
                                     << true;
    }

    void serverVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
        // QTEST compares with the column of the given name, so that name must match the one added
        // in the data slot.
        QTEST(account->serverHasMountRootProperty(), "mountRoot");
        QTEST(account->serverVersionUnsupported(), "unsupported");
        QTEST(account->secureFileDropSupported(), "secureFileDrop");
        QTEST(account->isUsernamePrefillSupported(), "prefill");
        QTEST(account->isChecksumRecalculateRequestSupported(), "checksumRecalculate");
        QTEST(account->bulkUploadNeedsLegacyChecksumHeader(), "legacyChecksumHeader");
    }

    void internalLinkUrl_data()
    {
        QTest::addColumn<QUrl>("visibleUrl");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QUrl>("expected");
        // Query and fragment are dropped, and the slash at the end of the path does not lead to a
        // double one.
        QTest::newRow("plain") << QUrl("https://h.example/cloud/?x=1#frag") << "" << QByteArray("123")
                               << QUrl("https://h.example/cloud/index.php/f/123");
        // With a global scale token the path uses gf in place of f and puts the token before the
        // file id. The token is percent-encoded, so "a b" becomes a%20b.
        QTest::newRow("global scale") << QUrl("https://h.example/cloud/") << "a b" << QByteArray("123")
                                      << QUrl("https://h.example/cloud/index.php/gf/a%20b/123");
        QTest::newRow("root") << QUrl("https://h.example") << "" << QByteArray("9")
                              << QUrl("https://h.example/index.php/f/9");
        // Without a file id there is nothing to link to, and an empty URL comes back instead of a
        // link to the server.
        QTest::newRow("no file id") << QUrl("https://h.example") << "" << QByteArray() << QUrl();
    }

    void internalLinkUrl()
    {
        QFETCH(QUrl, visibleUrl);
        QFETCH(QString, token);
        QFETCH(QByteArray, fileId);
        QFETCH(QUrl, expected);
        auto account = Account::create();
        account->setUrl(visibleUrl);
        // The capability is set just for the global scale row, so the others run with no
        // capabilities at all.
        if (!token.isEmpty())
            account->setCapabilities({{"globalscale", QVariantMap{{"token", token}}}});
        QCOMPARE(account->internalLinkUrl(fileId), expected);
    }

    // Settings are stored under a key prefixed with the kind of credentials, here "http_user".
    // Reading prefers that key and falls back to the plain one, which lets settings without a
    // prefix be read too.
    void credentialSettings()
    {
        auto account = Account::create();
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("dropped")); // no credentials yet
        QVERIFY(account->credentialSettings().isEmpty());

        account->setCredentials(new TestHttpCredentials);
        // Puts in a plain key directly, past the setter that would add the prefix.
        account->setCredentialSettings({{"user", "plain"}});
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("plain"));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("prefixed"));
        // The prefixed value sits beside the plain one and hides it; the plain value is still
        // needed for the fallback below.
        QCOMPARE(account->credentialSettings().value("http_user").toString(), QStringLiteral("prefixed"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("prefixed"));
        account->setCredentialSetting(QStringLiteral("user"), QVariant()); // null falls back
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("plain"));
        // A name found under neither key gives an invalid variant, not an empty string.
        QVERIFY(!account->credentialSetting(QStringLiteral("missing")).isValid());
    }

    // One capabilities map feeds colours, integration, update channel and managed settings. The
    // second call then checks what is kept when an entry is invalid or absent.
    void capabilitiesFanOut()
    {
        auto account = Account::create();
        // Before any capabilities arrive, the colours are the built-in defaults.
        QCOMPARE(account->serverColor(), Theme::defaultColor());
        QCOMPARE(account->headerTextColor(), QColor(Qt::white));
        QVERIFY(!account->capabilities().isValid());

        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        // Mixes accepted entries with ones that must be dropped: "bogus" among the defaults, and a
        // proxy host that the server tries to enforce.
        account->setCapabilities({
                {"theming", QVariantMap{{"color", "#123456"}, {"color-text", "#fedcba"}}},
                {"client_integration", QVariantMap{{"app", QVariantMap{{"context-menu", QVariantList()}}}}},
                {"support",
                 QVariantMap{{"desktopEnterpriseChannel", "enterprise"},
                             {"desktopClient",
                              QVariantMap{{"schemaVersion", 1},
                                          {"defaults", QVariantMap{{"proxyType", 3}, {"bogus", 1}}},
                                          {"enforced", QVariantMap{{"proxyHost", "evil.example"}}}}}}},
        });
        QCOMPARE(changed.size(), 1);
        QVERIFY(account->capabilities().isValid());
        QCOMPARE(account->serverColor(), QColor("#123456"));
        QCOMPARE(account->headerColor(), QColor("#123456"));
        QCOMPARE(account->headerTextColor(), QColor("#fedcba"));
        QVERIFY(account->serverHasIntegration());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Enterprise);
        // The channel is also written to the configuration, which lies in the scratch folder and
        // not in the user's own settings.
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        // Only what a server may manage survives; a server default manages but never forces.
        const auto managed = account->serverManagedSettings();
        QCOMPARE(managed.defaults.keys(), QStringList{"proxyType"});
        // The proxy host was the sole enforced entry, so the server cannot push its own proxy on
        // the client this way.
        QVERIFY(managed.enforced.isEmpty());
        QVERIFY(account->managedProxySettings().typeManaged);
        // The type counts as managed but not as forced, so the settings as a whole are not managed
        // and the account keeps using no proxy.
        QVERIFY(!account->proxySettingsAreManaged());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);

        // Invalid colours keep the previous ones; a lower channel does not replace the stored one.
        account->setCapabilities({{"theming", QVariantMap{{"color", "not a colour"}}},
                                  {"support", QVariantMap{{"desktopEnterpriseChannel", "stable"}}}});
        QCOMPARE(changed.size(), 2);
        QCOMPARE(account->serverColor(), QColor("#123456"));
        // The second map lacks the integration entry, so the flag goes back to false. Unlike the
        // colour, it does not keep its earlier value.
        QVERIFY(!account->serverHasIntegration());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Stable);
        // The account reports the channel it was last told, while the stored one stays at the
        // higher value.
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        // Managed settings are replaced with each new map, so leaving them out resets them and
        // does not keep the old schema version.
        QCOMPARE(account->serverManagedSettings().schemaVersion, 0);
    }

    void accentColor()
    {
        auto account = Account::create();
        account->setCapabilities({{"theming", QVariantMap{{"color", "#000080"}}}}); // dark: unchanged
        QCOMPARE(account->accentColor(), QColor("#000080"));
        account->setCapabilities({{"theming", QVariantMap{{"color", "#ffff00"}}}});
        // The expected colour is worked out from the measured darkness, so the test follows the
        // formula rather than a fixed colour.
        const double darkness = Theme::getColorDarkness(QColor("#ffff00"));
        // The cast cuts off the fraction. A darkness of 0.1 gives 8 * 0.9 = 7.2, so step 7, and
        // darker(125 + 49) divides the colour's value by 1.74. Lighter colours are thus darkened
        // more strongly.
        const int step = int(8 * (1 - darkness));
        QCOMPARE(account->accentColor(), QColor("#ffff00").darker(125 + step * step));
    }

    // Separates the proxy stored for the account from the one in use, which a managed setting may
    // override. The transfer limit checks at the end do not depend on the proxy.
    void proxyAndLimits()
    {
        auto account = connectedAccount();
        QSignalSpy typeChanged(account.data(), &Account::proxyTypeChanged);
        QSignalSpy hostChanged(account.data(), &Account::proxyHostNameChanged);

        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("p.example"), 3128, true,
                                  QStringLiteral("pu"), QStringLiteral("pp"));
        QCOMPARE(typeChanged.size(), 1);
        QCOMPARE(hostChanged.size(), 1);
        // The settings must reach the network access manager at once, or running requests would go
        // on using the previous proxy.
        const QNetworkProxy applied = account->networkAccessManager()->proxy();
        QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(applied.hostName(), QStringLiteral("p.example"));
        QCOMPARE(applied.port(), quint16(3128));
        QCOMPARE(applied.user(), QStringLiteral("pu"));
        QCOMPARE(applied.password(), QStringLiteral("pp"));

        ManagedProxySettings managed;
        // Managed alone offers a value, enforced imposes it. The general flags and those of the
        // type are set together here, while the host stays free until later in this test.
        managed.managed = managed.enforced = managed.typeManaged = managed.typeEnforced = true;
        managed.type = QNetworkProxy::NoProxy;
        account->applyManagedProxySettings(managed);
        QVERIFY(account->proxySettingsAreManaged());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        // Signals follow the type in use: it went from HTTP to none, which makes the second
        // change.
        QCOMPARE(typeChanged.size(), 2);

        // An enforced value wins: the account's own type is stored, the one in use stays.
        account->setProxyType(QNetworkProxy::Socks5Proxy);
        QCOMPARE(account->accountProxyType(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        // The type in use did not change, so storing Socks5 stays silent.
        QCOMPARE(typeChanged.size(), 2);
        managed.hostManaged = managed.hostEnforced = true;
        managed.host = QStringLiteral("forced.example");
        account->applyManagedProxySettings(managed);
        // With enforcement in place this call changes neither the stored host nor the stored type,
        // unlike setProxyType() above, which stored its value.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("mine.example"), 1, false, {}, {});
        // Still the host from the first call, next to the forced one that is in use.
        QCOMPARE(account->accountProxyHostName(), QStringLiteral("p.example"));
        QCOMPARE(account->proxyHostName(), QStringLiteral("forced.example"));
        QCOMPARE(account->accountProxyType(), QNetworkProxy::Socks5Proxy);

        using Limit = Account::AccountNetworkTransferLimitSetting;
        QSignalSpy limitChanged(account.data(), &Account::uploadLimitSettingChanged);
        account->setUploadLimitSetting(Limit::AutoLimit);
        QCOMPARE(account->uploadLimitSetting(), Limit::NoLimit);
        // The value asked for was the automatic mode, but the one stored and announced is no
        // limit.
        QCOMPARE(limitChanged.size(), 1);
        // Now the request equals the stored value, so no further signal is sent.
        account->setUploadLimitSetting(Limit::NoLimit);
        QCOMPARE(limitChanged.size(), 1);
        account->setDownloadLimitSetting(Limit::LegacyGlobalLimit);
        QCOMPARE(account->downloadLimitSetting(), Limit::NoLimit);
        account->setDownloadLimitSetting(Limit::ManualLimit);
        QCOMPARE(account->downloadLimitSetting(), Limit::ManualLimit);
    }

    // The legacy global and the automatic mode exist only in old settings: both become no limit.
    void transferLimitFallbacks_data()
    {
        using Limit = Account::AccountNetworkTransferLimitSetting;
        // Selects the direction, so that one test body covers both setters.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<Limit>("stored");
        QTest::addColumn<Limit>("requested");
        QTest::addColumn<Limit>("result");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<QString>("log");

        // The %1 left in the text is filled with the name of the old mode, and the direction is
        // put in front in each row.
        const QString fallback = QStringLiteral("limit setting was requested to be set to the %1, falling back to "
                                                "unlimited");
        const QString legacy = fallback.arg(QStringLiteral("legacy global limit"));
        const QString automatic = fallback.arg(QStringLiteral("deprecated auto limit"));
        // The signal comes although the value ends where it began, at no limit: the request
        // differed from the stored mode. Compare the unchanged rows, where request and stored mode
        // are equal and no signal is sent.
        QTest::newRow("upload auto over no limit")
                << true << Limit::NoLimit << Limit::AutoLimit << Limit::NoLimit << true << "Upload " + automatic;
        QTest::newRow("upload legacy over manual") << true << Limit::ManualLimit << Limit::LegacyGlobalLimit
                                                   << Limit::NoLimit << true << "Upload " + legacy;
        QTest::newRow("download auto over manual")
                << false << Limit::ManualLimit << Limit::AutoLimit << Limit::NoLimit << true << "Download " + automatic;
        QTest::newRow("download legacy over no limit") << false << Limit::NoLimit << Limit::LegacyGlobalLimit
                                                       << Limit::NoLimit << true << "Download " + legacy;
        QTest::newRow("upload manual") << true << Limit::NoLimit << Limit::ManualLimit << Limit::ManualLimit << true
                                       << QString();
        // Equal values end early, with neither a signal nor a log line.
        QTest::newRow("upload unchanged")
                << true << Limit::NoLimit << Limit::NoLimit << Limit::NoLimit << false << QString();
        QTest::newRow("download unchanged")
                << false << Limit::ManualLimit << Limit::ManualLimit << Limit::ManualLimit << false << QString();
    }

    void transferLimitFallbacks()
    {
        using Limit = Account::AccountNetworkTransferLimitSetting;
        QFETCH(bool, upload);
        QFETCH(Limit, stored);
        QFETCH(Limit, requested);
        QFETCH(Limit, result);
        QFETCH(bool, emitted);
        QFETCH(QString, log);

        auto account = Account::create();
        // Both choices have the same member function type, so the conditional can pick a direction
        // once and the calls below serve either of them.
        const auto set = upload ? &Account::setUploadLimitSetting : &Account::setDownloadLimitSetting;
        const auto get = upload ? &Account::uploadLimitSetting : &Account::downloadLimitSetting;
        (account.data()->*set)(stored);
        // Spies are created after the starting value is stored, so the signals of that step are
        // not counted.
        QSignalSpy changed(account.data(),
                           upload ? &Account::uploadLimitSettingChanged : &Account::downloadLimitSettingChanged);
        // Guards against a setter that announces or changes the wrong direction.
        QSignalSpy otherChanged(account.data(),
                                upload ? &Account::downloadLimitSettingChanged : &Account::uploadLimitSettingChanged);

        // Also starts after the first setter, so that a message counted below belongs to the
        // requested value.
        ParvellTest::LogCapture capture;
        (account.data()->*set)(requested);
        QCOMPARE((account.data()->*get)(), result);
        QCOMPARE(changed.size(), emitted ? 1 : 0);
        QCOMPARE(otherChanged.size(), 0);
        // Counts messages of any level first, then the exact text at info level, so a second or
        // differently worded message would be noticed.
        QCOMPARE(capture.count(QStringLiteral("limit setting was requested")), log.isEmpty() ? 0 : 1);
        if (!log.isEmpty())
            QCOMPARE(capture.count(QtInfoMsg, log), 1);

        // The manual limits announce only a change.
        QSignalSpy limitChanged(account.data(), upload ? &Account::uploadLimitChanged : &Account::downloadLimitChanged);
        const auto setLimit = upload ? &Account::setUploadLimit : &Account::setDownloadLimit;
        (account.data()->*setLimit)(250);
        (account.data()->*setLimit)(250);
        // The first call changes the limit to 250 and is announced; the repeated one is not.
        QCOMPARE(limitChanged.size(), 1);
        QCOMPARE(upload ? account->uploadLimit() : account->downloadLimit(), 250u);
    }

    // Rows pair a verb with a kind of body. The operation shows whether Qt's dedicated call was
    // used or a custom request, which is needed where the dedicated call takes no body.
    void sendRawRequest_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("body"); // none, device, bytes, multipart
        QTest::addColumn<QNetworkAccessManager::Operation>("operation");
        QTest::addColumn<bool>("bodySent");

        using Op = QNetworkAccessManager::Operation;
        QTest::newRow("GET") << QByteArray("GET") << "none" << Op::GetOperation << false;
        // A GET with a device must go out as a custom request, since the plain GET would leave the
        // body out.
        QTest::newRow("GET with device") << QByteArray("GET") << "device" << Op::CustomOperation << true;
        // An empty byte array counts as no body, so the plain GET is used, in contrast to the
        // device row above.
        QTest::newRow("GET with empty bytes") << QByteArray("GET") << "empty" << Op::GetOperation << false;
        QTest::newRow("HEAD") << QByteArray("HEAD") << "none" << Op::HeadOperation << false;
        QTest::newRow("DELETE with bytes") << QByteArray("DELETE") << "bytes" << Op::CustomOperation << true;
        QTest::newRow("PUT bytes") << QByteArray("PUT") << "bytes" << Op::PutOperation << true;
        QTest::newRow("POST device") << QByteArray("POST") << "device" << Op::PostOperation << true;
        QTest::newRow("POST multipart") << QByteArray("POST") << "multipart" << Op::PostOperation << true;
        // Qt has no call of its own for this verb, so it is a custom request even without a body.
        QTest::newRow("PROPFIND") << QByteArray("PROPFIND") << "none" << Op::CustomOperation << false;
        QTest::newRow("MKCOL multipart") << QByteArray("MKCOL") << "multipart" << Op::CustomOperation << true;
    }

    void sendRawRequest()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, body);
        QFETCH(QNetworkAccessManager::Operation, operation);
        QFETCH(bool, bodySent);

        auto account = connectedAccount();
        const QUrl url = _server->davUrl(account->url()).resolved(QUrl(QStringLiteral("a.txt")));
        // Qt reads the device while sending, so it has to stay open and alive until the reply is
        // finished. It lives to the end of this function, beyond the wait below.
        QBuffer device;
        device.setData("device body");
        device.open(QIODevice::ReadOnly);
        QNetworkReply *reply = nullptr;
        if (body == QLatin1String("none"))
            reply = account->sendRawRequest(verb, url);
        else if (body == QLatin1String("device"))
            reply = account->sendRawRequest(verb, url, QNetworkRequest(), &device);
        else if (body == QLatin1String("empty"))
            reply = account->sendRawRequest(verb, url, QNetworkRequest(), QByteArray());
        else if (body == QLatin1String("bytes"))
            reply = account->sendRawRequest(verb, url, QNetworkRequest(), QByteArray("byte body"));
        else {
            // Needs to outlive the upload, so it is allocated on the heap and then made a child of
            // the reply, which deletes it along with itself.
            auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"f\"");
            part.setBody("part body");
            multiPart->append(part);
            reply = account->sendRawRequest(verb, url, QNetworkRequest(), multiPart);
            multiPart->setParent(reply);
        }
        QVERIFY(reply);
        QCOMPARE(reply->operation(), operation);
        QCOMPARE(reply->url(), url);
        // The rows use the same file, so entries of earlier ones would spoil the count of 1.
        _server->log.clear();
        waitFor(reply);
        const auto entries = _server->log.find(verb, QStringLiteral("a.txt"));
        QCOMPARE(entries.size(), 1);
        // The size as the server saw it, which catches a body that was accepted by the call but
        // left out on the wire.
        QCOMPARE(entries.first().bodySize > 0, bodySent);
        // The request must carry the account's TLS configuration although the caller passed a
        // default request.
        QCOMPARE(reply->request().sslConfiguration(), account->getOrCreateSslConfig());
    }

    void defaultSslConfiguration()
    {
        auto account = Account::create();
        const auto config = account->getOrCreateSslConfig();
        // The options are named by what they disable, so false means that tickets, sharing and
        // persistence are in use. Qt turns persistence off by default, so the account has to
        // change that itself.
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QCOMPARE(config.ocspStaplingEnabled(), Theme::instance()->enableStaplingOCSP());

        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        // A depth of 3 makes this configuration differ from the default one, so the comparison
        // proves that the account's own was returned.
        own.setPeerVerifyDepth(3);
        account->setSslConfiguration(own);
        QCOMPARE(account->getOrCreateSslConfig(), own);
    }

    // New credentials bring a new network access manager. Cookies and proxy have to move over to
    // it, or the session would be lost.
    void credentialsKeepCookiesAndProxy()
    {
        auto account = connectedAccount();
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QNetworkCookie cookie("session", "42");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        jar->setAllCookies({cookie});
        account->setProxyType(QNetworkProxy::NoProxy);
        // A fresh manager reports the default proxy type, so an explicit NoProxy shows later
        // whether the setting was carried over.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

        // The guarded pointer turns null once the old manager is deleted, which is how its release
        // is observed.
        QPointer<QNetworkAccessManager> first = account->networkAccessManager();
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(account->networkAccessManager() != first);
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        // A manager owns its jar as a parent. If the jar stayed a child of the old manager, it
        // would be deleted along with it.
        QCOMPARE(jar->parent(), account->networkAccessManager());
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
        QTRY_VERIFY(!first); // released later

        account->resetNetworkAccessManager();
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        // The cookie is still there after two replacements of the manager.
        QCOMPARE(jar->allCookies().size(), 1);

        // A lent jar stays the account's.
        QNetworkAccessManager guest;
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), jar);
        // setCookieJar() normally makes the new manager the parent. The lending call has to undo
        // that, otherwise the guest would delete the account's jar at the end of this function.
        QCOMPARE(jar->parent(), account->networkAccessManager());

        // Empties the jar but keeps the object, so pointers held by others stay valid.
        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
    }

    // Dropping the cached connections ends the requests they carry instead of leaving them
    // waiting for ever; the next request goes out on a new connection.
    void clearCacheEndsRunningRequests()
    {
        auto account = connectedAccount();
        const QUrl url = _server->davUrl(account->url()).resolved(QUrl(QStringLiteral("a.txt")));
        TestServer::FaultActions stall;
        // The server takes the request and does not answer, so the reply is still open when the
        // cache is cleared.
        stall.stall = true;
        const int fault = _server->faults.addActions("GET", url.path(), stall);
        _server->log.clear();
        QNetworkReply *reply = account->sendRawRequest("GET", url);
        // Waits until the server has seen the request. Clearing earlier could hit it before it was
        // on a connection.
        QTRY_COMPARE(_server->log.count("GET", url.path()), 1);

        QSignalSpy finished(reply, &QNetworkReply::finished);
        account->clearQNAMCache();
        // Without the cancellation the stalled reply would not finish, and this check would fail
        // after ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        reply->deleteLater();

        // The fault lives in the shared server and would stall the next request too.
        _server->faults.remove(fault);
        QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::NoError);
    }

    // No user id is set here, so fetched credentials must first lead to a lookup on the server.
    // The account announces them after the id is known.
    void userIdFetchedAfterCredentials()
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        // Kept as a raw pointer to start the fetch by hand and to compare it with the signal's
        // argument.
        auto *creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"));
        account->setCredentials(creds);
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        _server->log.clear();
        creds->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(fetched.first().first().value<AbstractCredentials *>(), creds);
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        // Learning the user id changes the account, so one save is asked for.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(_server->log.count("GET", QStringLiteral("/ocs/v1.php/cloud/user")), 1);

        // Known user: no request, the signal comes at once.
        _server->log.clear();
        creds->fetchFromKeychain();
        QCOMPARE(fetched.size(), 2);
        // Gives an unwanted request time to arrive, since an empty log right after the call would
        // prove nothing.
        QTest::qWait(50);
        QCOMPARE(_server->log.entries().size(), 0);
    }

    // A failed lookup must not leave the login hanging: the signal still comes, and the login name
    // serves as the user id.
    void userIdFetchFails()
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        auto *creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
        account->setCredentials(creds);
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        ParvellTest::LogCapture log;
        creds->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(log.contains("Could not fetch user id. Login will probably not work."));
        QCOMPARE(account->davUser(), QStringLiteral("alice")); // falls back to the login name
    }

    void credentialsAskedRelayed()
    {
        auto account = Account::create();
        auto *creds = new DummyCredentials;
        account->setCredentials(creds);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        // The account has to pass on the signal that its credentials send when they have been
        // asked for.
        creds->askFromUser();
        QCOMPARE(asked.size(), 1);
    }

    // Takes one account through the answers to a certificate that is not trusted: no handler,
    // refused, refused earlier, accepted once and trusted. The order matters, as the account
    // remembers refusals and the handler's counter runs on.
    void sslErrors()
    {
        ParvellTest::ScratchDir dir;
        // A server of its own, because the shared one is started without TLS.
        TestServer::Server tlsServer;
        QVERIFY(tlsServer.startLoopback(true, dir.path()));
        // With no login required, an error can come from the handshake alone and not from the
        // credentials.
        tlsServer.model.requireAuthentication = false;

        auto account = Account::create();
        account->setUrl(tlsServer.loopbackUrl());
        account->setCredentials(new DummyCredentials);
        const QUrl url = tlsServer.loopbackUrl().resolved(QUrl(QStringLiteral("status.php")));

        // Without a handler every error fails the request.
        {
            ParvellTest::LogCapture log;
            // The missing handler is logged, and the request fails like a refused one.
            QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::SslHandshakeFailedError);
            QVERIFY(log.contains("called without valid SSL error handler for account"));
        }

        auto *handler = new TestSslErrorHandler;
        account->setSslErrorHandler(handler);
        QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::SslHandshakeFailedError);
        // The handler refuses by default, so the failure is its answer and no longer the lack of a
        // handler.
        QCOMPARE(handler->calls, 1);

        // Refused certificates are not asked about again until the refusals are reset.
        {
            ParvellTest::LogCapture log;
            QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::SslHandshakeFailedError);
            // The count is still 1: the stored refusal answered in place of the handler.
            QCOMPARE(handler->calls, 1);
            QVERIFY(log.contains("Certs not trusted by user decision, returning."));
        }
        account->resetRejectedCertificates();

        // Accepting without certificates lets this one reply through and saves nothing.
        handler->accept = true;
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::NoError);
        // Asked again after the reset, which brings the count from 1 to 2.
        QCOMPARE(handler->calls, 2);
        QVERIFY(saved.isEmpty());
        QVERIFY(account->approvedCerts().isEmpty());

        handler->trustChain = true;
        // A connection that is still open needs no handshake and so raises no error. Without
        // clearing, the handler would not be asked and could not hand over a certificate.
        account->clearQNAMCache(); // a fresh handshake
        QCOMPARE(waitFor(account->sendRawRequest("GET", url))->error(), QNetworkReply::NoError);
        QCOMPARE(handler->calls, 3);
        // Trust that has to last makes the account ask to be saved, in contrast to the acceptance
        // before.
        QCOMPARE(saved.size(), 1);
        // Exactly the certificate the handler handed back, the first of the chain.
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{tlsServer.certificates().serverCertificate()});
    }

    // Covers small setters that differ in whether they compare, emit or ask for a save.
    void flags()
    {
        auto account = Account::create();
        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        account->setAskUserForMnemonic(true);
        account->setAskUserForMnemonic(true);
        // This setter does not compare with the old value, so both calls emit.
        QCOMPARE(mnemonic.size(), 2);
        QVERIFY(account->askUserForMnemonic());

        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy fingerprint(account.data(), &Account::encryptionCertificateFingerprintChanged);
        account->setEncryptionCertificateFingerprint("abc");
        account->setEncryptionCertificateFingerprint("abc");
        QCOMPARE(fingerprint.size(), 1);
        // The repeated fingerprint changes nothing and asks for no second save.
        QCOMPARE(saved.size(), 1);

        account->setSkipE2eeMetadataChecksumValidation(true);
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());
        // Setting and resetting the flag add one save request between them.
        QCOMPARE(saved.size(), 2);

        QVERIFY(!account->remoteWipeRequested());
        account->setRemoteWipeRequested();
        QVERIFY(account->remoteWipeRequested());

        // Member properties are written without signals.
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        // setProperty() returns true just for a declared property, so this also proves that the
        // name exists. The value goes straight into the member, past setDavUser() with its signals
        // and save request.
        QVERIFY(account->setProperty("davUser", QStringLiteral("restored")));
        QCOMPARE(account->davUser(), QStringLiteral("restored"));
        QVERIFY(pretty.isEmpty());
        QCOMPARE(saved.size(), 2);
    }

    // Editors come from a server reply and are shared between copies of the capabilities. The test
    // follows which editor is chosen for a type and when the objects are deleted.
    void directEditors()
    {
        auto account = Account::create();
        // Qt keeps the keys of a JSON object sorted, so "a" is read before "b" although it stands
        // after it. Both offer the same type; "a" has an empty name and is passed over.
        const auto doc = QJsonDocument::fromJson(R"({"ocs":{"data":{"editors":{
            "b":{"id":"text","name":"Text","mimetypes":["text/markdown"],"optionalMimetypes":["text/plain"]},
            "a":{"id":"onlyoffice","name":"","mimetypes":["text/markdown"]},
            "c":{"id":"bare","name":"Bare","optionalMimetypes":["text/csv"]},
            "d":{"id":"second","name":"Second","mimetypes":["text/markdown"]}}}}})");
        account->slotDirectEditingRecieved(doc);

        const QMimeDatabase db;
        const QMimeType markdown = db.mimeTypeForName(QStringLiteral("text/markdown"));
        // Holds no share in the editor, so it turns null when the last owner goes.
        const QPointer<DirectEditor> editor = account->capabilities().getDirectEditorForMimetype(markdown).data();
        QVERIFY(editor);
        QCOMPARE(editor->id(), QStringLiteral("text")); // the unnamed one is skipped, the first added wins
        // The same editor is found through its optional type, by a separate lookup.
        QCOMPARE(account->capabilities().getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/plain")),
                 account->capabilities().getDirectEditorForMimetype(markdown));
        const auto bare = account->capabilities().getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/csv"));
        QVERIFY(bare);
        // An editor that lists optional types alone is still kept, with an empty list of main
        // types.
        QVERIFY(bare->mimeTypes().isEmpty());
        QVERIFY(account->findChildren<DirectEditor *>().isEmpty()); // shared, not children of the account

        // A reply without the expected objects changes nothing.
        account->slotDirectEditingRecieved(QJsonDocument::fromJson(R"({"ocs":{"data":[]}})"));
        QCOMPARE(account->capabilities().getDirectEditorForMimetype(markdown).data(), editor.data());

        // A refresh replaces the editors; a copy taken before keeps its own until it goes.
        std::optional<Capabilities> copy = account->capabilities();
        account->setCapabilities({{QStringLiteral("files"), QVariantMap()}});
        QCOMPARE(account->capabilities().getDirectEditorForMimetype(markdown), DirectEditorPtr());
        account->slotDirectEditingRecieved(doc);
        const QPointer<DirectEditor> refreshed = account->capabilities().getDirectEditorForMimetype(markdown).data();
        // The comparison is reliable because the copy keeps the old editor alive, so the new one
        // cannot have been given its address.
        QVERIFY(refreshed && refreshed != editor);
        QCOMPARE(copy->getDirectEditorForMimetype(markdown).data(), editor.data());
        // The copy held the last share in the old editors, so dropping it deletes them.
        copy.reset();
        QVERIFY(!editor);
        // So does a new listing for the same capabilities.
        account->slotDirectEditingRecieved(doc);
        QVERIFY(!refreshed);

        // Without URL or ETag nothing is fetched.
        account->setUrl(_server->loopbackUrl());
        account->setCredentials(new DummyCredentials);
        _server->log.clear();
        account->fetchDirectEditors(QUrl(), QStringLiteral("etag"));
        account->fetchDirectEditors(_server->loopbackUrl(), QString());
        // Waits for a request that must not come; an immediate look at the log would miss a late
        // one.
        QTest::qWait(50);
        QCOMPARE(_server->log.entries().size(), 0);
    }

    // The %1 in a message stands for host and port, which are known only once the server runs. The
    // second row logs in with the ordinary password, which the server refuses to remove, answering
    // 403.
    void deleteAppToken_data()
    {
        QTest::addColumn<bool>("withAppPassword");
        QTest::addColumn<QString>("message");
        QTest::newRow("app password") << true << "AppToken for user: alice@%1 has been removed.";
        QTest::newRow("login password") << false << "AppToken remove failed for user: alice@%1 with code: 403";
    }

    void deleteAppToken()
    {
        QFETCH(bool, withAppPassword);
        QFETCH(QString, message);

        // A reference into the shared server, so changes made here are seen by other slots.
        auto &user = _server->model.defaultUser();
        const QString appPassword = QStringLiteral("app-password-for-revocation");
        // Put back at the end, so later tests find the user as it was.
        const QStringList previous = user.appPasswords;
        user.appPasswords = {appPassword};
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"),
                                                        withAppPassword ? appPassword : QStringLiteral("secret")));

        ParvellTest::LogCapture log;
        _server->log.clear();
        account->deleteAppToken();
        // Built with the port because the account's own name for the user contains it.
        const QString hostPort
                = _server->loopbackUrl().host() + QLatin1Char(':') + QString::number(_server->loopbackUrl().port());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(message.arg(hostPort)), 10000);
        QCOMPARE(_server->log.count("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword")), 1);
        // The app password is gone just when the account was logged in with it. After the refused
        // call it must still be there.
        QCOMPARE(user.appPasswords.isEmpty(), withAppPassword);
        user.appPasswords = previous;
    }

    // Rows combine lock type, owner and token. A user lock can be released by its owner, a token
    // lock by whoever has the token.
    void fileLockState_data()
    {
        QTest::addColumn<bool>("inJournal");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("canUnlock");

        using E = SyncFileItemEnums::LockOwnerType;
        QTest::newRow("own user lock") << true << true << int(E::UserLock) << "alice"
                                       << "" << true;
        QTest::newRow("other user's lock") << true << true << int(E::UserLock) << "bob"
                                           << "" << false;
        // Belongs to the same user as the first row, yet cannot be released: a lock held by an app
        // is not the user's to remove.
        QTest::newRow("app lock") << true << true << int(E::AppLock) << "alice"
                                  << "" << false;
        // The owner "x" is not the account's user, so the stored token alone decides.
        QTest::newRow("token lock with token") << true << true << int(E::TokenLock) << "x"
                                               << "tok" << true;
        QTest::newRow("token lock without token") << true << true << int(E::TokenLock) << "x"
                                                  << "" << false;
        // A known file without a lock counts as one that may be unlocked, while the next row shows
        // that a file missing from the journal does not.
        QTest::newRow("not locked") << true << false << int(E::UserLock) << "alice"
                                    << "" << true;
        QTest::newRow("no record") << false << false << int(E::UserLock) << ""
                                   << "" << false;
    }

    void fileLockState()
    {
        QFETCH(bool, inJournal);
        QFETCH(bool, locked);
        QFETCH(int, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        QFETCH(bool, canUnlock);

        ParvellTest::ScratchDir dir;
        SyncJournalDb journal(dir.path() + QStringLiteral("/journal.db"));
        // Without a record the journal is still passed in, so the lookup itself has to cope with a
        // path it does not know.
        if (inJournal) {
            SyncJournalFileRecord record;
            record._path = "Documents/a.odt";
            record._etag = "e";
            record._fileId = "1";
            record._lockstate._locked = locked;
            record._lockstate._lockOwnerType = ownerType;
            record._lockstate._lockOwnerId = ownerId;
            record._lockstate._lockToken = token;
            QVERIFY(journal.setFileRecord(record));
        }
        auto account = Account::create();
        // The owner is empty just in the row without a record, so there the account has no user
        // either.
        account->setDavUser(ownerId.isEmpty() ? QString() : QStringLiteral("alice"));
        const QString path = QStringLiteral("Documents/a.odt");
        // A missing record reads as unlocked, so callers get no separate answer for an unknown
        // file.
        QCOMPARE(account->fileLockStatus(&journal, path),
                 locked ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem);
        QCOMPARE(account->fileCanBeUnlocked(&journal, path), canUnlock);
    }

    void cookieJarPath()
    {
        auto account = Account::create();
        account->setId(QStringLiteral("3"));
        // The account's id is part of the file name, which keeps the cookies of several accounts
        // apart.
        QVERIFY(account->cookieJarPath().endsWith(QStringLiteral("/cookies3.db")));
    }
};

QTEST_GUILESS_MAIN(TestAccount)
#include "testaccount.moc"
