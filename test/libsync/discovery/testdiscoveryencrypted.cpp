#include "clientsideencryption.h"
#include "discoverytestutil.h"
#include "rawsqlite.h"

#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using DiscoveryTest::DiscoveryHarness;

namespace {

QStringList selectiveSyncList(DiscoveryHarness &h, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = h.journal().getSelectiveSyncList(type, &ok);
    if (!ok)
        qWarning("The selective sync list %d could not be read", int(type));
    list.sort();
    return list;
}

} // namespace

// Discovery of end-to-end encrypted folders against the test server.
class TestDiscoveryEncrypted : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderWithoutKeys_data()
    {
        QTest::addColumn<bool>("listReadable");
        QTest::newRow("black list readable") << true;
        QTest::newRow("black list unreadable") << false;
    }

    // Without the account's keys an encrypted folder is put on the black list, beside what the
    // user left out; a black list that cannot be read stops the run rather than being written
    // back as that one folder.
    void folderWithoutKeys()
    {
        QFETCH(bool, listReadable);
        DiscoveryHarness h;
        h.addSynced(QStringLiteral("top"), "t");
        h.remote().insertDirectory(QStringLiteral("X"));
        h.remote().insertDirectory(QStringLiteral("E")).encrypted = true;
        h.remote().insertFile(QStringLiteral("E/0f3a9c"), "ciphertext");
        QVERIFY(h.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("X/")}));
        QVERIFY(!h.account()->e2e()->isInitialized());

        if (!listReadable) {
            // The lists' rows stay, behind a view that every query on them fails on.
            const QString journalPath = h.journal().databaseFilePath();
            h.journal().close();
            QCOMPARE(ParvellTest::RawSqlite(journalPath)
                             .exec("ALTER TABLE selectivesync RENAME TO selectivesync_kept;"
                                   "CREATE VIEW selectivesync AS SELECT path FROM selectivesync_kept;"),
                     SQLITE_OK);
            QVERIFY(!h.run());
            QCOMPARE(h.fatalError, QStringLiteral("Unable to read the blacklist from the local database"));
            h.journal().close();
            QCOMPARE(ParvellTest::RawSqlite(journalPath)
                             .exec("DROP VIEW selectivesync; ALTER TABLE selectivesync_kept RENAME TO selectivesync;"),
                     SQLITE_OK);
            QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), QStringList{"X/"});
            QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList());
            return;
        }

        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), (QStringList{"E/", "X/"}));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList{"E/"});
        // Nothing of it is fetched under its server names.
        QCOMPARE(h.describe(QStringLiteral("E")), QStringLiteral("ERROR"));
        QCOMPARE(h.describe(QStringLiteral("E/0f3a9c")), QStringLiteral("-"));
        QCOMPARE(h.server().log.count("PROPFIND", QStringLiteral("/E")), 0);

        // A second run finds it listed already and adds nothing.
        QVERIFY2(h.run(), qPrintable(h.fatalError));
        QCOMPARE(selectiveSyncList(h, SyncJournalDb::SelectiveSyncBlackList), (QStringList{"E/", "X/"}));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryEncrypted)
#include "testdiscoveryencrypted.moc"
