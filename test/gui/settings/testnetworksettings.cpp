/*
 * Checks the proxy and bandwidth page against a real account held by the account manager and
 * served by an in-process server. The usual path is to prepare the account, build the page from
 * it, operate its widgets by object name, and then read the account or the settings file to see
 * what was stored. Enforced settings come from a policy file that is installed as the device
 * source once and written by the case that needs it. The last case goes further and measures, from
 * the server's request log, that a new upload limit slows a sync already under way.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "keyringsession.h"
#include "managedsettings.h"
#include "networksettings.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "settingsswitch.h"
#include "settingstestutil.h"
#include "syncengine.h"
#include "waitfor.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using namespace HKV;
using ParvellTest::child;
using ParvellTest::storedSetting;
using LimitSetting = Account::AccountNetworkTransferLimitSetting;

namespace {

// The page of an account that the account manager holds, as the program opens it.
struct Fixture
{
    // Declared before the account, which is built from it. Members are destroyed in reverse order,
    // so the server is still there when the account reference goes.
    std::unique_ptr<TestServer::Server> server = std::make_unique<TestServer::Server>();
    AccountPtr account = NetworkTest::inProcessAccount(*server);
    // Belongs to the account manager, which gets it back through deleteAccount() in the
    // destructor.
    AccountState *state = nullptr;

    // prepare runs before the account is added, so its values are in place when the manager starts
    // working with the account. The wait lets the first connection check finish, so it cannot
    // interfere with the state a case sets afterwards.
    explicit Fixture(const std::function<void(Account &)> &prepare = {})
    {
        if (prepare)
            prepare(*account);
        state = AccountManager::instance()->addAccount(account);
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
    }
    // Waits for a running connection check before the account state is removed, then carries out
    // the pending deleteLater() calls while the server and account members still exist.
    ~Fixture()
    {
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
        AccountManager::instance()->deleteAccount(state);
        NetworkTest::flushDeferredDeletes();
    }
    // The caller owns the page. Declared after the fixture in a case, it is destroyed first, while
    // its account is still registered.
    std::unique_ptr<NetworkSettings> page()
    {
        auto page = std::make_unique<NetworkSettings>(account);
        return page;
    }
};

// Returns the settings file as raw text, so a search covers every key. A file that cannot be
// opened gives an empty string, so a check that something is absent needs a partner that finds
// something present.
QString configText()
{
    QFile file(ConfigFile().configFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestNetworkSettings : public QObject
{
    Q_OBJECT
    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    ParvellTest::ScratchDir _scratch;
    // Path of the policy file. The file itself exists just while a case enforces something.
    QString _policyFile;

private Q_SLOTS:
    void initTestCase()
    {
        // Proxy passwords go to the keychain, so a usable session must be up before any account is
        // saved. If it is not ready, the run stops here with its error text.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        _policyFile = _scratch.filePath(QStringLiteral("policies.conf"));
        // The factory builds a new list of sources on each call and holds its own copy of the
        // path. The file need not exist yet: a case writes it before it creates its fixture.
        ConfigFile::setDeviceSourcesFactory([policy = _policyFile] {
            SettingSources sources;
            sources.push_back(std::make_unique<NativeSettingsSource>(policy, SettingSourceType::SystemPolicy,
                                                                     EnforcementState::Enforced, 200));
            return sources;
        });
    }

    // Removes the policy also after a failed case, so that an enforced value does not lock
    // controls in the next one. A missing file is fine, as the result is ignored.
    void cleanup() { QFile::remove(_policyFile); }

    // Each row gives the stored type and port, then the radio button, type text and port the page
    // must show. A stored port of 0 is shown as 8080, while 3128 and 21 are shown unchanged. The
    // type box reads "SOCKS5 proxy" for that type and "HTTP(S) proxy" for the others.
    void opensWithStoredProxy_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("typeShown");
        QTest::addColumn<int>("portShown");
        QTest::newRow("system") << int(QNetworkProxy::DefaultProxy) << 0 << "systemProxyRadioButton"
                                << "HTTP(S) proxy" << 8080;
        QTest::newRow("none") << int(QNetworkProxy::NoProxy) << 3128 << "noProxyRadioButton"
                              << "HTTP(S) proxy" << 3128;
        QTest::newRow("socks on port 0") << int(QNetworkProxy::Socks5Proxy) << 0 << "manualProxyRadioButton"
                                         << "SOCKS5 proxy" << 8080;
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy) << 3128 << "manualProxyRadioButton"
                              << "HTTP(S) proxy" << 3128;
        // Types the page cannot show leave the form's "No proxy".
        QTest::newRow("ftp caching") << int(QNetworkProxy::FtpCachingProxy) << 21 << "noProxyRadioButton"
                                     << "HTTP(S) proxy" << 21;
    }

    void opensWithStoredProxy()
    {
        QFETCH(int, type);
        QFETCH(int, port);
        QFETCH(QString, checked);
        QFETCH(QString, typeShown);
        QFETCH(int, portShown);
        Fixture f([&](Account &account) {
            account.setProxySettings(QNetworkProxy::ProxyType(type), QStringLiteral("proxy.example"), port, true,
                                     QStringLiteral("pu"), QStringLiteral("proxy-secret"));
        });
        auto page = f.page();
        QVERIFY(child<QRadioButton>(page.get(), qPrintable(checked))->isChecked());
        QCOMPARE(child<QComboBox>(page.get(), "typeComboBox")->currentText(), typeShown);
        QCOMPARE(child<QSpinBox>(page.get(), "portSpinBox")->value(), portShown);
        QCOMPARE(child<QLineEdit>(page.get(), "hostLineEdit")->text(), QStringLiteral("proxy.example"));
        QVERIFY(child<SettingsSwitch>(page.get(), "authRequiredcheckBox")->isChecked());
        QVERIFY(child<QWidget>(page.get(), "authWidgets")->isEnabled());
        QCOMPARE(child<QLineEdit>(page.get(), "userLineEdit")->text(), QStringLiteral("pu"));
        // The page is never shown here, so isVisible() would be false for all its widgets.
        // isVisibleTo() tells whether the group would appear together with the page.
        QCOMPARE(child<QWidget>(page.get(), "manualSettings")->isVisibleTo(page.get()),
                 checked == QLatin1String("manualProxyRadioButton"));
        // Filling the form wrote nothing back.
        QCOMPARE(int(f.account->proxyType()), type);
        // In the SOCKS row the spin box shows 8080 while the account must still hold 0: replacing
        // the port for display may not count as an edit.
        QCOMPARE(f.account->proxyPort(), port);
    }

    void manualProxySavedAtOnce()
    {
        Fixture f;
        auto page = f.page();
        QVERIFY(!child<QWidget>(page.get(), "authWidgets")->isEnabled());
        child<QRadioButton>(page.get(), "manualProxyRadioButton")->click();
        QVERIFY(child<QWidget>(page.get(), "manualSettings")->isVisibleTo(page.get()));
        // Chosen without a host: stored as no proxy, and the field is framed.
        QCOMPARE(f.account->proxyType(), QNetworkProxy::NoProxy);
        auto *host = child<QLineEdit>(page.get(), "hostLineEdit");
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));

        host->setText(QStringLiteral("proxy.example"));
        QCOMPARE(host->styleSheet(), QString());
        // setText() emits textChanged but not editingFinished, so the test sends the signal that
        // saving waits for. The frame is already gone by then, as it follows the text and not the
        // save.
        Q_EMIT host->editingFinished();
        QCOMPARE(f.account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(f.account->proxyHostName(), QStringLiteral("proxy.example"));
        // Nobody touched the port, so this is the value the form starts with.
        QCOMPARE(f.account->proxyPort(), 8080);

        child<QComboBox>(page.get(), "typeComboBox")->setCurrentIndex(1);
        // Index 1 is the SOCKS5 entry. Changing the type is saved without any further signal.
        QCOMPARE(f.account->proxyType(), QNetworkProxy::Socks5Proxy);

        auto *authSwitch = child<SettingsSwitch>(page.get(), "authRequiredcheckBox");
        authSwitch->click();
        QVERIFY(f.account->proxyNeedsAuth());
        QVERIFY(child<QWidget>(page.get(), "authWidgets")->isEnabled());
        auto *user = child<QLineEdit>(page.get(), "userLineEdit");
        auto *password = child<QLineEdit>(page.get(), "passwordLineEdit");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        user->setText(QStringLiteral("proxyuser"));
        password->setText(QStringLiteral("proxy-secret-7"));
        // Typing alone does not reach the account. Ending the edit in the password field then
        // stores the user name along with the password.
        QCOMPARE(f.account->proxyUser(), QString());
        Q_EMIT password->editingFinished();
        QCOMPARE(f.account->proxyUser(), QStringLiteral("proxyuser"));
        QCOMPARE(f.account->proxyPassword(), QStringLiteral("proxy-secret-7"));

        // Saved with the account, the password not in the settings file (it goes to the keychain).
        const QString stored = configText();
        // Finding the host and user first proves that the file was read and the account saved;
        // without them the missing password would prove nothing.
        QVERIFY(stored.contains(QStringLiteral("proxy.example")));
        QVERIFY(stored.contains(QStringLiteral("proxyuser")));
        QVERIFY(!stored.contains(QStringLiteral("proxy-secret-7")));

        // Clearing the host frames it at every change and stores no proxy when editing ends.
        host->clear();
        QCOMPARE(host->styleSheet(), QStringLiteral("border: 1px solid red"));
        Q_EMIT host->editingFinished();
        QCOMPARE(f.account->proxyType(), QNetworkProxy::NoProxy);
        // The form and the account differ on purpose: the account has no proxy, but the manual
        // choice stays selected, so the user can enter another host.
        QVERIFY(child<QRadioButton>(page.get(), "manualProxyRadioButton")->isChecked());
    }

    // Building the page leaves the stored choice selected; it is show() that replaces a manual
    // proxy without host by "No proxy" and saves that. Code that builds a page without showing it
    // therefore changes nothing in the account.
    void shownByTheProgramWithoutHostFallsBackToNoProxy()
    {
        Fixture f([](Account &account) {
            account.setProxySettings(QNetworkProxy::HttpProxy, QString(), 3128, false, {}, {});
        });
        auto page = f.page();
        QVERIFY(child<QRadioButton>(page.get(), "manualProxyRadioButton")->isChecked());
        page->show();
        QVERIFY(child<QRadioButton>(page.get(), "noProxyRadioButton")->isChecked());
        QCOMPARE(f.account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(child<QLineEdit>(page.get(), "hostLineEdit")->styleSheet(), QStringLiteral("border: 1px solid red"));
    }

    void savingChecksTheConnectionAgain()
    {
        Fixture f;
        // Starting from Connected makes a new check noticeable, because the state would otherwise
        // differ from Connected already.
        f.state->setState(AccountState::Connected);
        auto page = f.page();
        child<QRadioButton>(page.get(), "systemProxyRadioButton")->click();
        QCOMPARE(f.account->proxyType(), QNetworkProxy::DefaultProxy);
        // The new check may be running or may already have changed the state when this line is
        // reached, so either sign is accepted.
        QVERIFY(f.state->isValidatorRunning() || f.state->state() != AccountState::Connected);
    }

    void loopbackNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shown");
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("127.0.0.2") << "https://127.0.0.2" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080" << true;
        QTest::newRow("elsewhere") << "https://cloud.example" << false;
        QTest::newRow("only named so") << "https://localhost.example" << false;
    }

    void loopbackNote()
    {
        QFETCH(QString, url);
        QFETCH(bool, shown);
        Fixture f;
        // Any account of the manager counts, not only the page's.
        auto other = AccountManager::createAccount();
        other->setUrl(QUrl(url));
        auto *otherState = AccountManager::instance()->addAccount(other);
        {
            // The inner scope destroys the page before the second account is deleted, so the page
            // never sees that removal.
            auto page = f.page();
            page->show();
            auto *note = child<QLabel>(page.get(), "labelLocalhost");
            QVERIFY(!note->isVisible());
            child<QRadioButton>(page.get(), "manualProxyRadioButton")->click();
            QCOMPARE(note->isVisible(), shown);
            child<QRadioButton>(page.get(), "noProxyRadioButton")->click();
            QVERIFY(!note->isVisible());
        }
        // As in the fixture's destructor, the account's connection check has to end before its
        // state is deleted. This account is not the fixture's, so the case does both itself.
        QVERIFY(QTest::qWaitFor([otherState] { return !otherState->isValidatorRunning(); },
                                ParvellTest::waitTimeoutMs));
        AccountManager::instance()->deleteAccount(otherState);
    }

    // Of the four stored modes just the manual one is shown as limited. The automatic and legacy
    // modes have no control of their own and appear as no limit.
    void bandwidthLimits_data()
    {
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<bool>("limitedShown");
        QTest::newRow("manual") << int(LimitSetting::ManualLimit) << true;
        QTest::newRow("none") << int(LimitSetting::NoLimit) << false;
        QTest::newRow("auto") << int(LimitSetting::AutoLimit) << false;
        QTest::newRow("legacy global") << int(LimitSetting::LegacyGlobalLimit) << false;
    }

    void bandwidthLimits()
    {
        QFETCH(int, storedMode);
        QFETCH(bool, limitedShown);
        Fixture f([&](Account &account) {
            account.setDownloadLimitSetting(LimitSetting(storedMode));
            account.setDownloadLimit(300);
        });
        auto page = f.page();
        page->show();
        auto *limited = child<QRadioButton>(page.get(), "downloadLimitRadioButton");
        auto *value = child<QSpinBox>(page.get(), "downloadSpinBox");
        auto *unit = child<QLabel>(page.get(), "downloadSpinBoxLabel");
        QCOMPARE(limited->isChecked(), limitedShown);
        QCOMPARE(child<QRadioButton>(page.get(), "noDownloadLimitRadioButton")->isChecked(), !limitedShown);
        QCOMPARE(value->isVisible(), limitedShown);
        QCOMPARE(unit->isVisible(), limitedShown);
        // The stored number is filled in even when the field is hidden, so it is there once the
        // limit is chosen.
        QCOMPARE(value->value(), 300);

        child<QRadioButton>(page.get(), "noDownloadLimitRadioButton")->click();
        QCOMPARE(f.account->downloadLimitSetting(), LimitSetting::NoLimit);
        QVERIFY(!value->isVisible());
        limited->click();
        QVERIFY(value->isVisible());
        QCOMPARE(unit->text(), QStringLiteral("KBytes/s"));
        QCOMPARE(f.account->downloadLimitSetting(), LimitSetting::ManualLimit);
        // Going to no limit and back kept the number: 300 survives, since the mode and the value
        // are stored separately.
        QCOMPARE(f.account->downloadLimit(), 300u);
        // One step turns 300 into 301 and is saved at once, without an editingFinished signal.
        value->stepUp();
        QCOMPARE(f.account->downloadLimit(), 301u);
        // Settings of an account lie below its id, so with the id "0" the key reads
        // "Accounts/0/networkDownloadLimit".
        const QString group = QStringLiteral("Accounts/") + f.account->id() + QLatin1Char('/');
        QCOMPARE(storedSetting(group + QStringLiteral("networkDownloadLimitSetting")).toInt(),
                 int(LimitSetting::ManualLimit));
        QCOMPARE(storedSetting(group + QStringLiteral("networkDownloadLimit")).toInt(), 301);

        // 0 would mean no limit at all: a limit goes down to 1 only.
        value->setValue(-5);
        // The spin box clamps to its minimum, so -5 becomes 1, and so does the 0 given to the
        // upload field below.
        QCOMPARE(value->value(), 1);
        auto *upload = child<QSpinBox>(page.get(), "uploadSpinBox");
        upload->setValue(0);
        QCOMPARE(upload->value(), 1);
    }

    // An account that never had a limit offers a real one when "Limit to" is chosen.
    void firstLimitIsNoZero()
    {
        // No prepare function is passed, so both limits are those of a newly made account.
        Fixture f;
        auto page = f.page();
        page->show();
        child<QRadioButton>(page.get(), "downloadLimitRadioButton")->click();
        child<QRadioButton>(page.get(), "uploadLimitRadioButton")->click();
        QVERIFY(child<QSpinBox>(page.get(), "downloadSpinBox")->value() > 0);
        QVERIFY(child<QSpinBox>(page.get(), "uploadSpinBox")->value() > 0);
        QVERIFY(f.account->downloadLimit() > 0);
        QVERIFY(f.account->uploadLimit() > 0);
    }

    // Each row enforces one key and lists the controls it must lock. The type covers the three
    // radio buttons and the type box, whereas host and port lock one field each.
    void enforcedProxyReadOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("disabled");
        const QStringList typeControls{"noProxyRadioButton", "systemProxyRadioButton", "manualProxyRadioButton",
                                       "typeComboBox"};
        QTest::newRow("type") << "proxyType" << QVariant(int(QNetworkProxy::HttpProxy)) << typeControls;
        QTest::newRow("host") << "proxyHost" << QVariant("proxy.corp.example") << QStringList{"hostLineEdit"};
        QTest::newRow("port") << "proxyPort" << QVariant(3128) << QStringList{"portSpinBox"};
    }

    // Writes the policy, opens the page, compares which controls are locked, then tries to save
    // other values. The radio button is switched with setChecked(), which works on a disabled
    // button too, while click() would do nothing there.
    void enforcedProxyReadOnly()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QStringList, disabled);
        {
            // QSettings writes its changes at the latest when it is destroyed, so the scope makes
            // sure the file is complete before the fixture and page look for enforced values.
            QSettings policy(_policyFile, QSettings::IniFormat);
            policy.setValue(key, value);
        }
        Fixture f;
        auto page = f.page();
        page->show();
        // A control must be enabled exactly when the row does not list it, so this catches a lock
        // that is missing as well as one too many. The name is printed on failure.
        for (const char *name : {"noProxyRadioButton", "systemProxyRadioButton", "manualProxyRadioButton",
                                 "typeComboBox", "hostLineEdit", "portSpinBox"})
            QVERIFY2(child<QWidget>(page.get(), name)->isEnabled() != disabled.contains(QLatin1String(name)), name);
        auto *label = child<QLabel>(page.get(), "proxyEnforcedLabel");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Managed by your system administrator"));
        QVERIFY(label->font().italic());

        // A save keeps the enforced value.
        child<QRadioButton>(page.get(), "manualProxyRadioButton")->setChecked(true);
        auto *host = child<QLineEdit>(page.get(), "hostLineEdit");
        // In the host row the field is locked and keeps its text. In the other rows a host is
        // filled in, because a manual proxy without one would be stored as no proxy.
        if (host->isEnabled())
            host->setText(QStringLiteral("mine.example"));
        Q_EMIT host->editingFinished();
        if (key == QLatin1String("proxyHost"))
            QCOMPARE(f.account->proxyHostName(), value.toString());
        if (key == QLatin1String("proxyType"))
            QCOMPARE(int(f.account->proxyType()), value.toInt());
    }

    // The counterpart to the enforced rows: with the policy file gone, the label stays hidden and
    // the manual choice can be used.
    void nothingEnforcedNoLabel()
    {
        Fixture f;
        auto page = f.page();
        page->show();
        QVERIFY(!child<QLabel>(page.get(), "proxyEnforcedLabel")->isVisible());
        QVERIFY(child<QRadioButton>(page.get(), "manualProxyRadioButton")->isEnabled());
    }

    // The server sees the new limit on an upload of a sync that was running without one.
    void limitReachesARunningSync()
    {
        // The fixture is declared first, so the folder, page and helpers below are gone before the
        // account is removed.
        Fixture f;
        f.state->setState(AccountState::Connected);
        ParvellTest::ScratchDir dir;
        const QString local = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
        QFile file(dir.writeFile(QStringLiteral("sync/big.bin"), QByteArray(60000, 'x')));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Sets the file's age to a minute. setFileTime() works on an open file, which is why the
        // file is opened before and closed after.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        file.close();

        FolderDefinition definition;
        definition.alias = QStringLiteral("limited");
        definition.localPath = local;
        definition.journalPath = QStringLiteral(".sync_limited.db");
        definition.targetPath = QStringLiteral("/");
        Folder *folder = FolderMan::instance()->addFolder(f.state, definition);
        QVERIFY(folder);

        auto page = f.page();
        auto *upload = child<QSpinBox>(page.get(), "uploadSpinBox");
        auto *limited = child<QRadioButton>(page.get(), "uploadLimitRadioButton");
        // Receiver of the connection below. The lambda refers to locals of this case, and
        // destroying this object at the end of the case cuts the connection.
        QObject context;
        bool changedWhileRunning = false;
        // The signal comes when the sync has worked out its items and is about to transfer them,
        // so the limit changes after the start but before the upload. The value is set before the
        // button is clicked, so the limit is 20 from the moment it applies. isBusy() records that
        // the sync was indeed running.
        connect(&folder->syncEngine(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &) {
            changedWhileRunning = folder->isBusy();
            upload->setValue(20);
            limited->click();
        });
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QVERIFY(changedWhileRunning);
        QCOMPARE(f.account->uploadLimitSetting(), LimitSetting::ManualLimit);

        const auto entries = f.server->log.entries();
        // Finds the upload among all logged requests. An unlimited sync would send the same 60000
        // bytes, so the size alone says nothing about the limit; the timing below does.
        const auto put
                = std::find_if(entries.cbegin(), entries.cend(), [](const auto &entry) { return entry.verb == "PUT"; });
        QVERIFY(put != entries.cend());
        QCOMPARE(put->bodySize, 60000);
        // The gap is measured from the preceding request, so there has to be one before
        // std::prev() is used.
        QVERIFY(put != entries.cbegin());
        // Nothing else was sent while the body went out at 20 KB/s: three seconds' worth of
        // quota, of which the first second may come at once.
        const qint64 gap = put->startMs - std::prev(put)->endMs;
        // The gap runs from the end of the previous request to the start of the PUT. 60000 bytes
        // at about 20000 a second take three seconds; with the first second's share sent at once,
        // some two seconds remain. The bound of 1500 ms leaves half a second for timing
        // differences, and the measured value is printed on failure.
        QVERIFY2(gap >= 1500, qPrintable(QString::number(gap)));

        // The folder uses the fixture's account state, so it is removed before the fixture deletes
        // that.
        FolderMan::instance()->removeFolder(folder);
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "testnetworksettings.moc"
