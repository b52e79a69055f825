/*
 * Drives the socket API through a connected client and compares the menu and string replies, line
 * by line, with the expected text. Before each test, init() builds a new fixture, gives the server
 * model and the account the same capabilities, adds one folder and connects the client. A test
 * then shapes an item from two independent parts, a file on disk and a record in the sync journal,
 * and asks for its menu through menu() or entriesOf(). Expected lines are built with on(), off()
 * and item(), and their order is part of what is compared. Tests change capabilities, server
 * version or connection state freely, since cleanup() drops the fixture again.
 */
#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "protocolhandler.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>
#include <QTranslator>

#include <limits>

using namespace HKV;
using ParvellTest::SocketApiClient;
using ParvellTest::SocketApiFixture;

// Lists of lines compare as text, so that a failure shows them.
#define COMPARE_LINES(actual, expected)                                                                                \
    QCOMPARE(QStringList(actual).join(QLatin1Char('\n')), QStringList(expected).join(QLatin1Char('\n')))

namespace {

// The leading blank belongs to the constant, so a title is joined to it directly: "Move and
// Upload" plus this gives "Move and Upload …".
const QString ellipsis = QStringLiteral(" \u2026");

// A catalogue whose one translation holds place markers of its own.
class MarkerTranslator : public QTranslator
{
public:
    // The context and the plural number are ignored, so the source text alone decides. The entry
    // changes in every context that uses this exact text.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        if (QByteArray(sourceText) == "Send Private Link by Email \u2026")
            return QStringLiteral("Mail %2 to %1");
        // A null string tells Qt that this translator has nothing for the text. The lookup then
        // goes on and ends at the source text, which is why the other expected titles are plain
        // English.
        return {};
    }
    // No catalogue is loaded here, so the base class would report an empty translator, and Qt
    // announces no language change for an empty one.
    bool isEmpty() const override { return false; }
};

// Builds a new map on each call, so a test can replace single keys in its copy, as shareStates()
// does with files_sharing, without touching other tests.
QVariantMap fullCapabilities()
{
    return {
            {QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}},
            {QStringLiteral("files_sharing"),
             QVariantMap{{QStringLiteral("api_enabled"), true},
                         {QStringLiteral("public"), QVariantMap{{QStringLiteral("enabled"), true}}}}},
            {QStringLiteral("governance"), QVariantMap{{QStringLiteral("enabled"), true}}},
            {QStringLiteral("client_integration"),
             QVariantMap{{QStringLiteral("app"), QVariantMap{{QStringLiteral("version"), QStringLiteral("0.1")}}}}},
            {QStringLiteral("end-to-end-encryption"),
             QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}},
    };
}

