/*
 * Checks that a folder's settings survive being written to an INI file and read back: the mapping
 * between an alias and its group name, saving and loading of a FolderDefinition, and how local
 * path and journal path combine. Methods ending in _data fill a table of rows, and the method
 * named without that ending runs once per row. The tests that touch settings share one scratch
 * file, so they write to groups of different names to keep their keys apart.
 */
#include "folderdefinition.h"
#include "folderman.h"
#include "logcapture.h"
#include "scratchdir.h"

#include <QSettings>
#include <QTest>

using namespace HKV;

class TestFolderDefinition : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _dir;

    // Returns a new object on the same file with every call. The caller owns it, and its
    // destructor writes pending changes to disk.
    std::unique_ptr<QSettings> settings()
    {
        return std::make_unique<QSettings>(_dir.filePath(QStringLiteral("Parvell.cfg")), QSettings::IniFormat);
    }

    // Opens the group before load() and closes it after, so the caller gets the settings object
    // back at the level it was at. The group name is passed as well; roundTrip() expects the alias
    // to come back from it unescaped.
    static FolderDefinition loadGroup(QSettings &settings, const QString &group)
    {
        FolderDefinition definition;
        settings.beginGroup(group);
        FolderDefinition::load(settings, group, &definition);
        settings.endGroup();
        return definition;
    }

