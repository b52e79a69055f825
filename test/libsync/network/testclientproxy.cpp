/*
 * Checks how ClientProxy turns stored settings, policy files and proxy environment variables into
 * the application proxy of the process, and how it looks up the system proxy for a URL. The set-up
 * once per run moves the settings and policy folders below a scratch folder and clears the proxy
 * variables; before each test and data row the files are removed and a known stale proxy is
 * applied. The data-driven tests then write just the files and variables of their row, call
 * ClientProxy and compare its result with the row. The application proxy, the environment and the
 * settings paths belong to the whole process, so a test relies on that reset and not on what ran
 * before it.
 */
#include "account.h"
#include "clientproxy.h"
#include "configfile.h"
#include "envguard.h"
#include "keychainchunk.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "managedsettings.h"
#include "scratchdir.h"
#include "systemconfig_p.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

using Mode = ClientProxy::AccountProxyMode;

// Merges the values into the file instead of replacing it: keys already there and not named in the
// map keep their values. Several tests rely on this to change one key between two calls.
void writeSettings(const QString &path, const QVariantMap &values)
{
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// Runs the read job to its end before returning. A failed read gives a null string, so a missing
// entry fails a comparison with the expected text instead of stopping the test.
QString keychainEntry(const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

// What an earlier call left as the application proxy; types that change nothing keep it.
const QNetworkProxy staleProxy(QNetworkProxy::HttpProxy, QStringLiteral("stale.example"), 1);

// Takes the answer of a system proxy look-up the way the program's connection check does.
class LookupReceiver : public QObject
{
    Q_OBJECT
public:
    QNetworkProxy proxy;
    // The thread the slot ran in, null until an answer arrives. It shows whether the answer came
    // back to the receiver's own thread.
    QThread *thread = nullptr;
    // A counter and not a flag, so that a second answer seen by the comparison with 1 makes it
    // fail.
    int answers = 0;

public Q_SLOTS:
    // Connected by name through the SLOT() string, which is resolved at run time: after a change
    // of name or parameter type the callers still compile, but no answer arrives.
    void systemProxyLookupDone(const QNetworkProxy &answer)
    {
        proxy = answer;
        thread = QThread::currentThread();
        ++answers;
    }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a partner ending
// in _data runs once for each row of that partner.
class TestClientProxy : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _keyring;
    ScratchDir _scratch;
    EnvGuard _env;
    // Takes the enforced values, which override the user's settings file key by key.
    QString _policyFile;
    // Takes the default values, which count only while the user has made no proxy choice of their
    // own.
    QString _defaultsFile;

    // Asks for the path at each call, so it follows the folder set in initTestCase() and must not
    // be used to write before that.
    static QString configFile() { return ConfigFile().configFile(); }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions, so none of them runs with the
    // paths only half redirected.
    void initTestCase()
    {
        _keyring = std::make_unique<KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QVERIFY(ConfigFile::setConfDir(_scratch.filePath(QStringLiteral("conf"))));
        SystemConfig::setRootForTesting(_scratch.mkpath(QStringLiteral("etc")));
        // The policy files of the system, below the scratch folder.
        _policyFile = _scratch.filePath(QStringLiteral("etc/Parvell/policies.conf"));
        _defaultsFile = _scratch.filePath(QStringLiteral("etc/Parvell/Parvell.conf"));

        // The system proxy comes from the environment alone: no desktop session is asked.
        for (const char *name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "DESKTOP_SESSION",
                                 "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            _env.unset(name);
    }

    // Ends the session while the scratch folder and the environment guard still exist. Left to the
    // destructor it would go after both, since members are destroyed in reverse order of
    // declaration.
    void cleanupTestCase() { _keyring.reset(); }

    // Qt Test calls this before each test function and again before each data row. Removing a file
    // that does not exist just returns false, which is fine here.
    void init()
    {
        QFile::remove(configFile());
        QFile::remove(_policyFile);
        QFile::remove(_defaultsFile);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        // The host stale.example is expected only by the two caching rows, so in the other rows of
        // setupFromConfig() a set-up that did nothing shows as a wrong host or type.
        QNetworkProxy::setApplicationProxy(staleProxy);
    }

    // The settings file and the policies, and the application proxy they give.
    void setupFromConfig_data()
    {
        QTest::addColumn<QVariantMap>("file"); // empty: no settings file
        // Policy files use bare names such as proxyType, while the settings file groups its keys,
        // as in Proxy/type.
        QTest::addColumn<QVariantMap>("enforced");
        QTest::addColumn<QVariantMap>("defaults");
        // The value for http_proxy; when empty, the variable stays unset.
        QTest::addColumn<QByteArray>("systemProxy");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // Whether the system proxy was the choice, not whether one was found: with no proxy in the
        // environment the type is NoProxy and this is still true.
        QTest::addColumn<bool>("systemDefault");

        const QByteArray system = "http://sys.example:3128";
        const QVariantMap none;
        // Proxy/type holds the numbers of QNetworkProxy::ProxyType: 1 is SOCKS5, 2 no proxy, 3
        // HTTP, 4 and 5 the caching types. The 0 of DefaultProxy stands for the system proxy here.
        const QVariantMap http{{"Proxy/type", 3}, {"Proxy/host", "h.example"}, {"Proxy/port", 8080}};
        const QVariantMap corpDefaults{{"proxyType", 3}, {"proxyHost", "corp.example"}, {"proxyPort", 3128}};
        const int Http = QNetworkProxy::HttpProxy;
        const int Socks = QNetworkProxy::Socks5Proxy;
        const int No = QNetworkProxy::NoProxy;

        QTest::newRow("no settings file: the system proxy")
                << none << none << none << system << Http << "sys.example" << 3128 << true;
        QTest::newRow("no settings file, no system proxy")
                << none << none << none << QByteArray() << No << "" << 0 << true;
        QTest::newRow("system chosen") << QVariantMap{{"Proxy/type", 0}, {"Proxy/host", "ignored.example"}} << none
                                       << none << system << Http << "sys.example" << 3128 << true;
        // A file that exists but says nothing about a proxy counts like type 0.
        QTest::newRow("file without proxy keys")
                << QVariantMap{{"timeout", 10}} << none << none << system << Http << "sys.example" << 3128 << true;
        QTest::newRow("http") << http << none << none << system << Http << "h.example" << 8080 << false;
        QTest::newRow("socks5") << QVariantMap{{"Proxy/type", 1}, {"Proxy/host", "s.example"}, {"Proxy/port", 1080}}
                                << none << none << system << Socks << "s.example" << 1080 << false;
        QTest::newRow("no proxy") << QVariantMap{{"Proxy/type", 2}, {"Proxy/host", "h.example"}, {"Proxy/port", 1}}
                                  << none << none << system << No << "" << 0 << false;
        // Type 3 is the user's own choice, so the policy defaults do not fill in the missing host:
        // the result is an HTTP proxy with an empty host and port 0, not corp.example:3128.
        QTest::newRow("http without host")
                << QVariantMap{{"Proxy/type", 3}} << none << corpDefaults << system << Http << "" << 0 << false;
        // Unlike a default, an enforced host does fill the gap. The port stays 0 because neither
        // file gives one.
        QTest::newRow("http without host, host enforced")
                << QVariantMap{{"Proxy/type", 3}} << QVariantMap{{"proxyHost", "corp.example"}} << none << system
                << Http << "corp.example" << 0 << false;
        QTest::newRow("enforced no proxy beats http")
                << http << QVariantMap{{"proxyType", 2}} << none << system << No << "" << 0 << false;
        // Enforcement works for single keys: the port 8080 becomes 9999, while type and host still
        // come from the user's file.
        QTest::newRow("enforced port only")
                << http << QVariantMap{{"proxyPort", 9999}} << none << system << Http << "h.example" << 9999 << false;
        QTest::newRow("enforced system proxy beats http")
                << http << QVariantMap{{"proxyType", 0}} << none << system << Http << "sys.example" << 3128 << true;
        // Type 0 leaves room for the policy default even though it is written in the file. The
        // default then replaces the system proxy, so systemDefault is false.
        QTest::newRow("default http for a system choice") << QVariantMap{{"Proxy/type", 0}} << none << corpDefaults
                                                          << system << Http << "corp.example" << 3128 << false;
        QTest::newRow("default http without a file")
                << none << none << corpDefaults << system << Http << "corp.example" << 3128 << false;
        QTest::newRow("default http not for a socks5 choice")
                << QVariantMap{{"Proxy/type", 1}, {"Proxy/host", "s.example"}, {"Proxy/port", 1080}} << none
                << corpDefaults << system << Socks << "s.example" << 1080 << false;
        // The type is left alone by the set-up, so the proxy from init() stays in force, and the
        // host in the file is not used.
        QTest::newRow("http caching changes nothing")
                << QVariantMap{{"Proxy/type", 4}, {"Proxy/host", "h.example"}} << none << none << system << Http
                << "stale.example" << 1 << false;
        QTest::newRow("ftp caching changes nothing")
                << QVariantMap{{"Proxy/type", 5}} << none << none << system << Http << "stale.example" << 1 << false;
    }

    void setupFromConfig()
    {
        QFETCH(QVariantMap, file);
        QFETCH(QVariantMap, enforced);
        QFETCH(QVariantMap, defaults);
        QFETCH(QByteArray, systemProxy);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, systemDefault);

        // An empty map must leave no file behind, because a missing settings file is a case of its
        // own; the check of exists() below confirms it.
        if (!file.isEmpty())
            writeSettings(configFile(), file);
        if (!enforced.isEmpty())
            writeSettings(_policyFile, enforced);
        if (!defaults.isEmpty())
            writeSettings(_defaultsFile, defaults);
        // Local to the row, so that http_proxy is gone again for rows that expect no system proxy.
        EnvGuard env;
        if (!systemProxy.isEmpty())
            env.set("http_proxy", systemProxy);
        QCOMPARE(ConfigFile().exists(), !file.isEmpty());

        ClientProxy().setupQtProxyFromConfig();
        const QNetworkProxy applied = QNetworkProxy::applicationProxy();
        // QCOMPARE wants both sides of one type, hence the casts of the enum here and of the
        // 16-bit port below.
        QCOMPARE(int(applied.type()), type);
        QCOMPARE(applied.hostName(), host);
        QCOMPARE(int(applied.port()), port);
        // The system proxy is expected as a concrete proxy with host and port, as in
        // sys.example:3128, and not through Qt's own system configuration switch.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(ClientProxy::isUsingSystemDefault(), systemDefault);
    }

    // Uses one ClientProxy for three set-ups in a row, so anything it kept from an earlier one
    // would show in the next.
    void setupReadsTheSystemProxyAgain()
    {
        writeSettings(configFile(), {{"Proxy/type", 3}, {"Proxy/host", "h.example"}, {"Proxy/port", 8080}});
        ClientProxy proxy;
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("h.example"));

        // Back to the system's: not the HTTP proxy fixed a moment ago.
        writeSettings(configFile(), {{"Proxy/type", 0}});
        // The host and port written before are still in the file, but type 0 must ignore them.
        // With no proxy variable set, the answer is NoProxy.
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        // Only the environment changes before the last set-up, so the new host can come from
        // nowhere but a fresh look-up.
        EnvGuard env("http_proxy", "http://later.example:81");
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("later.example"));
    }

    void credentialsFromTheKeychain()
    {
        const QString password = QStringLiteral("s3cr3t-pässword");
        ConfigFile().setProxyType(3, QStringLiteral("h.example"), 8080, true, QStringLiteral("ann"), password);
        // Must exist before the set-up, whose log lines it has to catch. The line with host and
        // port is expected, and no captured line may hold the password.
        LogCapture log;
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().user(), QStringLiteral("ann"));
        QCOMPARE(QNetworkProxy::applicationProxy().password(), password);
        QVERIFY(log.contains(QStringLiteral("Set proxy configuration to HTTP \"HttpProxy://h.example:8080\"")));
        for (const auto &entry : log.entries())
            QVERIFY2(!entry.message.contains(password), qPrintable(entry.message));
        QFile file(configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches for the ASCII start of the password only: an INI file may store the "ä" in
        // escaped form, and a search for the whole text could then miss it.
        QVERIFY(!file.readAll().contains("s3cr3t"));

        // Without authentication neither the user nor the password is used.
        writeSettings(configFile(), {{"Proxy/needsAuth", false}});
        // Only Proxy/needsAuth was changed in the file, so this flag alone has to keep the stored
        // credentials out of the proxy.
        ClientProxy().setupQtProxyFromConfig();
        QVERIFY(QNetworkProxy::applicationProxy().user().isEmpty());
        QVERIFY(QNetworkProxy::applicationProxy().password().isEmpty());
    }

    void accountProxyMode_data()
    {
        QTest::addColumn<int>("accountType"); // -1: a new account, never set
        QTest::addColumn<bool>("accountManaged");
        QTest::addColumn<QVariantMap>("file");
        QTest::addColumn<QVariantMap>("defaults");
        QTest::addColumn<Mode>("mode");

        const QVariantMap none;
        const QVariantMap noProxy{{"Proxy/type", 2}};
        const QVariantMap systemProxy{{"Proxy/type", 0}};
        // DefaultProxy is 0 and so passes the check for a set type in the test. It makes the
        // account follow the global settings, whereas -1 leaves the account as created.
        const int Default = QNetworkProxy::DefaultProxy;

        QTest::newRow("own http, global no proxy")
                << int(QNetworkProxy::HttpProxy) << false << noProxy << none << Mode::AccountProxy;
        QTest::newRow("own socks5, global system")
                << int(QNetworkProxy::Socks5Proxy) << false << systemProxy << none << Mode::AccountProxy;
        QTest::newRow("own no proxy") << int(QNetworkProxy::NoProxy) << false << systemProxy << none
                                      << Mode::AccountProxy;
        QTest::newRow("new account") << -1 << false << systemProxy << none << Mode::AccountProxy;
        QTest::newRow("default, global no proxy") << Default << false << noProxy << none << Mode::ApplicationProxy;
        // The type alone decides: HTTP without any host still counts as a proxy of the
        // application.
        QTest::newRow("default, global http")
                << Default << false << QVariantMap{{"Proxy/type", 3}} << none << Mode::ApplicationProxy;
        QTest::newRow("default, global system") << Default << false << systemProxy << none << Mode::SystemProxy;
        QTest::newRow("default, no settings file") << Default << false << none << none << Mode::SystemProxy;
        // The same global setting gives ApplicationProxy for an account that is not managed;
        // managed proxy settings on the account take it out of the global choice.
        QTest::newRow("default, managed, global no proxy") << Default << true << noProxy << none << Mode::SystemProxy;
        // The file asks for the system proxy, but the policy default turns that into HTTP, so the
        // mode has to be worked out after the policies are applied.
        QTest::newRow("default, policy default http")
                << Default << false << systemProxy << QVariantMap{{"proxyType", 3}, {"proxyHost", "corp.example"}}
                << Mode::ApplicationProxy;
    }

    void accountProxyMode()
    {
        QFETCH(int, accountType);
        QFETCH(bool, accountManaged);
        QFETCH(QVariantMap, file);
        QFETCH(QVariantMap, defaults);
        QFETCH(Mode, mode);

        if (!file.isEmpty())
            writeSettings(configFile(), file);
        if (!defaults.isEmpty())
            writeSettings(_defaultsFile, defaults);
        auto account = Account::create();
        if (accountType >= 0)
            account->setProxyType(static_cast<QNetworkProxy::ProxyType>(accountType));
        if (accountManaged) {
            ManagedProxySettings managed;
            // Marks both the settings and the host as managed and enforced. No proxy type is
            // given, only the host.
            managed.managed = managed.enforced = managed.hostManaged = managed.hostEnforced = true;
            managed.host = QStringLiteral("corp.example");
            account->applyManagedProxySettings(managed);
        }
        QCOMPARE(ClientProxy::accountProxyMode(*account), mode);
    }

    void printProxy_data()
    {
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<QString>("text");

        QNetworkProxy withCredentials(QNetworkProxy::HttpProxy, QStringLiteral("h"), 8080, QStringLiteral("u"),
                                      QStringLiteral("secret"));
        QTest::newRow("http") << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 8080)
                              << "HttpProxy://h:8080";
        QTest::newRow("never the credentials") << withCredentials << "HttpProxy://h:8080";
        // An unset host prints as nothing and an unset port as 0, which leaves "://:0" after the
        // type name.
        QTest::newRow("no proxy") << QNetworkProxy(QNetworkProxy::NoProxy) << "NoProxy://:0";
        QTest::newRow("default") << QNetworkProxy() << "DefaultProxy://:0";
        QTest::newRow("socks5") << QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("s"), 65535)
                                << "Socks5Proxy://s:65535";
        QTest::newRow("http caching") << QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("c"), 1)
                                      << "HttpCachingProxy://c:1";
        QTest::newRow("ftp caching") << QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("f"), 21)
                                     << "FtpCachingProxy://f:21";
    }

    void printProxy()
    {
        QFETCH(QNetworkProxy, proxy);
        QFETCH(QString, text);
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), text);
    }

    void saveFromSettings()
    {
        const QString otherFile = _scratch.filePath(QStringLiteral("other.cfg"));
        // init() does not remove this file, and writeSettings() would merge into one left over.
        QFile::remove(otherFile);
        writeSettings(otherFile, {{"Proxy/host", "h.example"}, {"Proxy/port", 8080}});
        ClientProxy proxy;
        // Host and port without a type are not enough to migrate: nothing is saved, not even an
        // empty settings file.
        proxy.saveProxyConfigurationFromSettings(QSettings(otherFile, QSettings::IniFormat));
        QVERIFY(!ConfigFile().exists());

        // The file being migrated keeps its password encoded, as earlier versions wrote it.
        writeSettings(otherFile,
                      {{"Proxy/type", 3},
                       {"Proxy/user", "ann"},
                       {"Proxy/needsAuth", true},
                       {"Proxy/pass", QByteArray("pässword").toBase64()}});
        // The second write added to the file, so the host and port from the first one are still
        // there and are migrated together with the type.
        proxy.saveProxyConfigurationFromSettings(QSettings(otherFile, QSettings::IniFormat));
        ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("h.example"));
        QCOMPARE(cfg.proxyPort(), 8080);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("ann"));
        // The keychain must hold the decoded password, and the new settings file must not have the
        // key at all, in any form.
        QCOMPARE(keychainEntry(cfg.keychainProxyPasswordKey()), QStringLiteral("pässword"));
        QVERIFY(!QSettings(configFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
    }

    void cleanupGlobalNetworkConfiguration()
    {
        writeSettings(configFile(),
                      {{"Proxy/type", 3},
                       {"Proxy/host", "h"},
                       {"Proxy/port", 1},
                       {"Proxy/user", "u"},
                       {"Proxy/pass", "cA=="},
                       {"Proxy/needsAuth", true},
                       {"timeout", 10}});
        ClientProxy().cleanupGlobalNetworkConfiguration();
        // Comparing the whole key list shows both that no key of the Proxy group is left and that
        // the unrelated timeout survives.
        QCOMPARE(QSettings(configFile(), QSettings::IniFormat).allKeys(), QStringList{"timeout"});
    }

    void lookupSystemProxy_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("httpProxy");
        QTest::addColumn<QByteArray>("httpsProxy");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        const QUrl http(QStringLiteral("http://cloud.example/"));
        const QUrl https(QStringLiteral("https://cloud.example/"));
        const QByteArray px = "http://px.example:3128";
        const QByteArray spx = "http://spx.example:8443";
        const QByteArray none;
        const int No = QNetworkProxy::NoProxy;
        const int Http = QNetworkProxy::HttpProxy;

        QTest::newRow("no system proxy") << https << none << none << none << No << "" << 0;
        // Both variables are set, and the scheme of the URL picks between them: http takes
        // px.example:3128, https in the next row spx.example:8443.
        QTest::newRow("http_proxy") << http << px << spx << none << Http << "px.example" << 3128;
        QTest::newRow("https_proxy for https") << https << px << spx << none << Http << "spx.example" << 8443;
        // A host named in no_proxy gets NoProxy even though https_proxy is set; the next row shows
        // that another name there has no such effect.
        QTest::newRow("no_proxy names the host") << https << px << spx << QByteArray("cloud.example") << No << "" << 0;
        QTest::newRow("no_proxy names another host")
                << https << px << spx << QByteArray("other.example") << Http << "spx.example" << 8443;
        // The scheme inside the variable's value gives the proxy type, here SOCKS5 although the
        // variable is http_proxy.
        QTest::newRow("socks5") << http << QByteArray("socks5://sx.example:1080") << none << none
                                << int(QNetworkProxy::Socks5Proxy) << "sx.example" << 1080;
    }

    void lookupSystemProxy()
    {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, httpProxy);
        QFETCH(QByteArray, httpsProxy);
        QFETCH(QByteArray, noProxy);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);

        // Has to stay in scope until the answer has arrived, since the look-up is asynchronous and
        // depends on these variables.
        EnvGuard env;
        if (!httpProxy.isEmpty())
            env.set("http_proxy", httpProxy);
        if (!httpsProxy.isEmpty())
            env.set("https_proxy", httpsProxy);
        if (!noProxy.isEmpty())
            env.set("no_proxy", noProxy);

        LookupReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(url, &receiver, SLOT(systemProxyLookupDone(QNetworkProxy)));
        // Keeps the event loop running while it waits; a plain comparison would run before the
        // answer could be delivered.
        QTRY_COMPARE(receiver.answers, 1);
        QCOMPARE(receiver.thread, QThread::currentThread());
        QCOMPARE(int(receiver.proxy.type()), type);
        QCOMPARE(receiver.proxy.hostName(), host);
        QCOMPARE(int(receiver.proxy.port()), port);
    }

    // Passes when nothing crashes: there is no receiver left whose answer could be compared.
    void lookupForAReceiverGoneMeanwhile()
    {
        auto *receiver = new LookupReceiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("https://cloud.example/")), receiver,
                                            SLOT(systemProxyLookupDone(QNetworkProxy)));
        // No event loop has run since the call, so no queued answer can have reached the receiver
        // before it is deleted.
        delete receiver;
        // Waits up to ten seconds for the tasks of the global pool, so that a look-up running
        // there ends within this test. Events it posted to this thread are handled by the next
        // line.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
    }
};

// Creates a QCoreApplication without a GUI, which is enough for the event loop used above. The
// .moc file has to be included because classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