// The flags bring their own colons on both sides. LOCK_FILE with "::" and "Lock File" becomes
// "MENU_ITEM:LOCK_FILE::Lock File".
QString item(const QString &command, const QString &flags, const QString &text)
{
    return QStringLiteral("MENU_ITEM:") + command + flags + text;
}
// An enabled entry has an empty flag field, hence the two adjoining colons.
QString on(const QString &command, const QString &text)
{
    return item(command, QStringLiteral("::"), text);
}
// A disabled entry carries a d in the flag field, as in "MENU_ITEM:SHARE:d:Share Options". It is
// still part of the menu, which is a different result from an entry that is left out.
QString off(const QString &command, const QString &text)
{
    return item(command, QStringLiteral(":d:"), text);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so no row
// sees the files, records or pins of another.
class TestSocketApiMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> fixture;
    // Declared after the fixture it comes from, so that the implicit destruction order (last
    // member first) matches the order in cleanup().
    std::unique_ptr<SocketApiClient> client;
    // Set anew by each init() and never deleted here. It comes from the fixture and must not be
    // used once cleanup() has run.
    Folder *folder = nullptr;
    // A member because installing a translator does not hand over ownership: the object has to
    // live as long as it is installed, which is the whole run.
    MarkerTranslator translator;

    // Works for the folder made in init() only. Tests with a second folder call filePath() on that
    // folder themselves.
    QString path(const QString &relative) const { return folder->filePath(relative); }

    // The entries between BEGIN and END; a reply without them is returned whole, to fail.
    QStringList menu(const QStringList &paths)
    {
        // Several paths travel in one request, separated by the character 0x1e; a single path has
        // no separator. The second argument names the line that closes the reply, and the checks
        // below count on it being the last line returned.
        QStringList lines = client->request("GET_MENU_ITEMS:" + paths.join(QChar(0x1e)).toUtf8(),
                                            QStringLiteral("GET_MENU_ITEMS:END"));
        // Registrations of folders added meanwhile came first.
        lines = lines.mid(std::max(qsizetype(0), lines.indexOf(QLatin1String("GET_MENU_ITEMS:BEGIN"))));
        // Without a BEGIN line indexOf() gives -1, which the maximum turns into 0, so the whole
        // reply arrives here and fails on its first line. The size is tested first because first()
        // and last() need a list that is not empty.
        if (lines.size() < 2 || lines.first() != QLatin1String("GET_MENU_ITEMS:BEGIN")
            || lines.last() != QLatin1String("GET_MENU_ITEMS:END"))
            return QStringList{QStringLiteral("malformed:")} + lines;
        // A reply of BEGIN and END alone has size 2 and gives mid(1, 0), an empty list. An empty
        // menu thus equals QStringList(), while a malformed reply does not.
        return lines.mid(1, lines.size() - 2);
    }
    QStringList menu(const QString &relative) { return menu(QStringList{path(relative)}); }
    // Only the entries of the given commands.
    QStringList entriesOf(const QStringList &paths, const QStringList &commands)
    {
        // Lines are collected in the order of the reply, not in the order of the given commands,
        // so callers still check the order of the entries.
        QStringList lines;
        for (const QString &line : menu(paths)) {
            // Field 1 between the colons is the command: "MENU_ITEM:SHARE::Share Options" gives
            // "SHARE". It is compared as a whole, so asking for SHARE does not also bring
            // LEAVESHARE.
            const QString command = line.section(QLatin1Char(':'), 1, 1);
            if (commands.contains(command))
                lines.append(line);
        }
        return lines;
    }
    QStringList entriesOf(const QString &relative, const QStringList &commands)
    {
        return entriesOf(QStringList{path(relative)}, commands);
    }

    // Stores a record with a lock and returns it. Lock time and timeout are both in seconds, the
    // time counted from the epoch, so the lock ends at their sum.
    SyncJournalFileRecord lockedRecord(const QString &relative, const QString &ownerId, qint64 lockTime, qint64 timeout)
    {
        // The first call makes the record and returns a copy with its usual fields filled in. The
        // lock is set on that copy only, so the second putRecord() below is what brings it into
        // the journal.
        SyncJournalFileRecord record = fixture->putRecord(folder, relative);
        record._lockstate._locked = true;
        // The name holds a line feed and a carriage return. In a protocol of lines, either one
        // passed on as it is would split the entry, and its middle part would look like a status
        // message.
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Ann\nSTATUS:OK:/x\rB");
        record._lockstate._lockOwnerId = ownerId;
        record._lockstate._lockOwnerType = SyncFileItemEnums::UserLock;
        record._lockstate._lockTime = lockTime;
        record._lockstate._lockTimeout = timeout;
        fixture->putRecord(folder, record);
        return record;
    }

private Q_SLOTS:
    // Runs once, ahead of the first init(), so the runtime directory is prepared before any
    // fixture exists.
    void initTestCase()
    {
        SocketApiFixture::prepareRuntimeDir();
        // Stays installed for all tests. Since only one text is translated, strings() is the one
        // place where an expected line has to differ from the source text.
        QCoreApplication::installTranslator(&translator);
    }
    void init()
    {
        fixture = std::make_unique<SocketApiFixture>();
        // The server's too, so that a connection check of the account state keeps them.
        QVariantMap capabilities = fixture->server().model.capabilities.toVariantMap();
        // The merge works on the top level only. A key found in both maps, such as "files", is
        // replaced as a whole, and keys that only the server model has are kept.
        const QVariantMap more = fullCapabilities();
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            capabilities.insert(it.key(), it.value());
        fixture->server().model.capabilities = QJsonObject::fromVariantMap(capabilities);
        fixture->account()->setCapabilities(capabilities);
        // The folder is added after the capabilities are in place on both sides, so it never runs
        // with the server model's former set.
        folder = fixture->addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        client = fixture->connectClient();
        // Drops the lines gathered while connecting, so that a test starts with an empty list.
        client->lines.clear();
    }
    // The client was made by the fixture and goes first, while the fixture still exists. The
    // folder pointer is left as it is and is only good again after the next init().
    void cleanup()
    {
        client.reset();
        fixture.reset();
    }

    // --- titles and strings ---

    void strings()
    {
        const QString appName = Theme::instance()->appNameGUI();
        // Listed in the order of the reply. The position matters too: all.at(3) below picks
        // CONTEXT_MENU_TITLE, so an entry added before it has to shift that index.
        const QStringList all = {
                QStringLiteral("STRING:SHARE_MENU_TITLE:Share Options"),
                QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File Actions"),
                QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                QStringLiteral("STRING:CONTEXT_MENU_TITLE:") + appName,
                QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy Private Link to Clipboard"),
                // A translation's own markers are not filled in again.
                QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Mail %2 to %1"),
                QStringLiteral("STRING:CONTEXT_MENU_ICON:") + Theme::instance()->appIdentifier(),
        };
        // The condition itself removes the BEGIN line through takeFirst(), which the size test
        // before it keeps from running on an empty list. After that only the closing line is left
        // to drop.
        const auto strings = [&](const QByteArray &request) {
            QStringList lines = client->request(request, QStringLiteral("GET_STRINGS:END"));
            if (lines.size() < 2 || lines.takeFirst() != QLatin1String("GET_STRINGS:BEGIN"))
                return QStringList{QStringLiteral("malformed")};
            lines.removeLast();
            return lines;
        };
        // A request without an argument and one with an empty argument after the colon both ask
        // for the full list.
        COMPARE_LINES(strings("GET_STRINGS"), all);
        COMPARE_LINES(strings("GET_STRINGS:"), all);
        COMPARE_LINES(strings("GET_STRINGS:CONTEXT_MENU_TITLE"), QStringList{all.at(3)});
        // Keys are matched with their case. A key that is not known is no error: the reply still
        // has its BEGIN and END, with nothing in between.
        COMPARE_LINES(strings("GET_STRINGS:context_menu_title"), QStringList());
        COMPARE_LINES(strings("GET_STRINGS:NO_SUCH_KEY"), QStringList());
        // The command answers with the program's name, the key of the same name with the entry's text.
        QCOMPARE(client->request("SHARE_MENU_TITLE:ignored", QStringLiteral("SHARE_MENU_TITLE:")),
                 QStringList{QStringLiteral("SHARE_MENU_TITLE:") + appName});
    }

    // --- one file ---

    void syncedFileAndDirectory()
    {
        // The file is on disk and both the file and its directory are in the journal, which is
        // what makes them count as synced. The other tests leave out one part or the other.
        fixture->writeFile(folder, QStringLiteral("d/a.txt"), "a");
        fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory);
        fixture->putRecord(folder, QStringLiteral("d/a.txt"));
        // The whole menu is compared, so an entry that is added, dropped or moved in the program
        // has to be changed here as well.
        COMPARE_LINES(menu(QStringLiteral("d/a.txt")),
                      QStringList({on(QStringLiteral("ACTIVITY"), QStringLiteral("Activity")),
                                   on(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
                                   on(QStringLiteral("LOCK_FILE"), QStringLiteral("Lock File")),
                                   on(QStringLiteral("SHARE"), QStringLiteral("Share Options")),
                                   on(QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("Copy Internal Link")),
                                   on(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions")),
                                   on(QStringLiteral("FILES_GOVERNANCE_LABELS"), QStringLiteral("Apply Labels"))}));
        // A directory (not empty, so no encryption) has no activity, lock or labels.
        COMPARE_LINES(menu(QStringLiteral("d")),
                      QStringList({on(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
                                   on(QStringLiteral("SHARE"), QStringLiteral("Share Options")),
                                   on(QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("Copy Internal Link")),
                                   on(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions"))}));

        // Without the capabilities the optional entries go, the disabled file actions stay.
        fixture->account()->setCapabilities({});
        // File and journal are the same as before, so each difference from the first list comes
        // from the account's capabilities alone.
        const QStringList bare = menu(QStringLiteral("d/a.txt"));
        // On failure the whole menu is printed, because the bare condition would not show which
        // entries came.
        QVERIFY2(!bare.join(QLatin1Char('|')).contains(QLatin1String("LOCK_FILE")), qPrintable(bare.join('|')));
        QVERIFY(!bare.join(QLatin1Char('|')).contains(QLatin1String("FILES_GOVERNANCE_LABELS")));
        QVERIFY(bare.contains(off(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions"))));
    }

    void shareStates()
    {
        fixture->writeFile(folder, QStringLiteral("received.txt"));
        // putRecord() returns a copy, so the share flags are set on it and the record is stored a
        // second time. The same pattern serves the other shared items here.
        SyncJournalFileRecord received = fixture->putRecord(folder, QStringLiteral("received.txt"));
        received._isShared = true;
        fixture->putRecord(folder, received);
        SyncJournalFileRecord mine = fixture->putRecord(folder, QStringLiteral("mine.txt"));
        mine._isShared = true;
        // This flag is the difference between the two shared files: a share made by the user has
        // no entry for leaving it, while one received from somebody else does.
        mine._sharedByMe = true;
        fixture->putRecord(folder, mine);
        fixture->writeFile(folder, QStringLiteral("mine.txt"));
        // The explicit permissions are what turns the sharing entry into the disabled notice; the
        // items above use the default of putRecord(). File and directory are both tested because
        // the notice names the kind of item.
        fixture->putRecord(folder, QStringLiteral("noreshare.txt"), VAzerEnums::ItemTypeFile, QStringLiteral("WDNV"));
        fixture->writeFile(folder, QStringLiteral("noreshare.txt"));
        fixture->putRecord(folder, QStringLiteral("noreshare"), VAzerEnums::ItemTypeDirectory, QStringLiteral("WDNV"));
        fixture->writeFile(folder, QStringLiteral("noreshare/x"));

        // Limits the comparison to the four commands that depend on sharing, so that the lock,
        // activity and label entries do not have to be repeated in each list.
        const auto sharing = [&](const QString &relative) {
            return entriesOf(relative,
                             {QStringLiteral("LEAVESHARE"), QStringLiteral("SHARE"), QStringLiteral("DISABLED"),
                              QStringLiteral("COPY_PRIVATE_LINK")});
        };
        const QString share = on(QStringLiteral("SHARE"), QStringLiteral("Share Options"));
        const QString copy = on(QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("Copy Internal Link"));
        COMPARE_LINES(sharing(QStringLiteral("received.txt")),
                      QStringList({on(QStringLiteral("LEAVESHARE"), QStringLiteral("Leave This Share")), share, copy}));
        COMPARE_LINES(sharing(QStringLiteral("mine.txt")), QStringList({share, copy}));
        // Below the root of a received share there is nothing to leave.
        SyncJournalFileRecord sharedFolder
                = fixture->putRecord(folder, QStringLiteral("sf"), VAzerEnums::ItemTypeDirectory);
        sharedFolder._isShared = true;
        fixture->putRecord(folder, sharedFolder);
        SyncJournalFileRecord inner = fixture->putRecord(folder, QStringLiteral("sf/inner.txt"));
        inner._isShared = true;
        fixture->putRecord(folder, inner);
        fixture->writeFile(folder, QStringLiteral("sf/inner.txt"));
        COMPARE_LINES(sharing(QStringLiteral("sf/inner.txt")), QStringList({share, copy}));
        // Only the first line counts here. The entry for leaving comes ahead of the other sharing
        // entries, and this shows that the shared directory itself has it while the file inside
        // does not.
        COMPARE_LINES(sharing(QStringLiteral("sf")).first(),
                      on(QStringLiteral("LEAVESHARE"), QStringLiteral("Leave This Share")));
        COMPARE_LINES(
                sharing(QStringLiteral("noreshare.txt")),
                QStringList(
                        {off(QStringLiteral("DISABLED"), QStringLiteral("Resharing this file is not allowed")), copy}));
        COMPARE_LINES(
                sharing(QStringLiteral("noreshare")),
                QStringList({off(QStringLiteral("DISABLED"), QStringLiteral("Resharing this folder is not allowed")),
                             copy}));

        // Sharing switched off on the server: no sharing entry at all.
        QVariantMap capabilities = fullCapabilities();
        // Assigning replaces the whole files_sharing map, so its "public" part goes too, not just
        // the api_enabled value.
        capabilities[QStringLiteral("files_sharing")] = QVariantMap{{QStringLiteral("api_enabled"), false}};
        fixture->account()->setCapabilities(capabilities);
        // The record is still marked as a received share, yet the entries for leaving and for
        // copying the link disappear as well.
        COMPARE_LINES(sharing(QStringLiteral("received.txt")), QStringList());
    }

    void lockStates_data()
    {
        QTest::addColumn<bool>("ownLock");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<int>("minutes"); // -1: the expiry is unknown and not shown
        // 3600 - 570 = 3030 seconds are left, which is 50 minutes and 30 seconds and is shown as
        // 50. The spare 30 seconds keep the result steady while the test runs.
        QTest::newRow("own lock") << true << qint64(570) << qint64(3600) << 50;
        QTest::newRow("somebody else's") << false << qint64(570) << qint64(3600) << 50;
        // 60 - 7200 = -7140 seconds are left. The entry then shows 0 minutes instead of a negative
        // number.
        QTest::newRow("expired") << true << qint64(7200) << qint64(60) << 0;
        // lockStates() subtracts this value from the current time, which gives a lock time of
        // about the largest 64-bit number less 10. Adding the timeout of 3600 would pass the
        // limit, so no date entry is expected. The 10 leaves room for the seconds between the two
        // readings of the clock.
        QTest::newRow("expiry beyond 64 bits")
                << true << QDateTime::currentSecsSinceEpoch() - (std::numeric_limits<qint64>::max() - 10)
                << qint64(3600) << -1;
        // At the moment of locking, 60 * 2147483648 seconds are left, which is 2147483648 minutes,
        // one more than a 32-bit int holds. The casts to qint64 keep the sum and the product here
        // from overflowing themselves.
        QTest::newRow("minutes beyond an int")
                << true << qint64(0) << qint64(60) * (qint64(std::numeric_limits<int>::max()) + 1) << -1;
    }
    void lockStates()
    {
        QFETCH(bool, ownLock);
        QFETCH(qint64, secondsAgo);
        QFETCH(qint64, timeout);
        QFETCH(int, minutes);

        fixture->writeFile(folder, QStringLiteral("locked.txt"));
        // The owner's id decides whose lock it is. The display name is the same in all rows, so it
        // cannot be what brings or hides the unlock entry.
        lockedRecord(QStringLiteral("locked.txt"), ownLock ? fixture->account()->davUser() : QStringLiteral("somebody"),
                     QDateTime::currentSecsSinceEpoch() - secondsAgo, timeout);
        QStringList expected = {
                // The owner's name comes from the server: its line breaks become blanks.
                off(QStringLiteral("LOCKED_FILE_OWNER"), QStringLiteral("Locked by Ann STATUS:OK:/x B")),
                off(QStringLiteral("LOCKED_FILE_DATE"), QStringLiteral("Expires in %1 minutes").arg(minutes)),
                on(QStringLiteral("ACTIVITY"), QStringLiteral("Activity")),
                on(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
        };
        // The date entry sits at index 1, after the owner. With minutes at -1 it was built above
        // as "Expires in -1 minutes" and is taken out here.
        if (minutes < 0)
            expected.removeAt(1);
        // For somebody else's lock nothing stands between the browser and share entries: neither
        // unlocking nor locking is offered.
        if (ownLock)
            expected.append(on(QStringLiteral("UNLOCK_FILE"), QStringLiteral("Unlock File")));
        expected.append(on(QStringLiteral("SHARE"), QStringLiteral("Share Options")));
        // Only the beginning of the menu is compared, up to the share entry. The entries after it
        // do not depend on the lock and are covered by syncedFileAndDirectory().
        COMPARE_LINES(menu(QStringLiteral("locked.txt")).mid(0, expected.size()), expected);
    }

    void newLocalItems()
    {
        // A file on disk without a journal record counts as new. Entries that need the item on the
        // server are then disabled but still listed, while locking and labels stay enabled.
        fixture->writeFile(folder, QStringLiteral("new.txt"));
        COMPARE_LINES(menu(QStringLiteral("new.txt")),
                      QStringList({off(QStringLiteral("ACTIVITY"), QStringLiteral("Activity")),
                                   off(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
                                   on(QStringLiteral("LOCK_FILE"), QStringLiteral("Lock File")),
                                   off(QStringLiteral("SHARE"), QStringLiteral("Share Options")),
                                   off(QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("Copy Internal Link")),
                                   off(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions")),
                                   on(QStringLiteral("FILES_GOVERNANCE_LABELS"), QStringLiteral("Apply Labels"))}));

        // In a directory that takes no new files, a new file can only be moved or deleted.
        fixture->putRecord(folder, QStringLiteral("ro"), VAzerEnums::ItemTypeDirectory, QStringLiteral("WDNV"));
        fixture->writeFile(folder, QStringLiteral("ro/new.txt"));
        // Skips the seven entries that the list above already covers for a new file. The
        // comparison runs to the end of the menu, so nothing may follow the delete entry.
        COMPARE_LINES(menu(QStringLiteral("ro/new.txt")).mid(7),
                      QStringList({on(QStringLiteral("MOVE_ITEM"), QStringLiteral("Move and Upload") + ellipsis),
                                   on(QStringLiteral("DELETE_ITEM"), QStringLiteral("Delete"))}));
        // A new directory there needs the sub-folder right, which a file does not.
        fixture->putRecord(folder, QStringLiteral("filesonly"), VAzerEnums::ItemTypeDirectory, QStringLiteral("C"));
        // These permissions allow new files but not new directories. The same directory therefore
        // gives no move entry for new.txt and one for dir, which shows that the check depends on
        // the kind of item.
        fixture->writeFile(folder, QStringLiteral("filesonly/new.txt"));
        fixture->writeFile(folder, QStringLiteral("filesonly/dir/x"));
        QVERIFY(!menu(QStringLiteral("filesonly/new.txt")).join('|').contains(QLatin1String("MOVE_ITEM")));
        QVERIFY(menu(QStringLiteral("filesonly/dir")).join('|').contains(QLatin1String("MOVE_ITEM")));
    }

    void conflictFiles_data()
    {
        QTest::addColumn<QString>("directoryPermissions"); // "-" for a directory not in the journal
        QTest::addColumn<QString>("filePermissions"); // "-" for a file not in the journal
        // An empty list means that none of the three commands in conflictFiles() may appear.
        QTest::addColumn<QStringList>("entries");

        const QString resolve = on(QStringLiteral("RESOLVE_CONFLICT"), QStringLiteral("Resolve Conflict") + ellipsis);
        const QString deleteChanges = on(QStringLiteral("DELETE_ITEM"), QStringLiteral("Delete Local Changes"));
        QTest::newRow("writable directory") << "WDNVCK"
                                            << "WDNV" << QStringList{resolve};
        // With no record for the directory or the file there are no permissions to refuse
        // anything, so resolving is offered as in a writable directory.
        QTest::newRow("directory not synced") << "-"
                                              << "-" << QStringList{resolve};
        // A directory that takes no new files gets moving and deleting in place of resolving. The
        // title depends on the file's own record: one already in the journal needs no upload, so
        // "Upload" appears only in the next row.
        QTest::newRow("read-only directory, uploaded")
                << "WDNV"
                << "WDNV"
                << QStringList{on(QStringLiteral("MOVE_ITEM"), QStringLiteral("Move and Rename") + ellipsis),
                               deleteChanges};
        QTest::newRow("read-only directory, local only")
                << "WDNV"
                << "-"
                << QStringList{on(QStringLiteral("MOVE_ITEM"), QStringLiteral("Move, Rename and Upload") + ellipsis),
                               deleteChanges};
        // This row and the next two each leave one letter out of WDNV for the file. Even in a
        // writable directory, one missing right is enough to remove the resolve entry, and nothing
        // is offered in its place.
        QTest::newRow("no delete right") << "WDNVCK"
                                         << "WNV" << QStringList();
        QTest::newRow("no move right") << "WDNVCK"
                                       << "WDN" << QStringList();
        QTest::newRow("no rename right") << "WDNVCK"
                                         << "WDV" << QStringList();
    }
    void conflictFiles()
    {
        QFETCH(QString, directoryPermissions);
        QFETCH(QString, filePermissions);
        QFETCH(QStringList, entries);

        // The name alone marks the file as a conflict: no field of the record says so. Another
        // name here would remove the entries from every row.
        const QString name = QStringLiteral("d/a_conflict-20240101-120000.txt");
        fixture->writeFile(folder, name);
        // The file is always on disk; the two records are independent of each other, and "-"
        // leaves one out. That differs from an empty permission string, which would still make a
        // record.
        if (directoryPermissions != QLatin1String("-"))
            fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory, directoryPermissions);
        if (filePermissions != QLatin1String("-"))
            fixture->putRecord(folder, name, VAzerEnums::ItemTypeFile, filePermissions);
        // The other entries change with the journal state of each row, so the comparison keeps to
        // the three commands that handle conflicts.
        COMPARE_LINES(entriesOf(name,
                                {QStringLiteral("RESOLVE_CONFLICT"), QStringLiteral("MOVE_ITEM"),
                                 QStringLiteral("DELETE_ITEM")}),
                      entries);
    }

    void encryption()
    {
        // An empty directory in the folder's root; encrypting needs it on the server.
        fixture->mkdir(folder, QStringLiteral("empty"));
        const auto encryptEntry
                = [&](const QString &relative) { return entriesOf(relative, {QStringLiteral("ENCRYPT")}); };
        // The directory is on disk but not yet in the journal, so the entry is listed as disabled.
        // The record added next is the only change that enables it.
        COMPARE_LINES(encryptEntry(QStringLiteral("empty")),
                      QStringList{off(QStringLiteral("ENCRYPT"), QStringLiteral("Encrypt"))});
        fixture->putRecord(folder, QStringLiteral("empty"), VAzerEnums::ItemTypeDirectory);
        COMPARE_LINES(encryptEntry(QStringLiteral("empty")),
                      QStringList{on(QStringLiteral("ENCRYPT"), QStringLiteral("Encrypt"))});
        // Not empty (a hidden entry does not count), or deeper in a synced directory: none.
        fixture->writeFile(folder, QStringLiteral("empty/.hidden"));
        COMPARE_LINES(encryptEntry(QStringLiteral("empty")).size(), 1);
        fixture->writeFile(folder, QStringLiteral("empty/visible"));
        COMPARE_LINES(encryptEntry(QStringLiteral("empty")), QStringList());
        // d/sub is empty and has a record, just as the first directory had when its entry was
        // enabled. Only its depth differs, so that is what removes the entry.
        fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory);
        fixture->mkdir(folder, QStringLiteral("d/sub"));
        fixture->putRecord(folder, QStringLiteral("d/sub"), VAzerEnums::ItemTypeDirectory);
        COMPARE_LINES(encryptEntry(QStringLiteral("d/sub")), QStringList());

        // An encrypted folder and an item inside it.
        SyncJournalFileRecord root = fixture->putRecord(folder, QStringLiteral("enc"), VAzerEnums::ItemTypeDirectory);
        root._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // Marked as shared on purpose: the plain shared directory in shareStates() gets an entry
        // for leaving the share, and the full lists below show that encrypted items get none.
        root._isShared = true;
        fixture->putRecord(folder, root);
        SyncJournalFileRecord inside = fixture->putRecord(folder, QStringLiteral("enc/x.txt"));
        // The name on the server differs from the local one. The menu is still asked for with the
        // local path enc/x.txt.
        inside._e2eMangledName = "enc/0123abcd";
        inside._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        inside._isShared = true;
        fixture->putRecord(folder, inside);
        fixture->writeFile(folder, QStringLiteral("enc/x.txt"));

        // Activity, browser and share entries are disabled for the encrypted file, but the entry
        // for copying the link is missing altogether. Locking, file actions and labels stay
        // enabled.
        COMPARE_LINES(menu(QStringLiteral("enc/x.txt")),
                      QStringList({off(QStringLiteral("ACTIVITY"), QStringLiteral("Activity")),
                                   off(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
                                   on(QStringLiteral("LOCK_FILE"), QStringLiteral("Lock File")),
                                   off(QStringLiteral("SHARE"), QStringLiteral("Share Options")),
                                   on(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions")),
                                   on(QStringLiteral("FILES_GOVERNANCE_LABELS"), QStringLiteral("Apply Labels"))}));
        // The encrypted folder itself can be shared as a secure drop where the server has it.
        COMPARE_LINES(menu(QStringLiteral("enc")),
                      QStringList({off(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser")),
                                   on(QStringLiteral("SHARE"), QStringLiteral("Share Options")),
                                   on(QStringLiteral("FILE_ACTIONS"), QStringLiteral("File Actions"))}));
        // Capabilities and record stay the same, so the server version alone turns the share entry
        // from enabled to disabled.
        fixture->account()->setServerVersion(QStringLiteral("25.0.0"));
        QVERIFY(menu(QStringLiteral("enc")).contains(off(QStringLiteral("SHARE"), QStringLiteral("Share Options"))));
    }

    void directEditor()
    {
        fixture->putRecord(folder, QStringLiteral("n.txt"));
        fixture->writeFile(folder, QStringLiteral("n.txt"), "text");
        fixture->putRecord(folder, QStringLiteral("p.png"));
        // Name and content agree that this is an image. It is the counterpart to n.txt: a file for
        // which no editor is registered.
        fixture->writeFile(folder, QStringLiteral("p.png"), "\x89PNG\r\n\x1a\n");
        TestServer::Server &server = fixture->server();
        server.model.addRoute(
                "GET", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"),
                [](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                    // The editor lists text/plain as an optional type only and has no main types.
                    // It must therefore be found by way of the optional list, and it does not
                    // match the image.
                    const QJsonObject editor{
                            {QStringLiteral("id"), QStringLiteral("text")},
                            {QStringLiteral("name"), QStringLiteral("Text")},
                            {QStringLiteral("mimetypes"), QJsonArray()},
                            {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/plain")}}};
                    return TestServer::ProtocolHandler::ocsAnswer(
                            false, 200, 200,
                            QJsonObject{{QStringLiteral("editors"), QJsonObject{{QStringLiteral("text"), editor}}}});
                });
        fixture->account()->fetchDirectEditors(QUrl(QStringLiteral("https://x.invalid/")), QStringLiteral("e1"));
        // The answer arrives through the event loop, so the test waits until the editor is known.
        // Asking for the menu at once could still give the entries without an editor.
        QTRY_VERIFY(fixture->account()->capabilities().getDirectEditorForOptionalMimetype(
                QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"))));

        // Both entries carry the title "Open in Browser", so only the command tells them apart:
        // EDIT with an editor, OPEN_PRIVATE_LINK without one.
        QVERIFY(menu(QStringLiteral("n.txt")).contains(on(QStringLiteral("EDIT"), QStringLiteral("Open in Browser"))));
        QVERIFY(SocketApi::getDirectEditorForLocalFile(path(QStringLiteral("n.txt"))));
        QVERIFY(menu(QStringLiteral("p.png"))
                        .contains(on(QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("Open in Browser"))));
        QVERIFY(!SocketApi::getDirectEditorForLocalFile(path(QStringLiteral("p.png"))));
        // A placeholder's type comes from its name, its content being elsewhere.
        SyncJournalFileRecord placeholder
                = fixture->putRecord(folder, QStringLiteral("v.txt"), VAzerEnums::ItemTypeVirtualFile);
        // The content is that of an image and the name that of a text file. Finding an editor
        // proves that the content was not used to choose the type.
        fixture->writeFile(folder, QStringLiteral("v.txt"), "\x89PNG\r\n\x1a\n");
        QVERIFY(SocketApi::getDirectEditorForLocalFile(path(QStringLiteral("v.txt"))));
        Q_UNUSED(placeholder)
        // Without a connection there is no editor and no single-file entry.
        fixture->accountState()->setState(AccountState::Disconnected);
        // The editor found for this same file above is still registered, so the changed connection
        // state is the only reason for the refusal.
        QVERIFY(!SocketApi::getDirectEditorForLocalFile(path(QStringLiteral("n.txt"))));
        COMPARE_LINES(menu(QStringLiteral("n.txt")), QStringList());
    }

    void selections()
    {
        Folder *other = fixture->addFolder(QStringLiteral("g"));
        QVERIFY(other);
        fixture->putRecord(folder, QStringLiteral("a.txt"));
        fixture->writeFile(folder, QStringLiteral("a.txt"));
        // Lies in the fixture's directory but below neither of the two folders.
        const QString outside = fixture->dir.filePath(QStringLiteral("outside.txt"));
        // An empty list here still means a complete reply with BEGIN and END, as menu() would
        // return a malformed one with its lines.
        COMPARE_LINES(menu(QStringList{outside}), QStringList());
        // The two paths belong to different folders, so the selection has no common folder and
        // gets no entries, although a.txt alone would have some.
        COMPARE_LINES(menu(QStringList{path(QStringLiteral("a.txt")), other->filePath(QStringLiteral("b"))}),
                      QStringList());
        // Two files: no single-file entries, and without virtual files nothing else.
        COMPARE_LINES(menu(QStringList{path(QStringLiteral("a.txt")), path(QStringLiteral("b.txt"))}), QStringList());
    }

    // --- virtual files ---

    void virtualFiles_data()
    {
        QTest::addColumn<QStringList>("files"); // name:type:pin with type f (file) or v (placeholder)
        QTest::addColumn<QStringList>("entries");

        const QString local = QStringLiteral("Make Always Available Locally");
        const QString free = QStringLiteral("Free Up Local Space");
        // The pin entry only shows a state and is disabled in each case; the two flags say which
        // of the actions below it can be chosen.
        const auto entries = [&](const QString &text, bool makeLocal, bool freeSpace) {
            return QStringList{off(QStringLiteral("CURRENT_PIN"), text),
                               item(QStringLiteral("MAKE_AVAILABLE_LOCALLY"),
                                    makeLocal ? QStringLiteral("::") : QStringLiteral(":d:"), local),
                               item(QStringLiteral("MAKE_ONLINE_ONLY"),
                                    freeSpace ? QStringLiteral("::") : QStringLiteral(":d:"), free)};
        };
        // A selection that is already all pinned locally has nothing to gain from the first
        // action, so only freeing space is enabled.
        QTest::newRow("always local") << QStringList{"a:f:local"}
                                      << entries(QStringLiteral("Always available locally"), false, true);
        // Both files have their content here, but only a is pinned. The text then speaks of the
        // present state, and both actions would still change something.
        QTest::newRow("always local and hydrated")
                << QStringList{"a:f:local", "b:f:-"}
                << entries(QStringLiteral("Currently available locally"), true, true);
        QTest::newRow("hydrated and dehydrated")
                << QStringList{"a:f:-", "b:v:-"} << entries(QStringLiteral("Some available online only"), true, true);
        // The placeholder without a pin and the one pinned online give the same text together.
        // Making them online only is disabled, as there is no local content to free.
        QTest::newRow("dehydrated and online only")
                << QStringList{"a:v:-", "b:v:online"} << entries(QStringLiteral("Available online only"), true, false);
        QTest::newRow("online only") << QStringList{"b:v:online"}
                                     << entries(QStringLiteral("Available online only"), true, false);
        // A type of "-" makes no record, so the file adds nothing and the result equals the first
        // row. When all files are like that, as in the last row, even the pin entry is left out.
        QTest::newRow("unknown files are skipped") << QStringList{"a:f:local", "new:-:-"}
                                                   << entries(QStringLiteral("Always available locally"), false, true);
        QTest::newRow("only unknown files") << QStringList{"new:-:-", "new2:-:-"} << QStringList();
    }
    void virtualFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, entries);

        // The folder from init() has no virtual files, so these tests add one of their own that
        // uses placeholders with a suffix.
        Folder *vfsFolder = fixture->addFolder(QStringLiteral("v"), QStringLiteral("/v"), Vfs::WithSuffix);
        QVERIFY(vfsFolder);
        QVERIFY(vfsFolder->virtualFilesEnabled());
        // Files without a pin of their own are then neither always local nor online only.
        QVERIFY(vfsFolder->vfs().setPinState(QString(), PinState::Unspecified));
        QStringList paths;
        for (const QString &spec : files) {
            // "a:f:local" splits into a, f and local: a.txt gets a file record and the
            // always-local pin. For "new:-:-" neither a record nor a pin is made, only the path is
            // asked for.
            const QStringList parts = spec.split(QLatin1Char(':'));
            const QString name = parts.at(0) + QStringLiteral(".txt");
            if (parts.at(1) == QLatin1String("f"))
                fixture->putRecord(vfsFolder, name);
            else if (parts.at(1) == QLatin1String("v"))
                fixture->putRecord(vfsFolder, name, VAzerEnums::ItemTypeVirtualFile);
            // The record comes before the pin. A "-" leaves the file with what it takes from the
            // folder's root, which was set to unspecified above.
            if (parts.at(2) == QLatin1String("local"))
                QVERIFY(vfsFolder->vfs().setPinState(name, PinState::AlwaysLocal));
            else if (parts.at(2) == QLatin1String("online"))
                QVERIFY(vfsFolder->vfs().setPinState(name, PinState::OnlineOnly));
            paths.append(vfsFolder->filePath(name));
        }
        COMPARE_LINES(entriesOf(paths,
                                {QStringLiteral("CURRENT_PIN"), QStringLiteral("MAKE_AVAILABLE_LOCALLY"),
                                 QStringLiteral("MAKE_ONLINE_ONLY")}),
                      entries);
    }

    void virtualFilesAfterTheSingleFileEntries()
    {
        Folder *vfsFolder = fixture->addFolder(QStringLiteral("v"), QStringLiteral("/v"), Vfs::WithSuffix);
        QVERIFY(vfsFolder);
        QVERIFY(vfsFolder->vfs().setPinState(QString(), PinState::Unspecified));
        fixture->putRecord(vfsFolder, QStringLiteral("a.txt"));
        fixture->writeFile(vfsFolder, QStringLiteral("a.txt"));
        QVERIFY(vfsFolder->vfs().setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal));
        // This file has no pin of its own, so the folder as a whole is not always local. If
        // another path were mistaken for the root, the pin text would change and the comparison
        // would fail.
        fixture->putRecord(vfsFolder, QStringLiteral("b.txt"));
        const QStringList lines = menu(QStringList{vfsFolder->filePath(QStringLiteral("a.txt"))});
        // Seven single-file entries and three for virtual files. Checking the size first keeps
        // at(6), at(7) and mid(7) below within the list.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(6), on(QStringLiteral("FILES_GOVERNANCE_LABELS"), QStringLiteral("Apply Labels")));
        QCOMPARE(lines.at(7), off(QStringLiteral("CURRENT_PIN"), QStringLiteral("Always available locally")));
        // A file outside every folder before the folder's files does not end the common folder;
        // one after them does. The one before is not taken for the folder's root (only partly
        // always local).
        const QString outside = fixture->dir.filePath(QStringLiteral("outside.txt"));
        // Two paths never get single-file entries, so exactly the last three lines of the earlier
        // menu must remain, with the state of a.txt alone.
        COMPARE_LINES(menu(QStringList{outside, vfsFolder->filePath(QStringLiteral("a.txt"))}), lines.mid(7));
        COMPARE_LINES(menu(QStringList{vfsFolder->filePath(QStringLiteral("a.txt")), outside}), QStringList());
        // No connection: the virtual-file entries still come.
        fixture->accountState()->setState(AccountState::Disconnected);
        // A single path again, but without a connection its seven single-file entries are gone and
        // the same three lines are left.
        COMPARE_LINES(menu(QStringList{vfsFolder->filePath(QStringLiteral("a.txt"))}), lines.mid(7));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a source file needs at its end.
QTEST_GUILESS_MAIN(TestSocketApiMenu)
#include "testsocketapimenu.moc"