private Q_SLOTS:
    // A slash in a QSettings key separates groups, so an alias such as "A/B:C" cannot be used as a
    // group name unescaped.
    void escaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "Documents"
                               << "Documents";
        QTest::newRow("slash and colon") << "A/B:C"
                                         << "A__SLASH__B__COLON__C";
        QTest::newRow("all twelve") << "/\\?%*:|\"<>[]"
                                    << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                                       "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__";
        // The key is "_a_" + "__SLASH__" + "_", so three underscores stand on both sides of SLASH.
        // Reading it back must give the spare ones to the alias and not to the token.
        QTest::newRow("single underscores") << "_a_/_"
                                            << "_a___SLASH___";
        QTest::newRow("unicode and spaces") << "Fotos ü 2"
                                            << "Fotos ü 2";
        // Aliases with "__" could be read back as a token's character: they get the lossless form.
        QTest::newRow("token text") << "__STAR__"
                                    << "__ESC___5F_5FSTAR_5F_5F";
        // After the marker "__ESC__", special characters are an underscore and their hex code: "a"
        // stays, the two underscores become _5F_5F and the star _2A.
        QTest::newRow("double underscore and star") << "a__*"
                                                    << "__ESC__a_5F_5F_2A";
        QTest::newRow("marker-like") << "__ESC__x"
                                     << "__ESC___5F_5FESC_5F_5Fx";
    }

    // Checks both directions, so a row also proves that its alias is not changed by the round
    // trip.
    void escaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, key);
        QCOMPARE(FolderMan::aliasToSettingsKey(alias), key);
        QCOMPARE(FolderMan::settingsKeyToAlias(key), alias);
    }

    // Checks reading alone, as writing need not give the same key again: the alias "my__folder"
    // holds a double underscore and would now be written in the lossless form.
    void historicalKeysReadAsBefore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("alias");
        QTest::newRow("token") << "A__SLASH__B"
                               << "A/B";
        QTest::newRow("token text of an old alias") << "x__STAR__"
                                                    << "x*";
        // A double underscore that belongs to no known token is kept as plain text.
        QTest::newRow("double underscore") << "my__folder"
                                           << "my__folder";
    }

    void historicalKeysReadAsBefore()
    {
        QFETCH(QString, key);
        QFETCH(QString, alias);
        QCOMPARE(FolderMan::settingsKeyToAlias(key), alias);
    }

    void keysOfAliasIncludeTheHistoricalForm()
    {
        QCOMPARE(FolderMan::settingsKeysOfAlias(QStringLiteral("A/B")), QStringList{QStringLiteral("A__SLASH__B")});
        // This alias holds both a double underscore and a star, so it has two possible keys: the
        // lossless one and the older token form "my__fold__STAR__". An alias without a double
        // underscore, as above, has one.
        const QStringList keys = FolderMan::settingsKeysOfAlias(QStringLiteral("my__fold*"));
        QCOMPARE(keys.size(), 2);
        QVERIFY(keys.contains(QStringLiteral("my__fold__STAR__")));
        QCOMPARE(FolderMan::settingsKeyToAlias(keys.first()), QStringLiteral("my__fold*"));
    }

    void roundTrip()
    {
        FolderDefinition definition;
        definition.alias = QStringLiteral("A/B:C");
        definition.localPath = QStringLiteral("/home/ann/Docs/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        definition.targetPath = QStringLiteral("/Documents");
        definition.paused = true;
        definition.ignoreHiddenFiles = false;
        definition.virtualFilesMode = Vfs::XAttr;
        definition.navigationPaneClsid = QUuid::createUuid();
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end: two control bytes and the eight letters of "bookmark" make 10.
        definition.securityScopedBookmarkData = QByteArray("\0\1bookmark", 10);

        const QString group = FolderMan::aliasToSettingsKey(definition.alias);
        {
            // The inner block destroys this settings object before the next one is opened, so the
            // values have been written out by then.
            auto s = settings();
            s->beginGroup(group);
            FolderDefinition::save(*s, definition);
            s->endGroup();
        }
        auto s = settings();
        const FolderDefinition loaded = loadGroup(*s, group);
        QCOMPARE(loaded.alias, definition.alias);
        QCOMPARE(loaded.localPath, definition.localPath);
        QCOMPARE(loaded.journalPath, definition.journalPath);
        QCOMPARE(loaded.targetPath, definition.targetPath);
        QCOMPARE(loaded.paused, true);
        QCOMPARE(loaded.ignoreHiddenFiles, false);
        QCOMPARE(loaded.virtualFilesMode, Vfs::XAttr);
        QCOMPARE(loaded.navigationPaneClsid, definition.navigationPaneClsid);
        QCOMPARE(loaded.securityScopedBookmarkData, definition.securityScopedBookmarkData);
        QCOMPARE(loaded.upgradeFromPlaceholders, false);
        // loadGroup() has closed the group again, so it is reopened to look at the raw keys. The
        // version depends on the mode: 2 here for xattr, 3 for wincfapi in the next test.
        s->beginGroup(group);
        QCOMPARE(s->value(QStringLiteral("version")).toInt(), 2);
        QCOMPARE(s->value(QStringLiteral("virtualFilesMode")).toString(), QStringLiteral("xattr"));
    }

    void saveWritesVersionAndDropsEmptyKeys()
    {
        auto s = settings();
        s->beginGroup(QStringLiteral("cleared"));
        // Old values are planted first, so the test shows that save() removes the keys of empty
        // fields and does not just skip writing them.
        s->setValue(QStringLiteral("navigationPaneClsid"), QUuid::createUuid());
        s->setValue(QStringLiteral("securityScopedBookmarkData"), QByteArray("old"));
        FolderDefinition definition;
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        FolderDefinition::save(*s, definition);
        QVERIFY(!s->contains(QStringLiteral("navigationPaneClsid")));
        QVERIFY(!s->contains(QStringLiteral("securityScopedBookmarkData")));
        QCOMPARE(s->value(QStringLiteral("version")).toInt(), 3);
        QCOMPARE(s->value(QStringLiteral("virtualFilesMode")).toString(), QStringLiteral("wincfapi"));
    }

    void loadDefaultsAndLegacyKeys_data()
    {
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<int>("warnings");
        QTest::newRow("empty group") << QVariantMap{} << "/"
                                     << "/" << true << int(Vfs::Off) << false << 0;
        // The local path gains a trailing slash, while the target path gains a leading one and
        // loses the trailing one: "Documents/" becomes "/Documents". The root "/" in the next row
        // stays as it is.
        QTest::newRow("paths normalised")
                << QVariantMap{{"localPath", "/home/ann/Docs"}, {"targetPath", "Documents/"}} << "/home/ann/Docs/"
                << "/Documents" << true << int(Vfs::Off) << false << 0;
        QTest::newRow("root target") << QVariantMap{{"localPath", "/x/"}, {"targetPath", "/"}} << "/x/"
                                     << "/" << true << int(Vfs::Off) << false << 0;
        QTest::newRow("legacy placeholders")
                << QVariantMap{{"localPath", "/x/"}, {"usePlaceholders", true}, {"ignoreHiddenFiles", false}} << "/x/"
                << "/" << false << int(Vfs::WithSuffix) << true << 0;
        // Once virtualFilesMode is present the older usePlaceholders is ignored, and the folder is
        // not marked for the upgrade either.
        QTest::newRow("mode wins over legacy key")
                << QVariantMap{{"localPath", "/x/"}, {"usePlaceholders", true}, {"virtualFilesMode", "off"}} << "/x/"
                << "/" << true << int(Vfs::Off) << false << 0;
        QTest::newRow("unknown mode") << QVariantMap{{"localPath", "/x/"}, {"virtualFilesMode", "cloudy"}} << "/x/"
                                      << "/" << true << int(Vfs::Off) << false << 1;
    }

    void loadDefaultsAndLegacyKeys()
    {
        QFETCH(QVariantMap, keys);
        // The row's tag becomes its group, for example "unknown mode" gives "unknown_mode", so
        // keys of an earlier row cannot leak into this one.
        const QString group = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        auto s = settings();
        s->beginGroup(group);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            s->setValue(it.key(), it.value());
        s->endGroup();

        // Created after the keys are written, just before loading, so that the count covers the
        // warnings of load().
        ParvellTest::LogCapture log;
        const FolderDefinition loaded = loadGroup(*s, group);
        QTEST(loaded.localPath, "localPath");
        QTEST(loaded.targetPath, "targetPath");
        QTEST(loaded.ignoreHiddenFiles, "ignoreHidden");
        QTEST(int(loaded.virtualFilesMode), "mode");
        QTEST(loaded.upgradeFromPlaceholders, "upgrade");
        QTEST(log.count(QtWarningMsg, QStringLiteral("Unknown virtualFilesMode:")), "warnings");
        QCOMPARE(loaded.paused, false);
    }

    // A relative journal path is appended to the local path, which must already end in a slash; an
    // absolute one is used unchanged.
    void journalFilePath()
    {
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/home/ann/Docs/");
        definition.journalPath = QStringLiteral(".sync_abc.db");
        QCOMPARE(definition.journalFilePath(), QStringLiteral("/home/ann/Docs/.sync_abc.db"));
        definition.journalPath = QStringLiteral("/var/old/journal.db");
        QCOMPARE(definition.journalFilePath(), QStringLiteral("/var/old/journal.db"));
    }
};

QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "testfolderdefinition.moc"
