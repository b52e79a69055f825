/*
 * Checks what the theme singleton reports when no window system is there: names, addresses, status
 * texts, the vetting of URLs and options read from settings files. The slots share
 * Theme::instance(), and what its run-time setters store stays for the rest of the process. So the
 * override URL test clears the value before it measures, and the switch test puts the starting
 * values back at its end. Slots ending in _data feed rows to the slot of the same name, and
 * QSignalSpy objects count change signals.
 */
#include "brackwindtheme.h"
#include "configfile.h"
#include "scratchdir.h"
#include "systemconfig_p.h"
#include "theme.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;

// Branding values; runs without a GUI application, as the command-line options do.
class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void singletonIsTheBrand()
    {
        // Comparing the pointers shows that a second call hands out the same object; the cast then
        // shows that this object is the branded subclass and not the plain base.
        auto theme = Theme::instance();
        QCOMPARE(Theme::instance(), theme);
        QVERIFY(qobject_cast<BrackwindTheme *>(theme));
        // The host is left out on purpose of the check: the hint has to parse as a URL with the
        // https scheme, whatever server it names.
        QVERIFY(QUrl(theme->wizardUrlHint()).scheme() == QLatin1String("https"));
        QVERIFY(!theme->systrayUseMonoIcons());
    }

    void namesAndAddresses()
    {
        const auto theme = Theme::instance();
        QCOMPARE(theme->appName(), QStringLiteral("Parvell"));
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Parvell"));
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->version(), QStringLiteral("35.0.5"));
        QCOMPARE(theme->configFileName(), QStringLiteral("Parvell.cfg"));
        QCOMPARE(theme->defaultClientFolder(), QStringLiteral("Parvell"));
        QCOMPARE(theme->developerStringInfo(), QStringLiteral("Parvell Desktop Client Version 35.0.5"));

        // The page name is joined to the help address with exactly one slash. An address such as
        // "base//conflicts.html" would pass the first two checks, so the third one rules out a
        // doubled slash.
        const auto conflictHelp = theme->conflictHelpUrl();
        QVERIFY(conflictHelp.startsWith(theme->helpUrl()));
        QVERIFY(conflictHelp.endsWith(QStringLiteral("/conflicts.html")));
        QVERIFY(!conflictHelp.endsWith(QStringLiteral("//conflicts.html")));
        QCOMPARE(QUrl(theme->updateCheckUrl()).path(), QStringLiteral("/client/"));
        QCOMPARE(theme->wizardSignupUrl().path(), QStringLiteral("/sign-up/"));
        QCOMPARE(theme->wizardSignupUrl().query(), QStringLiteral("flow=V3"));

        QVERIFY(theme->aboutDetails().contains(QStringLiteral("Built from Git revision")));
    }

    void statusHeaderText_data()
    {
        // The status goes in as a plain int because the getter takes one, which allows values
        // outside the enumeration. The last two rows sit just past both ends, 10 and -1, and must
        // give an empty text.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << QStringLiteral("Sync status is unknown");
        QTest::newRow("not started") << 1 << QStringLiteral("Waiting to start syncing");
        QTest::newRow("ignored files") << 6 << QStringLiteral("Sync was successful but some files were ignored");
        QTest::newRow("setup error") << 8 << QStringLiteral("Error occurred during setup");
        QTest::newRow("paused") << 9 << QStringLiteral("Sync is paused");
        QTest::newRow("above range") << 10 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void statusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        // A null and an empty QString compare equal, so the out-of-range rows accept either.
        QCOMPARE(Theme::instance()->statusHeaderText(status), text);
    }

    void signupUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << QStringLiteral("https://signup.example.org/join") << true;
        QTest::newRow("http") << QStringLiteral("http://signup.example.org") << true;
        QTest::newRow("leading blank") << QStringLiteral(" https://signup.example.org") << false;
        QTest::newRow("user info") << QStringLiteral("https://user@signup.example.org") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://signup.example.org") << false;
        QTest::newRow("no host") << QStringLiteral("https:///path") << false;
        // QUrl's default tolerant parsing would turn the blank into %20 and accept this text, so
        // the row fails only if the function parses strictly.
        QTest::newRow("not strict") << QStringLiteral("https://signup.example.org/a b") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void signupUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // A refused text yields the brand's own sign-up address, not an empty URL, so callers need
        // no error branch.
        const auto result = Theme::signupUrlForBranding(url);
        if (accepted)
            QCOMPARE(result, QUrl(url));
        else
            QCOMPARE(result, Theme::instance()->wizardSignupUrl());
    }

    void overrideServerUrl_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("multiple");
        // Enclosing quotes are stripped before storing: the 27 characters given here become the 25
        // of the bare URL. A JSON list is kept as text, and one entry already counts as multiple
        // servers while an empty list does not.
        QTest::newRow("quoted") << QStringLiteral("\"https://cloud.example.org\"")
                                << QStringLiteral("https://cloud.example.org") << false;
        QTest::newRow("one server in a list")
                << QStringLiteral("[{\"name\":\"A\",\"url\":\"https://a.example.org\"}]")
                << QStringLiteral("[{\"name\":\"A\",\"url\":\"https://a.example.org\"}]") << true;
        QTest::newRow("empty list") << QStringLiteral("[]") << QStringLiteral("[]") << false;
        QTest::newRow("plain") << QStringLiteral("https://b.example.org") << QStringLiteral("https://b.example.org")
                               << false;
    }

    void overrideServerUrl()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(bool, multiple);
        const auto theme = Theme::instance();
        // Clearing first gives each row the same start, and the spy is created afterwards so that
        // the clearing itself is not counted.
        theme->setOverrideServerUrl(QString());
        QSignalSpy changed(theme, &Theme::overrideServerUrlChanged);
        theme->setOverrideServerUrl(given);
        QCOMPARE(theme->overrideServerUrl(), stored);
        QCOMPARE(theme->multipleOverrideServers(), multiple);
        // Setting the same text again must stay silent. For the quoted row this needs the
        // comparison to use the stripped value; comparing the raw text with the stored one would
        // signal a second time.
        theme->setOverrideServerUrl(given);
        QCOMPARE(changed.count(), 1);
    }

    void runTimeSwitchesSignalOnlyChanges()
    {
        const auto theme = Theme::instance();
        // The rest of the slot counts on these starting values: forced override on, virtual files
        // off, automatic login off. Setting them once more below must emit nothing.
        QVERIFY(theme->forceOverrideServerUrl());
        QSignalSpy force(theme, &Theme::forceOverrideServerUrlChanged);
        QSignalSpy vfs(theme, &Theme::vfsEnabledChanged);
        QSignalSpy login(theme, &Theme::startLoginFlowAutomaticallyChanged);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(false);
        theme->setStartLoginFlowAutomatically(false);
        QCOMPARE(force.count() + vfs.count() + login.count(), 0);

        theme->setVfsEnabled(true);
        theme->setVfsEnabled(true);
        theme->setStartLoginFlowAutomatically(true);
        theme->setForceOverrideServerUrl(false);
        QCOMPARE(vfs.count(), 1);
        QCOMPARE(login.count(), 1);
        QCOMPARE(force.count(), 1);
        QVERIFY(theme->isVfsEnabled() && theme->startLoginFlowAutomatically() && !theme->forceOverrideServerUrl());
        // The singleton outlives this slot, so the three switches go back to where they started.
        theme->setVfsEnabled(false);
        theme->setStartLoginFlowAutomatically(false);
        theme->setForceOverrideServerUrl(true);
    }

    void versionOutputWithoutGuiPlatform()
    {
        // The platform name stays empty until a QGuiApplication exists. This is why the program
        // uses the guiless main; with a GUI main the slot would fail right here.
        QVERIFY(QGuiApplication::platformName().isEmpty());
        const auto output = Theme::instance()->versionSwitchOutput();
        QVERIFY(output.endsWith(QLatin1Char('\n')));
        // The output ends in a newline, so a plain split would give a sixth, empty part.
        const auto lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("Parvell version 35.0.5"));
        // A full hash of 40 lower-case hex digits is required, so a shortened or missing revision
        // fails and the line is printed.
        QVERIFY2(QRegularExpression(QStringLiteral("^Git revision [0-9a-f]{40}$")).match(lines.at(1)).hasMatch(),
                 qPrintable(lines.at(1)));
        // qVersion() is the library loaded at run time, QT_VERSION_STR the one compiled against;
        // the two may differ.
        QCOMPARE(lines.at(2),
                 QStringLiteral("Using Qt %1, built against Qt %2")
                         .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("Using '")));
        QVERIFY(lines.at(4).startsWith(QStringLiteral("Running on ")));
        QVERIFY(!output.contains(QStringLiteral("platform plugin")));
    }

    void optionsFromTheSettings()
    {
        ParvellTest::ScratchDir dir;
        // Both roots move to scratch folders before any option is read, so settings on the machine
        // that runs the test cannot leak in.
        SystemConfig::setRootForTesting(dir.mkpath(QStringLiteral("etc")));
        QVERIFY(ConfigFile::setConfDir(dir.mkpath(QStringLiteral("conf"))));
        const auto theme = Theme::instance();
        QVERIFY(!theme->wizardSelectiveSyncDefaultNothing());

        // The file is written after the singleton exists and nothing asks for a reload, so the
        // getter has to notice settings that appear later.
        dir.writeFile(QStringLiteral("conf/Parvell.cfg"), "[General]\nshowExperimentalOptions=true\n");
        QVERIFY(theme->showVirtualFilesOption());
        // The system-wide file lies in a folder named after the application below the root.
        dir.writeFile(QStringLiteral("etc/Parvell/Parvell.conf"),
                      "[General]\nwizardSelectiveSyncDefaultNothing=true\n");
        QVERIFY(theme->wizardSelectiveSyncDefaultNothing());
    }

    // Media the brand does not supply comes back as an invalid value, which callers can tell from
    // an empty one.
    void customMediaMissing() { QVERIFY(!Theme::instance()->customMedia(Theme::qMSetupTop).isValid()); }
};

QTEST_GUILESS_MAIN(TestTheme)
#include "testtheme.moc"
