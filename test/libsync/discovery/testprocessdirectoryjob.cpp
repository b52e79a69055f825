#include "conflictrecord.h"
#include "davnamespaces.h"
#include "discoverytestutil.h"
#include "filesystembase.h"
#include "ownprocess.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vazer_vio_local.h"
#include "vazerenums.h"
#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace DiscoveryTest;
using namespace VAzerEnums;

using OptionalLines = std::optional<QStringList>;
Q_DECLARE_METATYPE(OptionalLines)

namespace {

constexpr qint64 base = DiscoveryHarness::baseMtime;
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

QString instructionName(SyncInstructions instruction)
{
    switch (instruction) {
    case VAZER_INSTRUCTION_NONE:
        return QStringLiteral("NONE");
    case VAZER_INSTRUCTION_REMOVE:
        return QStringLiteral("REMOVE");
    case VAZER_INSTRUCTION_RENAME:
        return QStringLiteral("RENAME");
    case VAZER_INSTRUCTION_NEW:
        return QStringLiteral("NEW");
    case VAZER_INSTRUCTION_CONFLICT:
        return QStringLiteral("CONFLICT");
    case VAZER_INSTRUCTION_IGNORE:
        return QStringLiteral("IGNORE");
    case VAZER_INSTRUCTION_SYNC:
        return QStringLiteral("SYNC");
    case VAZER_INSTRUCTION_ERROR:
        return QStringLiteral("ERROR");
    case VAZER_INSTRUCTION_TYPE_CHANGE:
        return QStringLiteral("TYPE_CHANGE");
    case VAZER_INSTRUCTION_UPDATE_METADATA:
        return QStringLiteral("UPDATE_METADATA");
    case VAZER_INSTRUCTION_UPDATE_VFS_METADATA:
        return QStringLiteral("UPDATE_VFS_METADATA");
    default:
        return QString::number(instruction);
    }
}

QString directionName(SyncFileItem::Direction direction)
{
    switch (direction) {
    case SyncFileItem::Up:
        return QStringLiteral("Up");
    case SyncFileItem::Down:
        return QStringLiteral("Down");
    default:
        return QStringLiteral("None");
    }
}

// One line per item that needs work: "path INSTRUCTION Direction", with " ->target" for
// renames. Items without instruction (a removal withdrawn by a rename) are left out.
QStringList decided(const QList<SyncFileItemPtr> &items)
{
    QStringList lines;
    for (const auto &item : items) {
        if (item->_instruction == VAZER_INSTRUCTION_NONE)
            continue;
        QString line = item->_file + QLatin1Char(' ') + instructionName(item->_instruction) + QLatin1Char(' ')
                + directionName(item->_direction);
        if (item->_instruction == VAZER_INSTRUCTION_RENAME)
            line += QStringLiteral(" ->") + item->_renameTarget;
        lines.append(line);
    }
    lines.sort();
    return lines;
}

// The small language of the scenario rows, one step per string:
//   "synced P[=content]"  a file on both sides with its journal row ("P/" for a directory)
//   "local P[=content][@mtime]", "server P[=content][@mtime]"  create or replace on one side
//   "rmlocal P", "rmserver P", "mvlocal P Q", "mvserver P Q", "linklocal P Q" (hard link)
//   "perm P LETTERS"  server permissions; "permsynced P LETTERS" the journal row follows
//   "mtimeserver P T"  a new server mtime without a new etag
//   "noid P"  the server reports no file id for P; "noetagsynced P" no etag, as the journal row
//   recorded
//   "mkdirlocal P", "symlink P TARGET"
//   "reusedinode P Q"  the deleted P's inode went to the new local Q (its journal row names it)
//   "nobirthtime P"  P's journal row holds no birth time, as one of an older client
//   "olderrewrite P"  P's row as an older client leaves it when P's inode changed: the new inode
//   beside the birth time read with the one before
void apply(DiscoveryHarness &h, const QString &step)
{
    QStringList words = step.split(QLatin1Char(' '));
    for (auto &word : words) // "%20" writes a space inside a name
        word = QUrl::fromPercentEncoding(word.toUtf8());
    const QString &verb = words.at(0);
    QString arg = words.value(1);
    qint64 mtime = base;
    if (const auto at = arg.lastIndexOf(QLatin1Char('@')); at > 0) {
        mtime = arg.mid(at + 1).toLongLong();
        arg = arg.left(at);
    }
    QByteArray content = "content";
    if (const auto eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
        content = arg.mid(eq + 1).toUtf8();
        arg = arg.left(eq);
    }
    const bool isDir = arg.endsWith(QLatin1Char('/'));
    const QString path = isDir ? arg.chopped(1) : arg;

    if (verb == QLatin1String("synced")) {
        if (isDir)
            h.addSyncedDir(path);
        else
            h.addSynced(path, content, mtime);
    } else if (verb == QLatin1String("local")) {
        if (isDir)
            h.mkdirLocal(path);
        else
            h.writeLocal(path, content, mtime);
    } else if (verb == QLatin1String("mkdirlocal")) {
        h.mkdirLocal(path);
    } else if (verb == QLatin1String("server")) {
        if (isDir)
            h.remote().insertDirectory(path);
        else
            h.remote().insertFile(path, content, mtime);
    } else if (verb == QLatin1String("rmlocal")) {
        h.removeLocal(path);
    } else if (verb == QLatin1String("rmserver")) {
        QVERIFY(h.remote().remove(path));
    } else if (verb == QLatin1String("mvlocal")) {
        QVERIFY(QDir().rename(h.localRoot() + path, h.localRoot() + words.at(2)));
    } else if (verb == QLatin1String("linklocal")) {
        QCOMPARE(::link(QFile::encodeName(h.localRoot() + path).constData(),
                        QFile::encodeName(h.localRoot() + words.at(2)).constData()),
                 0);
    } else if (verb == QLatin1String("reusedinode")) {
        h.reuseInode(path, words.at(2));
    } else if (verb == QLatin1String("nobirthtime")) {
        h.forgetBirthTime(path);
    } else if (verb == QLatin1String("olderrewrite")) {
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid());
        const quint64 inode = record._inode;
        record._inode = inode + 1000003;
        record._birthtime = 1600000000000000000;
        QVERIFY(h.journal().setFileRecord(record));
        // Such a client writes the inode and keeps whatever else the row holds.
        QVERIFY(h.journal().updateLocalMetadata(path, record._modtime, record._fileSize, inode, {}));
    } else if (verb == QLatin1String("mvserver")) {
        QVERIFY(h.remote().rename(path, words.at(2)));
    } else if (verb == QLatin1String("perm") || verb == QLatin1String("permsynced")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->permissions = words.value(2);
        if (verb == QLatin1String("permsynced"))
            h.recordSynced(path);
    } else if (verb == QLatin1String("mtimeserver")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->mtime = words.at(2).toLongLong();
    } else if (verb == QLatin1String("noid")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->extraProperties.insert(QByteArray(DavNamespaces::server) + ":id", QByteArray());
    } else if (verb == QLatin1String("noetagsynced")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->extraProperties.insert(QByteArray(DavNamespaces::dav) + ":getetag", QByteArray());
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid());
        record._etag.clear();
        QVERIFY(h.journal().setFileRecord(record));
    } else if (verb == QLatin1String("checksumsynced")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->checksum = "SHA1:" + TestServer::RemoteTree::checksumOf(item->content, "SHA1");
        h.recordSynced(path);
    } else if (verb == QLatin1String("encrypted")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->encrypted = true;
    } else if (verb == QLatin1String("encryptedsynced")) {
        auto *item = h.remote().find(path);
        QVERIFY(item);
        item->encrypted = true;
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid());
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(h.journal().setFileRecord(record));
    } else if (verb == QLatin1String("livephoto")) {
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid());
        record._isLivePhoto = true;
        QVERIFY(h.journal().setFileRecord(record));
    } else if (verb == QLatin1String("faultbody")) {
        // "faultbody VERB PATH STATUS BODY" with a percent-encoded body
        h.server().faults.addStatus(words.at(1).toLatin1(), davRoot + words.at(2), words.at(3).toInt(),
                                    words.at(4).toUtf8());
    } else if (verb == QLatin1String("fault")) {
        // "fault VERB PATH STATUS" on the user's WebDAV path
        h.server().faults.addStatus(words.at(1).toLatin1(), davRoot + words.at(2), words.at(3).toInt());
    } else if (verb == QLatin1String("symlink")) {
        QVERIFY(QFile::link(words.at(2), h.localRoot() + path));
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

void applyAll(DiscoveryHarness &h, const QStringList &steps)
{
    for (const auto &step : steps) {
        apply(h, step);
        if (QTest::currentTestFailed())
            return;
    }
}

// Settings of the run, one per string: "exclude PATTERN", "windows" (the four forbidden lists
// announced), "forbidden-name N", "forbidden-base N", "forbidden-ext E", "forbidden-char C",
// "invalid REGEX", "hidden", "blacklist P/", "parallel N", "bigfolder BYTES", "only P" (a run for
// one item).
void configure(DiscoveryPhase &phase, const QStringList &config)
{
    for (const auto &entry : config) {
        const QString verb = entry.section(QLatin1Char(' '), 0, 0);
        const QString value = entry.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("exclude")) {
            phase._excludedFiles->addManualExclude(value);
            phase._excludedFiles->reloadExcludeFiles();
        } else if (verb == QLatin1String("windows")) {
            phase._forbiddenFilenames = {QStringLiteral("CON")};
            phase._forbiddenBasenames = {QStringLiteral("PRN")};
            phase._forbiddenExtensions = {QStringLiteral("bad")};
            phase._forbiddenCharacters = {QStringLiteral("#")};
            phase._enforceWindowsNames = true;
        } else if (verb == QLatin1String("forbidden-name")) {
            phase._forbiddenFilenames.append(value);
        } else if (verb == QLatin1String("forbidden-base")) {
            phase._forbiddenBasenames.append(value);
        } else if (verb == QLatin1String("forbidden-ext")) {
            phase._forbiddenExtensions.append(value);
        } else if (verb == QLatin1String("forbidden-char")) {
            phase._forbiddenCharacters.append(value);
        } else if (verb == QLatin1String("server-blacklisted")) {
            phase._serverBlacklistedNames.append(value);
        } else if (verb == QLatin1String("invalid")) {
            phase._invalidNameRegex = QRegularExpression(value);
        } else if (verb == QLatin1String("hidden")) {
            phase._ignoreHiddenFiles = true;
        } else if (verb == QLatin1String("blacklist")) {
            phase.setSelectiveSyncBlackList({value});
        } else if (verb == QLatin1String("parallel")) {
            phase._syncOptions._parallelNetworkJobs = value.toInt();
        } else if (verb == QLatin1String("only")) {
            phase._listExclusiveFiles.append(value);
        } else if (verb == QLatin1String("bigfolder")) {
            phase._syncOptions._newBigFolderSizeLimit = value.toLongLong();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown setting ") + entry));
        }
    }
}

struct Scenario
{
    explicit Scenario(DiscoveryHarness::Front front = DiscoveryHarness::Front::InProcess)
        : h(front)
    { }
    DiscoveryHarness h;
    QList<SyncFileItemPtr> items; // every item in the order reported, a withdrawn removal too
    QStringList bigFolders;

    bool run(const QStringList &config)
    {
        h.configure = [this, config](DiscoveryPhase &phase) {
            configure(phase, config);
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase,
                             [this](const SyncFileItemPtr &item) { items.append(item); });
            QObject::connect(&phase, &DiscoveryPhase::newBigFolder, &phase,
                             [this](const QString &folder, bool) { bigFolders.append(folder); });
        };
        items.clear();
        bigFolders.clear();
        return h.run();
    }

    SyncFileItemPtr item(const QString &path) const
    {
        // The last one: a rename replaces the withdrawn removal of its source.
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            if ((*it)->_file == path)
                return *it;
        }
        return {};
    }
};

// "path: text" rows: the item's error string contains the text.
void checkMessages(const Scenario &s, const QStringList &messages)
{
    for (const auto &message : messages) {
        const QString path = message.section(QStringLiteral(": "), 0, 0);
        const QString text = message.section(QStringLiteral(": "), 1);
        const auto item = s.item(path);
        QVERIFY2(item, qPrintable(path));
        QVERIFY2(item->_errorString.contains(text), qPrintable(path + QStringLiteral(": ") + item->_errorString));
    }
}

void addScenarioColumns()
{
    QTest::addColumn<QStringList>("config");
    QTest::addColumn<QStringList>("baseline");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("messages");
}

enum class BirthTimes { AsGiven, Required, Hidden };

// Rows whose result rests on folder birth times run twice: on the file system's own, and with
// them hidden as on a file system that gives none. withoutBirthTimes: what is expected then, when
// it differs.
void addBirthTimeColumns()
{
    addScenarioColumns();
    QTest::addColumn<OptionalLines>("withoutBirthTimes");
    QTest::addColumn<bool>("birthTimesHidden");
}

void addBirthTimeRows(const QByteArray &name, const QStringList &config, const QStringList &baseline,
                      const QStringList &changes, const QStringList &expected,
                      const OptionalLines &withoutBirthTimes = std::nullopt)
{
    QTest::newRow(name.constData()) << config << baseline << changes << expected << QStringList() << withoutBirthTimes
                                    << false;
    QTest::newRow(QByteArray(name + ", no birth times").constData())
            << config << baseline << changes << expected << QStringList() << withoutBirthTimes << true;
}

void runScenario(DiscoveryHarness::Front front = DiscoveryHarness::Front::InProcess,
                 const OptionalLines &withoutBirthTimes = std::nullopt, BirthTimes birthTimes = BirthTimes::AsGiven)
{
    QFETCH(QStringList, config);
    QFETCH(QStringList, baseline);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, messages);

    Scenario s(front);
    if (birthTimes == BirthTimes::Hidden)
        s.h.hideBirthTimes();
    if (!s.h.fileSystemGivesBirthTimes()) {
        if (birthTimes == BirthTimes::Required)
            QSKIP("The file system gives no birth times: the row runs without them only");
        if (withoutBirthTimes)
            expected = *withoutBirthTimes;
    }
    applyAll(s.h, baseline);
    applyAll(s.h, changes);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(s.run(config), qPrintable(s.h.fatalError));
    for (auto &line : expected)
        line = QUrl::fromPercentEncoding(line.toUtf8());
    for (auto &message : messages)
        message = QUrl::fromPercentEncoding(message.toUtf8());
    expected.sort();
    QCOMPARE(decided(s.items).join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
    checkMessages(s, messages);
}

// A row of addBirthTimeRows.
void runBirthTimeScenario()
{
    QFETCH(OptionalLines, withoutBirthTimes);
    QFETCH(bool, birthTimesHidden);
    runScenario(DiscoveryHarness::Front::InProcess, withoutBirthTimes,
                birthTimesHidden ? BirthTimes::Hidden : BirthTimes::Required);
}

} // namespace

class TestProcessDirectoryJob : public QObject
{
    Q_OBJECT

    const QStringList tree{"synced a.txt", "synced A/", "synced A/b.txt"};

private Q_SLOTS:
    // Changes on one side, the other or both, against a synchronised tree.
    void changes_data()
    {
        addScenarioColumns();
        const QStringList none;
        const auto row = [&](const char *name, const QStringList &changes, const QStringList &expected) {
            QTest::newRow(name) << none << tree << changes << expected << none;
        };
        row("unchanged", {}, {});
        row("new local file", {"local n.txt"}, {"n.txt NEW Up"});
        row("new server file", {"server A/n.txt"}, {"A UPDATE_METADATA Down", "A/n.txt NEW Down"});
        row("new local folder", {"local N/", "local N/x"}, {"N NEW Up", "N/x NEW Up"});
        row("new server folder", {"server N/x"}, {"N NEW Down", "N/x NEW Down"});
        row("new on both sides, equal", {"local n.txt=same", "server n.txt=same"}, {"n.txt UPDATE_METADATA Down"});
        row("new on both sides, different", {"local n.txt=mine", "server n.txt=theirs"}, {"n.txt CONFLICT None"});
        row("changed locally", {"local a.txt=changed@1700000100"}, {"a.txt SYNC Up"});
        row("changed on the server", {"server A/b.txt=changed@1700000100"},
            {"A UPDATE_METADATA Down", "A/b.txt SYNC Down"});
        row("changed on both sides", {"local a.txt=mine@1700000100", "server a.txt=theirs@1700000200"},
            {"a.txt CONFLICT None"});
        // Without a server checksum equal sides still conflict when the journal's time is older.
        row("changed on both sides, equal, journal older",
            {"local a.txt=same@1700000100", "server a.txt=same@1700000100"}, {"a.txt CONFLICT None"});
        row("removed locally", {"rmlocal a.txt"}, {"a.txt REMOVE Up"});
        row("removed on the server", {"rmserver a.txt"}, {"a.txt REMOVE Down"});
        row("removed on both sides", {"rmserver a.txt", "rmlocal a.txt"}, {});
        row("removed locally, changed on the server", {"rmlocal a.txt", "server a.txt=changed@1700000100"},
            {"a.txt NEW Down"});
        row("removed on the server, changed locally", {"rmserver a.txt", "local a.txt=changed@1700000100"},
            {"a.txt NEW Up"});
        row("folder removed locally", {"rmlocal A"}, {"A REMOVE Up", "A/b.txt REMOVE Up"});
        // The video half of a live photo is brought back rather than deleted on the server.
        row("live photo video removed locally", {"synced clip.mov", "livephoto clip.mov", "rmlocal clip.mov"},
            {"clip.mov SYNC Down"});
        row("folder removed on the server", {"rmserver A"}, {"A REMOVE Down", "A/b.txt REMOVE Down"});
        // Content new or changed on one side inside a folder removed on the other is kept: the
        // folder is made again there around it, what did not change follows the removal.
        row("folder removed on the server, new file in it", {"rmserver A", "local A/new.txt"},
            {"A NEW Up", "A/b.txt REMOVE Down", "A/new.txt NEW Up"});
        row("folder removed on the server, file changed in it", {"rmserver A", "local A/b.txt=changed@1700000100"},
            {"A NEW Up", "A/b.txt NEW Up"});
        row("folder removed locally, new file in it on the server", {"rmlocal A", "server A/new.txt"},
            {"A NEW Down", "A/b.txt REMOVE Up", "A/new.txt NEW Down"});
        row("folder removed locally, file changed in it on the server",
            {"rmlocal A", "server A/b.txt=changed@1700000100"}, {"A NEW Down", "A/b.txt NEW Down"});
        row("file became a folder locally", {"rmlocal a.txt", "local a.txt/", "local a.txt/x"},
            {"a.txt TYPE_CHANGE Up", "a.txt/x NEW Up"});
        row("file became a folder on the server", {"rmserver a.txt", "server a.txt/x"},
            {"a.txt TYPE_CHANGE Down", "a.txt/x NEW Down"});
        row("folder became a file locally", {"rmlocal A", "local A=file"}, {"A TYPE_CHANGE Up", "A/b.txt REMOVE Up"});
        row("only the server mtime changed", {"mtimeserver a.txt 1700000500"}, {"a.txt UPDATE_METADATA Down"});
        row("new inode, same size and mtime", {"local a2.txt=content", "rmlocal a.txt", "mvlocal a2.txt a.txt"},
            {"a.txt UPDATE_METADATA Down"});
        row("local mtime lost", {"local a.txt=content@0"}, {"a.txt UPDATE_METADATA Down"});
        // A mail file rewritten with the same content is not uploaded again.
        row("mail file rewritten unchanged", {"synced m.eml", "checksumsynced m.eml", "local m.eml=content@1700000100"},
            {"m.eml UPDATE_METADATA Up"});
        row("mail file changed", {"synced m.eml", "checksumsynced m.eml", "local m.eml=CONTENT@1700000100"},
            {"m.eml SYNC Up"});
        row("server took the read permission", {"perm a.txt DNVW"}, {"a.txt REMOVE Down"});
        row("new server item without read permission", {"server n.txt", "perm n.txt DNVW"}, {"n.txt IGNORE Down"});
        row("server permissions changed", {"perm a.txt RGDNV"}, {"a.txt UPDATE_METADATA Down"});
        row("server entry without file id", {"noid a.txt"}, {"a.txt ERROR None"});
        // A folder replaced by a file here while its content changed on the server.
        row("folder became a file, content changed on the server",
            {"rmlocal A", "local A=file", "server A/b.txt=changed@1700000100"},
            {"A CONFLICT Down", "A/b.txt NEW Down"});
        row("invalid modification time from the server", {"server z.txt", "mtimeserver z.txt 0"}, {"z.txt ERROR Down"});
    }
    void changes() { runScenario(); }

    // A run for one chosen item looks at that name only in the first directory.
    void singleItem_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QStringList changes{"local a.txt=changed@1700000100", "local n.txt", "server A/new"};
        QTest::newRow("the chosen file") << QStringList{"only a.txt"} << tree << changes << QStringList{"a.txt SYNC Up"}
                                         << none;
        QTest::newRow("the chosen folder") << QStringList{"only A"} << tree << changes
                                           << QStringList{"A UPDATE_METADATA Down", "A/new NEW Down"} << none;
    }
    void singleItem() { runScenario(); }

    // Renames on the server by file id and locally by inode.
    void renames_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QStringList sequential{"parallel 1"};
        const QStringList base{"synced a.txt", "synced A/x=xx", "synced B/y=yyy", "synced C/"};
        const auto row = [&](const char *name, const QStringList &changes, const QStringList &expected,
                             const QStringList &messages = {}) {
            QTest::newRow(name) << sequential << base << changes << expected << messages;
        };
        const QStringList dirs{"A UPDATE_METADATA Down", "B UPDATE_METADATA Down"};
        row("server move, source folder first", {"mvserver A/x B/x"}, dirs + QStringList{"A/x RENAME Down ->B/x"});
        row("server move, target folder first", {"mvserver B/y A/y"}, dirs + QStringList{"B/y RENAME Down ->A/y"});
        row("server move with new content", {"mvserver A/x B/x", "server B/x=changed"},
            dirs + QStringList{"A/x REMOVE Down", "B/x NEW Down"});
        row("server move, source changed locally", {"mvserver A/x B/x", "local A/x=mine@1700000100"},
            dirs + QStringList{"A/x NEW Up", "B/x NEW Down"});
        row("server move, etag check fails", {"mvserver B/y A/y", "fault PROPFIND B/y 500"},
            dirs + QStringList{"A/y NEW Down", "B/y REMOVE Down"});
        row("server folder rename", {"mvserver A Z"}, {"A RENAME Down ->Z", "Z/x RENAME Down ->Z/x"});
        // Into a folder removed on the other side, which is walked after the folder that moved:
        // what that earlier walk decided is taken back.
        row("server folder move into a folder deleted locally", {"mvserver A C/A", "rmlocal C"},
            {"A RENAME Down ->C/A", "C NEW Down", "C/A/x RENAME Down ->C/A/x"});
        row("server folder move into a folder deleted locally, renamed in it locally",
            {"mvserver A C/A", "rmlocal C", "mvlocal A/x A/w"},
            {"A RENAME Down ->C/A", "C NEW Down", "C/A/x RENAME Up ->C/A/w"});
        row("local folder move into a folder deleted on the server, renamed in it on the server",
            {"mvlocal A C/A", "rmserver C", "mvserver A/x A/w"},
            {"A RENAME Up ->C/A", "C NEW Up", "C/A/x RENAME Down ->C/A/w"});
        row("local rename", {"mvlocal a.txt c.txt"}, {"a.txt RENAME Up ->c.txt"});
        row("local rename, target first", {"mvlocal a.txt 0.txt"}, {"a.txt RENAME Up ->0.txt"});
        row("local move between folders", {"mvlocal A/x C/x"}, {"A/x RENAME Up ->C/x"});
        row("local move into a new folder", {"mkdirlocal N", "mvlocal A/x N/x"}, {"A/x RENAME Up ->N/x", "N NEW Up"});
        // The content follows its folder: already at its new place when the folder is renamed.
        row("local folder rename", {"mvlocal A Z"}, {"A RENAME Up ->Z", "Z/x RENAME Up ->Z/x"});
        // Two empty etags tell nothing: the folder's content is listed again at its new place.
        row("local folder rename, no etags", {"noetagsynced A", "server A/new", "mvlocal A Z"},
            {"A RENAME Up ->Z", "Z/new NEW Down", "Z/x RENAME Up ->Z/x"});
        row("source still present", {"linklocal a.txt c.txt"}, {"c.txt NEW Up"});
        row("local rename, etag check 404", {"mvlocal a.txt 0.txt", "rmserver a.txt"}, {"0.txt NEW Up"});
        QTest::newRow("local rename, checksum differs") << sequential << (base + QStringList{"checksumsynced a.txt"})
                                                        << QStringList{"local a.txt=CONTENT", "mvlocal a.txt c.txt"}
                                                        << QStringList{"a.txt REMOVE Up", "c.txt NEW Up"} << none;
        QTest::newRow("local rename, same checksum")
                << sequential << (base + QStringList{"checksumsynced a.txt"}) << QStringList{"mvlocal a.txt c.txt"}
                << QStringList{"a.txt RENAME Up ->c.txt"} << none;
        QTest::newRow("moved into an excluded folder") << QStringList{"parallel 1", "exclude Ex"} << base
                                                       << QStringList{"mkdirlocal Ex", "mvlocal a.txt Ex/a.txt"}
                                                       << QStringList{"Ex IGNORE None", "a.txt REMOVE Up"}
                                                       << QStringList{"Ex: File is listed on the ignore list."};
        QTest::newRow("moved out of an excluded folder")
                << QStringList{"parallel 1", "exclude Ex"} << (base + QStringList{"local Ex/f"})
                << QStringList{"mvlocal Ex/f f"} << QStringList{"Ex IGNORE None", "f NEW Up"} << none;
        QTest::newRow("moved out of a selective-sync folder")
                << QStringList{"parallel 1", "blacklist S/"} << (base + QStringList{"synced S/g"})
                << QStringList{"mvlocal S/g g"} << QStringList{"S REMOVE Down", "S/g RENAME Up ->g"} << none;
        QTest::newRow("moved into a selective-sync folder")
                << QStringList{"parallel 1", "blacklist S/"} << (base + QStringList{"local S/"})
                << QStringList{"mvlocal a.txt S/a.txt"} << QStringList{"S IGNORE None", "a.txt REMOVE Up"}
                << QStringList{"S: choose what to sync"};
    }
    void renames() { runScenario(); }

    // A new local folder that got a deleted one's inode from the file system is new, the old one
    // deleted. Its birth time tells it from the deleted one; where the file system or an older
    // journal gives none, content found again below it by inode, time, size and, where recorded,
    // checksum makes a folder moved; where both are empty, the server's folder holding nothing
    // the journal never had.
    void reusedInodes_data()
    {
        addBirthTimeColumns();
        const QStringList sequential{"parallel 1"};
        const QStringList base{"synced a.txt", "synced A/x=xx", "synced B/y=yyy", "synced C/"};
        const auto row = [&](const char *name, const QStringList &changes, const QStringList &expected,
                             const OptionalLines &withoutBirthTimes = std::nullopt) {
            addBirthTimeRows(name, sequential, base, changes, expected, withoutBirthTimes);
        };
        row("new folder", {"rmlocal B", "mkdirlocal N", "reusedinode B N"},
            {"B REMOVE Up", "B/y REMOVE Up", "N NEW Up"});
        // What the server changed in the deleted folder comes back there.
        row("new folder, server edit in the deleted one",
            {"rmlocal B", "server B/y=edited@1700000100", "mkdirlocal N", "reusedinode B N"},
            {"B NEW Down", "B/y NEW Down", "N NEW Up"});
        row("new folder, its new file got a deleted file's inode",
            {"rmlocal B", "server B/y=edited@1700000100", "local N/f=new@1700000300", "reusedinode B N",
             "reusedinode B/y N/f"},
            {"B NEW Down", "B/y NEW Down", "N NEW Up", "N/f NEW Up"});
        row("new folder, the deleted one empty", {"rmlocal C", "local N/f", "reusedinode C N"},
            {"C REMOVE Up", "N NEW Up", "N/f NEW Up"});
        // Without a birth time an empty folder holds what the deleted one held: taken for it
        // moved, which loses nothing, and a moved folder whose downloads had not come yet gets them.
        row("new empty folder, the deleted one empty", {"rmlocal C", "mkdirlocal N", "reusedinode C N"},
            {"C REMOVE Up", "N NEW Up"}, QStringList{"C RENAME Up ->N"});
        row("new empty folder, the deleted one empty, of an older journal",
            {"nobirthtime C", "rmlocal C", "mkdirlocal N", "reusedinode C N"}, {"C RENAME Up ->N"});
        // The other user's file stays where they put it.
        for (const auto &[name, older] :
             {std::pair{"new empty folder, a file added on the server to the deleted one", false},
              std::pair{"new empty folder, a file added on the server to the deleted "
                        "one, of an older journal",
                        true}}) {
            QStringList changes{"rmlocal C", "server C/theirs=theirs@1700000200", "mkdirlocal N", "reusedinode C N"};
            if (older)
                changes.prepend("nobirthtime C");
            row(name, changes, {"C NEW Down", "C/theirs NEW Down", "N NEW Up"});
        }
        // The server moved A into the folder deleted here, which is made again around it.
        row("server move into the deleted folder, a new folder deep in the moved one",
            {"mvserver A B/A", "rmlocal B", "local A/sub/new/x/f", "reusedinode B A/sub/new"},
            {"A RENAME Down ->B/A", "B NEW Down", "B/A/sub NEW Up", "B/A/sub/new NEW Up", "B/A/sub/new/x NEW Up",
             "B/A/sub/new/x/f NEW Up", "B/A/x RENAME Down ->B/A/x", "B/y REMOVE Up"});
        row("server move into the deleted folder, a new folder in the moved one",
            {"mvserver A B/A", "rmlocal B", "local A/new/y.txt", "reusedinode B A/new"},
            {"A RENAME Down ->B/A", "B NEW Down", "B/A/new NEW Up", "B/A/new/y.txt NEW Up", "B/A/x RENAME Down ->B/A/x",
             "B/y REMOVE Up"});
        row("server move into the deleted empty folder, a new folder in the moved one",
            {"mvserver A C/A", "rmlocal C", "local A/sub/f", "reusedinode C A/sub"},
            {"A RENAME Down ->C/A", "C NEW Down", "C/A/sub NEW Up", "C/A/sub/f NEW Up", "C/A/x RENAME Down ->C/A/x"});
        // Restored onto the deleted folder's freed inodes with its names, sizes and times but other
        // content: no move, whatever one file that kept its content says.
        row("folder restored onto the deleted one's inodes",
            {"checksumsynced B/y", "rmlocal B", "local P/y=YYY", "reusedinode B P", "reusedinode B/y P/y"},
            {"B REMOVE Up", "B/y REMOVE Up", "P NEW Up", "P/y NEW Up"});
        row("folder restored onto the deleted one's inodes, one file's content as before",
            {"synced B/z=zzz", "checksumsynced B/y", "checksumsynced B/z", "rmlocal B", "local P/y=yyy",
             "local P/z=ZZZ", "reusedinode B P", "reusedinode B/y P/y", "reusedinode B/z P/z"},
            {"B REMOVE Up", "B/y RENAME Up ->P/y", "B/z REMOVE Up", "P NEW Up", "P/z NEW Up"});
        // Really moved: the files keep their inodes, the folder its birth time.
        row("folder moved, its file's checksum recorded", {"checksumsynced A/x", "mvlocal A Z"},
            {"A RENAME Up ->Z", "Z/x RENAME Up ->Z/x"});
        row("folder moved, a file edited in it", {"synced A/w=ww", "mvlocal A Z", "local Z/w=edited@1700000100"},
            {"A RENAME Up ->Z", "Z/w SYNC Up", "Z/x RENAME Up ->Z/x"});
        row("folder moved, its file moved deeper", {"mvlocal A Z", "mkdirlocal Z/deep", "mvlocal Z/x Z/deep/x"},
            {"A RENAME Up ->Z", "A/x RENAME Up ->Z/deep/x", "Z/deep NEW Up"});
        const QStringList movedAnew{"A REMOVE Up", "A/x REMOVE Up", "Z NEW Up", "Z/x NEW Up"};
        row("folder moved, every file in it changed", {"mvlocal A Z", "local Z/x=edited@1700000100"},
            {"A RENAME Up ->Z", "Z/x SYNC Up"}, OptionalLines(movedAnew));
        row("folder moved, every file in it changed, of an older journal",
            {"nobirthtime A", "mvlocal A Z", "local Z/x=edited@1700000100"}, movedAnew);
        // Each move holds, together they are a cycle: the folder of the one found second is made
        // again where it was, its content follows the other.
        row("folder moved into the folder the server moved into it",
            {"mvserver A B/A", "mkdirlocal A/sub", "mvlocal B A/sub/new"},
            {"A NEW Up", "A/sub NEW Up", "A/sub/new/A NEW Down", "A/sub/new/y RENAME Up ->A/sub/new/y",
             "A/x RENAME Down ->A/sub/new/A/x", "B RENAME Up ->A/sub/new"});
        row("folder moved into the folder the server moved into it, the server's found first",
            {"mvserver B A/B", "mkdirlocal B/sub", "mvlocal A B/sub/new"},
            {"A NEW Down", "A/B/sub NEW Up", "A/B/sub/new NEW Up", "A/B/y RENAME Down ->A/B/y",
             "A/x RENAME Up ->A/B/sub/new/x", "B RENAME Down ->A/B"});
    }
    void reusedInodes() { runBirthTimeScenario(); }

    // A folder moved here while the server changed the old one: the move holds, what the server
    // changed follows it. Before its source's folder is walked and after.
    void folderMoves_data()
    {
        addBirthTimeColumns();
        const QStringList sequential{"parallel 1"};
        const QStringList base{"synced a.txt", "synced A/x=xx", "synced B/y=yyy", "synced C/"};
        for (const auto &[order, target] : {std::pair{"", "Z"}, std::pair{", target first", "0"}}) {
            const QString to = QString::fromLatin1(target);
            // clang 14 cannot capture a structured binding.
            const QByteArray suffix = order;
            const auto row = [&](const char *name, const QStringList &changes, const QStringList &expected) {
                addBirthTimeRows(QByteArray(name) + suffix, sequential, base, changes, expected);
            };
            row("a file added on the server to the old one", {"mvlocal B " + to, "server B/theirs=theirs@1700000200"},
                {"B RENAME Up ->" + to, to + "/theirs NEW Down", to + "/y RENAME Up ->" + to + "/y"});
            // Without etags nothing tells whether the server changed it: listed at the new place.
            row("no etags, a file edited on the server",
                {"noetagsynced A", "server A/x=edited@1700000100", "mvlocal A " + to},
                {"A RENAME Up ->" + to, to + "/x SYNC Down"});
            row("no etags, empty", {"noetagsynced C", "mvlocal C " + to}, {"C RENAME Up ->" + to});
        }
    }
    void folderMoves() { runBirthTimeScenario(); }

    // A birth time an older client left beside a new inode tells nothing: the folder is told by
    // what it holds.
    void birthTimesOfAnOlderClient_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QStringList sequential{"parallel 1"};
        const QStringList base{"synced A/x=xx", "synced A/B/y=yyy", "synced C/"};
        QTest::newRow("folder moved after an older client rewrote its row")
                << sequential << base << QStringList{"olderrewrite A", "mvlocal A Z"}
                << QStringList{"A RENAME Up ->Z", "Z/B RENAME Up ->Z/B", "Z/B/y RENAME Up ->Z/B/y",
                               "Z/x RENAME Up ->Z/x"}
                << none;
        QTest::newRow("nested folder moved after an older client rewrote its row")
                << sequential << base << QStringList{"olderrewrite A/B", "mvlocal A/B C/B"}
                << QStringList{"A/B RENAME Up ->C/B", "C/B/y RENAME Up ->C/B/y"} << none;
    }
    void birthTimesOfAnOlderClient() { runScenario(); }

    // The folders of a journal that kept no birth times get them from the first listing, without
    // an item each: the rows hold what the status of each folder gives, and the next run tells a
    // folder moved by them, whatever it holds now.
    void birthTimesOfAnOlderJournalAreFilled()
    {
        Scenario s(DiscoveryHarness::Front::InProcess);
        const QStringList folders{"A", "A/B", "C"};
        applyAll(s.h, {"synced A/x=xx", "synced A/B/y=yyy", "synced C/"});
        for (const QString &folder : folders)
            s.h.forgetBirthTime(folder);
        QVERIFY2(s.run({"parallel 1"}), qPrintable(s.h.fatalError));
        QCOMPARE(decided(s.items), QStringList());
        for (const QString &folder : folders) {
            vazer_file_stat_s stat;
            QCOMPARE(vazer_vio_local_stat(s.h.localRoot() + folder, &stat, false), 0);
            SyncJournalFileRecord record;
            QVERIFY(s.h.journal().getFileRecord(folder, &record) && record.isValid());
            QCOMPARE(record._birthtime, stat.birthtime);
        }

        applyAll(s.h, {"mvlocal A Z", "local Z/x=edited@1700000100", "local Z/B/y=edited@1700000100"});
        QVERIFY2(s.run({"parallel 1"}), qPrintable(s.h.fatalError));
        const QStringList moved{"A RENAME Up ->Z", "Z/B RENAME Up ->Z/B", "Z/B/y SYNC Up", "Z/x SYNC Up"};
        const QStringList movedAnew{"A REMOVE Up", "A/B REMOVE Up", "A/x REMOVE Up", "Z NEW Up",
                                    "Z/B NEW Up",  "Z/B/y NEW Up",  "Z/x NEW Up"};
        QCOMPARE(decided(s.items), s.h.fileSystemGivesBirthTimes() ? moved : movedAnew);
    }

    // Names kept out of the sync, with the reason the user sees.
    void exclusions_data()
    {
        addScenarioColumns();
        const QStringList none;
        const auto row = [&](const char *name, const QStringList &config, const QStringList &changes,
                             const QStringList &expected, const QStringList &messages) {
            QTest::newRow(name) << config << tree << changes << expected << messages;
        };
        row("exclude pattern", {"exclude *.tmp"}, {"local x.tmp", "server y.tmp"},
            {"x.tmp IGNORE None", "y.tmp IGNORE None"},
            {"x.tmp: File is listed on the ignore list.", "y.tmp: File is listed on the ignore list."});
        row("trailing space, Windows names", {"windows"}, {"local t%20"}, {"t%20 IGNORE None"},
            {"t%20: Filename contains trailing spaces."});
        row("trailing space without Windows names", none, {"local t%20"}, {"t%20 NEW Up"}, none);
        row("trailing space known to the server", {"windows"}, {"local t%20", "server t%20"},
            {"t%20 UPDATE_METADATA Down"}, none);
        row("invalid character", {"invalid [:]"}, {"local a:b"}, {"a:b IGNORE None"},
            {"a:b: File names containing the character \":\" are not supported on this file system."});
        row("invalid character in a folder name", {"invalid [?]"}, {"local d?/"}, {"d? IGNORE None"},
            {"d?: Folder names containing the character \"?\" are not supported on this file system."});
        row("invalid name ending with a period", {"invalid \\.$"}, {"local end."}, {"end. IGNORE None"},
            {"end.: File names ending with a period are not supported on this file system."});
        row("invalid pattern, name known to the server", {"invalid [:]"}, {"server c:d"}, {"c:d NEW Down"}, none);
        row("forbidden name", {"forbidden-name CON"}, {"local CON"}, {"CON IGNORE None"},
            {"CON: The filename is blacklisted on the server. Reason: the entire filename is forbidden."});
        row("forbidden base name", {"forbidden-base PRN"}, {"local PRN.txt"}, {"PRN.txt IGNORE None"},
            {"PRN.txt: Reason: the filename has a forbidden base name (filename start)."});
        row("forbidden extension", {"forbidden-ext bad"}, {"local x.bad"}, {"x.bad IGNORE None"},
            {"x.bad: Reason: the file has a forbidden extension (.bad)."});
        row("later reason wins", {"forbidden-name b#d.txt", "forbidden-char #"}, {"local b#d.txt"},
            {"b#d.txt IGNORE None"},
            {"b#d.txt: The filename is blacklisted on the server. Reason: the filename contains a forbidden "
             "character (#)."});
        row("server blacklisted name", {"server-blacklisted .htaccess"}, {"local .htaccess"}, {".htaccess IGNORE None"},
            {".htaccess: The filename is blacklisted on the server."});
        row("forbidden name already known", {"forbidden-ext txt"}, {"local a.txt=changed@1700000100"},
            {"a.txt SYNC Up"}, none);
        row("hidden file", {"hidden"}, {"local .secret"}, {".secret IGNORE None"},
            {".secret: File/Folder is ignored because it's hidden."});
        row("hidden file, hidden files synced", none, {"local .secret"}, {".secret NEW Up"}, none);
        row("symbolic link", none, {"symlink ln /tmp"}, {"ln IGNORE None"},
            {"ln: Symbolic links are not supported in syncing."});
        row("symbolic link on the exclude list", {"exclude ln"}, {"symlink ln /tmp"}, {"ln IGNORE None"},
            {"ln: Symbolic links are not supported in syncing."});
        row("silently excluded", none, {"local .sync_x.db"}, {}, none);
        row("name too long", none, {QStringLiteral("server %1").arg(QString(255, QLatin1Char('n')))},
            {QString(255, QLatin1Char('n')) + QStringLiteral(" IGNORE None")},
            {QString(255, QLatin1Char('n')) + QStringLiteral(": Filename is too long.")});
        // An ignored entry keeps its folder from being removed.
        row("removed folder keeps an ignored child", {"exclude *.tmp"}, {"rmserver A", "local A/x.tmp"},
            {"A/b.txt REMOVE Down", "A/x.tmp IGNORE None"}, none);
    }
    void exclusions() { runScenario(); }

    // What the server's permissions allow, and how refusals restore the server's state.
    void permissions_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QStringList sequential{"parallel 1"};
        const QStringList base{"synced a.txt", "synced A/x=xx", "synced B/y=yyy"};
        const auto row = [&](const char *name, const QStringList &changes, const QStringList &expected,
                             const QStringList &messages) {
            QTest::newRow(name) << sequential << base << changes << expected << messages;
        };
        row("new file without C", {"permsynced A RGDNVK", "local A/n.txt"}, {"A/n.txt IGNORE Up"},
            {"A/n.txt: Not allowed because you don't have permission to add files in that folder"});
        row("new folder without K", {"permsynced A RGDNVC", "local A/N/", "local A/N/f"}, {"A/N IGNORE Up"},
            {"A/N: Not allowed because you don't have permission to add subfolders to that folder"});
        row("new file with C", {"permsynced A RGDNVC", "local A/n.txt"}, {"A/n.txt NEW Up"}, none);
        row("changed file without W", {"permsynced a.txt RGDNV", "local a.txt=changed@1700000100"},
            {"a.txt CONFLICT Down"},
            {"a.txt: Not allowed to upload this file because it is read-only on the server, restoring"});
        row("removed file without D", {"permsynced a.txt RGNVW", "rmlocal a.txt"}, {"a.txt NEW Down"},
            {"a.txt: Not allowed to remove, restoring"});
        row("removed folder without D", {"permsynced A RGNVCK", "rmlocal A"}, {"A NEW Down", "A/x NEW Down"},
            {"A: Not allowed to remove, restoring", "A/x: Not allowed to remove, restoring"});
        row("rename in place without N", {"permsynced A/x RGDVW", "mvlocal A/x A/z"}, {"A/x REMOVE Up", "A/z NEW Up"},
            none);
        row("rename in place with N only", {"permsynced A/x RGDNW", "mvlocal A/x A/z"}, {"A/x RENAME Up ->A/z"}, none);
        // The source's folder is processed first: its removal is withdrawn.
        row("move without V into a folder without C",
            {"permsynced A/x RGDNW", "permsynced B RGDNVK", "mvlocal A/x B/x"}, {"B/x IGNORE Up"},
            {"B/x: Not allowed because you don't have permission to add files in that folder"});
        // The target's folder is processed first: the later removal of the source is blocked.
        row("move without V, target first", {"permsynced B/y RGDNW", "permsynced A RGDNVK", "mvlocal B/y A/y"},
            {"A/y IGNORE Up", "B/y NEW Down"}, {"B/y: Moved to invalid target, restoring"});
    }
    void permissions() { runScenario(); }

    // Selective sync ("choose what to sync") and new folders over the size limit.
    void selectiveSync_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QStringList base{"synced a.txt", "synced S/f", "synced S/T/g"};
        QTest::newRow("unchanged local copy is removed")
                << QStringList{"blacklist S/"} << base << none
                << QStringList{"S REMOVE Down", "S/T REMOVE Down", "S/T/g REMOVE Down", "S/f REMOVE Down"} << none;
        QTest::newRow("changed local copy is kept")
                << QStringList{"blacklist S/"} << base << QStringList{"local S/T/g=mine@1700000100"}
                << QStringList{"S/T/g IGNORE None", "S/f REMOVE Down"}
                << QStringList{"S/T/g: Ignored because of the \"choose what to sync\" blacklist"};
        // Below a black-listed folder an excluded name is only reported as silently excluded,
        // and it keeps its folder.
        QTest::newRow("excluded name below")
                << QStringList{"blacklist S/", "exclude *.tmp"} << base << QStringList{"local S/x.tmp"}
                << QStringList{"S/T REMOVE Down", "S/T/g REMOVE Down", "S/f REMOVE Down"} << none;
        QTest::newRow("new server content below is not downloaded")
                << QStringList{"blacklist N/"} << base << QStringList{"server N/x"} << QStringList{} << none;
        QTest::newRow("new big folder waits") << QStringList{"bigfolder 10"} << base
                                              << QStringList{"server Big/f=0123456789abc"} << QStringList{} << none;
        QTest::newRow("new small folder syncs")
                << QStringList{"bigfolder 100"} << base << QStringList{"server Big/f=0123456789abc"}
                << QStringList{"Big NEW Down", "Big/f NEW Down"} << none;
    }
    void selectiveSync() { runScenario(); }

    // Both sides changed and the server sent a checksum: the journal's record of the last
    // upload tells an upload that reached the server from a real conflict.
    void conflictWithUploadInfo_data()
    {
        QTest::addColumn<QByteArray>("uploadedContent");
        QTest::addColumn<qint64>("localMtime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last upload reached the server") << QByteArray("uploaded") << base + 100 << QString();
        QTest::newRow("changed again after the upload")
                << QByteArray("uploaded") << base + 200 << QStringLiteral("a.txt SYNC Up");
        QTest::newRow("server has other content")
                << QByteArray("another") << base + 100 << QStringLiteral("a.txt CONFLICT None");
    }
    void conflictWithUploadInfo()
    {
        QFETCH(QByteArray, uploadedContent);
        QFETCH(qint64, localMtime);
        QFETCH(QString, expected);
        Scenario s;
        applyAll(s.h, {"synced a.txt"});
        s.h.writeLocal(QStringLiteral("a.txt"), "uploaded", localMtime);
        s.h.remote().insertFile(QStringLiteral("a.txt"), "uploaded", base + 100).checksum
                = "SHA1:" + TestServer::RemoteTree::checksumOf("uploaded", "SHA1");
        SyncJournalDb::UploadInfo up;
        up._valid = true;
        up._size = 8;
        up._modtime = base + 100;
        up._contentChecksum = "SHA1:" + TestServer::RemoteTree::checksumOf(uploadedContent, "SHA1");
        s.h.journal().setUploadInfo(QStringLiteral("a.txt"), up);

        QVERIFY(s.run({}));
        QCOMPARE(decided(s.items), expected.isEmpty() ? QStringList{} : QStringList{expected});
        if (uploadedContent == "uploaded") {
            // The journal caught up with the server during discovery.
            SyncJournalFileRecord record;
            QVERIFY(s.h.journal().getFileRecord(QStringLiteral("a.txt"), &record));
            QCOMPARE(record._etag, s.h.remote().find(QStringLiteral("a.txt"))->etag);
            QCOMPARE(record._checksumHeader, up._contentChecksum);
        }
    }

    // A server lock with a time-out asks for a sync when it expires (at least 5 s from now); a
    // lock that went away cancels the sync asked for earlier.
    void lockDelays_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<qint64>("delay"); // 0: no sync asked for
        QTest::newRow("expires in 30 s") << true << qint64(30) << qint64(31);
        QTest::newRow("expired") << true << qint64(600) << qint64(5);
        QTest::newRow("unlocked since") << false << qint64(0) << qint64(0);
        // A lock time this far ahead puts the expiry beyond 64 bits: unknown, no timed sync.
        QTest::newRow("expiry beyond 64 bits")
                << true << QDateTime::currentSecsSinceEpoch() - (std::numeric_limits<qint64>::max() - 10) << qint64(0);
    }
    void lockDelays()
    {
        QFETCH(bool, locked);
        QFETCH(qint64, age);
        QFETCH(qint64, delay);
        Scenario s;
        s.h.account()->setCapabilities(QVariantMap{{"files", QVariantMap{{"locking", "1.0"}}}});
        applyAll(s.h, tree);
        if (locked) {
            auto *item = s.h.remote().find(QStringLiteral("a.txt"));
            item->lock.locked = true;
            item->lock.time = QDateTime::currentSecsSinceEpoch() - age;
            item->lock.timeout = 60;
            s.h.remote().touch(QStringLiteral("a.txt"));
        } else {
            SyncJournalFileRecord record;
            QVERIFY(s.h.journal().getFileRecord(QStringLiteral("a.txt"), &record));
            record._lockstate._locked = true;
            QVERIFY(s.h.journal().setFileRecord(record));
        }
        QVERIFY(s.run({}));
        const auto *phase = s.h.phase();
        QCOMPARE(phase->_anotherSyncNeeded, delay > 0);
        QCOMPARE(phase->_delayedSyncPaths.contains(QStringLiteral("a.txt")), delay > 0);
        QVERIFY2(qAbs(phase->_delayedSyncPaths.value(QStringLiteral("a.txt")) - delay) <= 2,
                 qPrintable(QString::number(phase->_delayedSyncPaths.value(QStringLiteral("a.txt")))));
        QCOMPARE(phase->_cancelDelayedSyncPaths.contains(QStringLiteral("a.txt")), !locked);
    }

    // An upload bigger than the space left fails and is tried again in 60 s.
    void quotaExceeded()
    {
        Scenario s;
        applyAll(s.h, tree);
        s.h.remote().quotaBytes = 20;
        s.h.writeLocal(QStringLiteral("a.txt"), QByteArray(100, 'x'), base + 100);
        QVERIFY(s.run({}));
        const auto *phase = s.h.phase();
        QVERIFY(phase->_anotherSyncNeeded);
        QCOMPARE(phase->_delayedSyncPaths.value(QStringLiteral("a.txt")), 60);
        const auto upload = s.item(QStringLiteral("a.txt"));
        QCOMPARE(upload->_instruction, VAZER_INSTRUCTION_ERROR);
        QCOMPARE(upload->_status, SyncFileItem::NormalError);
        QVERIFY2(upload->_errorString.startsWith(QStringLiteral("Upload of ")), qPrintable(upload->_errorString));
        QVERIFY2(upload->_errorString.contains(QStringLiteral("space left in personal files")),
                 qPrintable(upload->_errorString));
    }

    // Folders to remove are walked after the rest of the tree, one after another in path order
    // (a removed folder inside one is deferred again); each walked folder's item comes after the
    // content it walked.
    void removedFoldersComeLast()
    {
        Scenario s;
        applyAll(s.h, {"synced A/x", "synced A/S/z", "synced B/y", "rmserver A", "server B/y=changed@1700000100"});
        QVERIFY(s.run({}));
        QStringList order;
        for (const auto &item : std::as_const(s.items))
            order.append(item->_file);
        QCOMPARE(order, (QStringList{"B/y", "B", "A/x", "A", "A/S/z", "A/S"}));
    }

    // The same scenarios through the loopback front end, over real HTTP.
    void changesOverLoopback_data() { changes_data(); }
    void changesOverLoopback() { runScenario(DiscoveryHarness::Front::Loopback); }

    // A listing that fails or is cut short, and a local folder that cannot be read, leave the
    // folder out: never a deletion on the other side.
    void failuresNeverDelete_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<QStringList>("expected");
        // The folder's etag changes, so it is listed; a local removal and a new local file
        // below it would be decided if the listing came through.
        const QStringList changed{"server A/srv", "rmlocal A/b.txt", "local A/new.txt"};
        QTest::newRow("folder listing 503")
                << (changed + QStringList{"fault PROPFIND A 503"}) << false << QStringList{"A IGNORE Down"};
        QTest::newRow("folder listing 403")
                << (changed + QStringList{"fault PROPFIND A 403"}) << false << QStringList{"A IGNORE Down"};
        QTest::newRow("folder listing 401") << (changed + QStringList{"fault PROPFIND A 401"}) << true << QStringList{};
        QTest::newRow("folder listing cut short")
                << (changed
                    + QStringList{"faultbody PROPFIND A 207 "
                                  "%3C%3Fxml%20version%3D%221.0%22%3F%3E%3Cd%3Amultistatus%20xmlns%3Ad%3D%22DAV%3A%22%"
                                  "3E%3Cd%3Aresponse%3E"})
                << true << QStringList{};
        QTest::newRow("root listing 503")
                << QStringList{"rmlocal a.txt", "fault PROPFIND * 503"} << true << QStringList{};
    }
    void failuresNeverDelete()
    {
        QFETCH(QStringList, changes);
        QFETCH(bool, fatal);
        QFETCH(QStringList, expected);
        Scenario s;
        applyAll(s.h, tree);
        applyAll(s.h, changes);
        QCOMPARE(!s.run({}), fatal);
        if (!fatal)
            QCOMPARE(decided(s.items).join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
        for (const auto &item : std::as_const(s.items))
            QVERIFY2(item->_instruction != VAZER_INSTRUCTION_REMOVE, qPrintable(item->_file));
    }

    // A folder left out while its local listing still runs gives its listing slot back: with one
    // slot, the folders after it must still be walked.
    void leftOutFoldersFreeTheirSlots()
    {
        Scenario s;
        QStringList expected;
        for (int i = 0; i < 5; ++i) {
            const QString folder = QStringLiteral("D%1").arg(i);
            applyAll(s.h,
                     {QStringLiteral("synced %1/f").arg(folder), QStringLiteral("server %1/new").arg(folder),
                      QStringLiteral("fault PROPFIND %1 403").arg(folder)});
            expected.append(folder + QStringLiteral(" IGNORE Down"));
            // A slower local listing: the folder is mostly left out before it answers.
            for (int j = 0; j < 300; ++j)
                s.h.writeLocal(QStringLiteral("%1/local%2").arg(folder).arg(j), "x");
        }
        QVERIFY2(s.run({"parallel 1"}), qPrintable(s.h.fatalError));
        QCOMPARE(decided(s.items), expected);
    }

    void unreadableLocalFolder()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        Scenario s;
        applyAll(s.h, tree);
        applyAll(s.h, {"server A/srv", "rmserver A/b.txt"});
        const QString folder = s.h.localRoot() + QStringLiteral("A");
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0), 0);
        const bool ran = s.run({});
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(ran);
        QCOMPARE(decided(s.items), QStringList{"A IGNORE Down"});
        QCOMPARE(s.item(QStringLiteral("A"))->_errorString,
                 QStringLiteral("Directory not accessible on client, permission denied"));
    }

    // A folder removed on the server keeps local content the run cannot see, never synced or
    // changed since, however deep: a removed folder inside it is walked later than the folder itself, and what
    // it leaves out must still withdraw the removal of every folder above.
    void removedFolderKeepsLocalContent_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("unreadable");
        QTest::addColumn<QStringList>("expected");
        const QStringList synced{"synced A/x", "synced A/S/z"};
        const QString removed = QStringLiteral("rmserver A");
        QTest::newRow("unreadable folder inside") << (synced + QStringList{removed}) << QStringLiteral("A/S")
                                                  << QStringList{"A/S IGNORE Down", "A/x REMOVE Down"};
        QTest::newRow("unreadable folder two levels down")
                << (synced + QStringList{"synced A/S/T/w", removed}) << QStringLiteral("A/S/T")
                << QStringList{"A/S/T IGNORE Down", "A/S/z REMOVE Down", "A/x REMOVE Down"};
        QTest::newRow("excluded file inside")
                << (synced + QStringList{removed, "local A/S/keep.tmp"}) << QString()
                << QStringList{"A/S/keep.tmp IGNORE None", "A/S/z REMOVE Down", "A/x REMOVE Down"};
        // Never synced or changed since: the folders above it are made again on the server.
        QTest::newRow("new local file inside")
                << (synced + QStringList{removed, "local A/S/new.txt"}) << QString()
                << QStringList{"A NEW Up", "A/S NEW Up", "A/S/new.txt NEW Up", "A/S/z REMOVE Down", "A/x REMOVE Down"};
        QTest::newRow("file changed two levels down")
                << (synced + QStringList{"synced A/S/T/w", removed, "local A/S/T/w=changed@1700000100"}) << QString()
                << QStringList{"A NEW Up",       "A/S NEW Up",        "A/S/T NEW Up",
                               "A/S/T/w NEW Up", "A/S/z REMOVE Down", "A/x REMOVE Down"};
        QTest::newRow("new local folder inside")
                << (synced + QStringList{removed, "local A/S/N/new.txt"}) << QString()
                << QStringList{"A NEW Up",          "A/S NEW Up",     "A/S/N NEW Up", "A/S/N/new.txt NEW Up",
                               "A/S/z REMOVE Down", "A/x REMOVE Down"};
        // Ignored content keeps one folder where it is while changed content has another made
        // again: the folder above both is made again, whichever is walked first.
        QTest::newRow("excluded file in one folder, changed file in another")
                << (synced
                    + QStringList{"synced A/T/w", removed, "local A/S/keep.tmp", "local A/T/w=changed@1700000100"})
                << QString()
                << QStringList{"A NEW Up",     "A/S/keep.tmp IGNORE None", "A/S/z REMOVE Down", "A/T NEW Up",
                               "A/T/w NEW Up", "A/x REMOVE Down"};
        // A folder's exclude list stays as long as it keeps content out, and goes where its
        // folder is made again.
        QTest::newRow("excluded file under the folder's exclude list")
                << (synced + QStringList{"synced A/.sync-exclude.lst=*.bak", removed, "local A/S/keep.bak"})
                << QString() << QStringList{"A/S/keep.bak IGNORE None", "A/S/z REMOVE Down", "A/x REMOVE Down"};
        QTest::newRow("exclude list of a folder made again")
                << (synced
                    + QStringList{"synced A/.sync-exclude.lst=*.bak", removed, "local A/keep.bak",
                                  "local A/x=changed@1700000100"})
                << QString() << QStringList{"A NEW Up",          "A/.sync-exclude.lst NEW Up", "A/S REMOVE Down",
                                            "A/S/z REMOVE Down", "A/keep.bak IGNORE None",     "A/x NEW Up"};
    }
    void removedFolderKeepsLocalContent()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, unreadable);
        QFETCH(QStringList, expected);
        if (!unreadable.isEmpty() && ::geteuid() == 0)
            QSKIP("root reads every folder");
        Scenario s;
        applyAll(s.h, changes);
        const QByteArray folder = QFile::encodeName(s.h.localRoot() + unreadable);
        if (!unreadable.isEmpty())
            QCOMPARE(::chmod(folder.constData(), 0), 0);
        const bool ran = s.run({"exclude *.tmp"});
        if (!unreadable.isEmpty())
            ::chmod(folder.constData(), 0755);
        QVERIFY2(ran, qPrintable(s.h.fatalError));
        QCOMPARE(decided(s.items).join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
    }

    // Without the account's keys, encrypted folders stay out on both sides: nothing is
    // uploaded in clear, and the local copies, perhaps the only readable ones, stay.
    void encryptedFolders_data()
    {
        addScenarioColumns();
        const QStringList none;
        const QString message = QStringLiteral("E: left out of the sync until end-to-end encryption is set up");
        QTest::newRow("new encrypted server folder")
                << none << tree << QStringList{"server E/f", "encrypted E", "local E/g"} << QStringList{"E ERROR None"}
                << QStringList{message};
        QTest::newRow("known encrypted folder removed on the server")
                << none << (tree + QStringList{"synced E/f", "encryptedsynced E"}) << QStringList{"rmserver E"}
                << QStringList{"E ERROR None"} << QStringList{message};
        QTest::newRow("known encrypted folder removed locally")
                << none << (tree + QStringList{"synced E/f", "encryptedsynced E"}) << QStringList{"rmlocal E"}
                << QStringList{"E ERROR None"} << QStringList{message};
        QTest::newRow("new local file in a known encrypted folder")
                << none << (tree + QStringList{"synced E/f", "encryptedsynced E"}) << QStringList{"local E/new"}
                << QStringList{"E ERROR None"} << QStringList{message};
    }
    void encryptedFolders() { runScenario(); }

    // Names that would leave the sync folder once joined to a local path are refused: the
    // entry becomes an error item (or the listing is refused as a whole), and nothing outside
    // the sync folder is touched.
    void hostileServerNames_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("directory");
        QTest::newRow("dot-dot folder") << QByteArray("..") << true;
        QTest::newRow("dot folder") << QByteArray(".") << true;
        QTest::newRow("dot-dot in the middle") << QByteArray("a/../../b") << false;
        QTest::newRow("encoded dot-dot") << QByteArray("%2e%2e") << true;
        QTest::newRow("encoded slashes") << QByteArray("x%2F..%2F..%2Fy") << false;
        QTest::newRow("encoded NUL") << QByteArray("n%00ul") << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
    }
    void hostileServerNames()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, directory);
        Scenario s;
        applyAll(s.h, {"synced a.txt"});
        s.h.server().model.addRoute(
                "PROPFIND", QString(),
                [href, directory](const TestServer::ServerRequest &request, TestServer::ServerModel &) {
                    QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\""
                            + QByteArray(DavNamespaces::server) + "\">";
                    const auto entry = [&](const QByteArray &path, bool dir, const QByteArray &id) {
                        body += "<d:response><d:href>" + path + "</d:href><d:propstat><d:prop>"
                                + (dir ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                                       : QByteArray("<d:resourcetype/><d:getcontentlength>3</d:getcontentlength>"))
                                + "<d:getetag>\"e" + id + "\"</d:getetag><qm:id>0000000" + id
                                + "prvl</qm:id><qm:fileid>" + id
                                + "</qm:fileid><qm:permissions>RGDNVW</qm:permissions>"
                                  "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
                    };
                    const QByteArray root = "/remote.php/dav/files/alice/";
                    entry(root, true, "1");
                    if (request.header("Depth") == "1") {
                        entry(root + "ok.txt", false, "2");
                        entry(href.startsWith('/') ? href : root + href, directory, "3");
                    }
                    body += "</d:multistatus>";
                    TestServer::ServerResponse response;
                    response.status = 207;
                    response.setBody(body, "application/xml; charset=utf-8");
                    return response;
                });
        const QDir outside(s.h.localRoot() + QStringLiteral(".."));
        const QStringList before = outside.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const bool ran = s.run({});
        if (ran) {
            QVERIFY2(decided(s.items).contains(QStringLiteral("ok.txt NEW Down")),
                     qPrintable(decided(s.items).join(QStringLiteral(" | "))));
        }
        for (const auto &item : std::as_const(s.items)) {
            if (item->_file == QLatin1String("ok.txt") || item->_file == QLatin1String("a.txt"))
                continue;
            QVERIFY2(item->_instruction == VAZER_INSTRUCTION_IGNORE || item->_instruction == VAZER_INSTRUCTION_ERROR,
                     qPrintable(item->_file));
            QVERIFY2(!item->_errorString.isEmpty(), qPrintable(item->_file));
        }
        QCOMPARE(outside.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
        QCOMPARE(QDir(s.h.localRoot()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"a.txt"});
    }

    // The phase never runs more listings at once than the options allow.
    void parallelListingCap_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void parallelListingCap()
    {
        QFETCH(int, parallel);
        Scenario s;
        for (int i = 0; i < 10; ++i)
            s.h.remote().insertFile(QStringLiteral("D%1/f").arg(i), "x", base);
        QVERIFY(s.run({QStringLiteral("parallel %1").arg(parallel)}));
        QCOMPARE(decided(s.items).size(), 20);
        QCOMPARE(s.h.propfinds(), 11);
        QVERIFY2(s.h.maxInFlight() <= parallel, qPrintable(QString::number(s.h.maxInFlight())));
    }

    // In Windows-compatibility mode a new name with trailing spaces is renamed on disk, but
    // never over an entry that already has the new name.
    void trailingSpaceRename_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("message");
        QTest::newRow("free name") << false << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("name taken") << true
                                    << QStringLiteral(
                                               "Filename contains trailing spaces. Cannot be renamed or uploaded.");
    }
    void trailingSpaceRename()
    {
        QFETCH(bool, targetExists);
        QFETCH(QString, message);
        Scenario s;
        s.h.writeLocal(QStringLiteral("t  "), "spaced");
        if (targetExists)
            s.h.writeLocal(QStringLiteral("t"), "keep me");
        QVERIFY(s.run({"windows"}));
        const auto item = s.item(QStringLiteral("t  "));
        QVERIFY(item);
        QCOMPARE(item->_errorString, message);
        QFile renamed(s.h.localRoot() + QStringLiteral("t"));
        QVERIFY(renamed.open(QIODevice::ReadOnly));
        QCOMPARE(renamed.readAll(), targetExists ? QByteArray("keep me") : QByteArray("spaced"));
        QCOMPARE(QFileInfo::exists(s.h.localRoot() + QStringLiteral("t  ")), targetExists);
    }

    // A case-clash copy goes when its clash is gone, and stays while two server names clash.
    void caseClashCopy_data()
    {
        QTest::addColumn<QStringList>("serverNames");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("anotherSync");
        QTest::newRow("base name gone") << QStringList{} << QStringLiteral("REMOVE Down") << false;
        QTest::newRow("clash resolved") << QStringList{"a.txt"} << QStringLiteral("REMOVE Down") << true;
        QTest::newRow("still clashing") << QStringList{"a.txt", "A.txt"} << QStringLiteral("IGNORE None") << false;
    }
    void caseClashCopy()
    {
        QFETCH(QStringList, serverNames);
        QFETCH(QString, expected);
        QFETCH(bool, anotherSync);
        Scenario s;
        const QString copy
                = Utility::makeCaseClashConflictFileName(QStringLiteral("a.txt"), QDateTime::fromSecsSinceEpoch(base));
        QVERIFY(Utility::isCaseClashConflictFile(copy));
        s.h.writeLocal(copy, "copy");
        for (const auto &name : serverNames)
            s.h.remote().insertFile(name, "server", base);
        ConflictRecord record;
        record.path = copy.toUtf8();
        record.initialBasePath = "a.txt";
        // As the copy was written: only then does it go, and the base follow in another run.
        record.copySize = 4;
        record.copyModtime = DiscoveryHarness::baseMtime;
        s.h.journal().setCaseConflictRecord(record);

        QVERIFY(s.run({}));
        const auto item = s.item(copy);
        QVERIFY(item);
        QCOMPARE(instructionName(item->_instruction) + QLatin1Char(' ') + directionName(item->_direction), expected);
        QCOMPARE(s.h.phase()->_anotherSyncNeeded, anotherSync);
        if (item->_instruction == VAZER_INSTRUCTION_IGNORE) {
            QCOMPARE(item->_errorString,
                     QStringLiteral("Case Clash Conflict: Server file downloaded and renamed to avoid clash."));
            QCOMPARE(item->_status, SyncFileItem::FileNameClash);
        }
    }

    // An unchanged folder costs no listing; one whose etag is empty on the server, or in the
    // journal as well, counts as changed and is listed (an empty etag never equals a stored one).
    void folderEtags_data()
    {
        QTest::addColumn<bool>("emptyOnServer");
        QTest::addColumn<bool>("emptyInJournal");
        QTest::addColumn<int>("propfinds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unchanged") << false << false << 1 << QStringList{};
        QTest::newRow("empty on the server") << true << false << 2 << QStringList{"A UPDATE_METADATA Down"};
        QTest::newRow("empty on both sides") << true << true << 2 << QStringList{"A UPDATE_METADATA Down"};
    }
    void folderEtags()
    {
        QFETCH(bool, emptyOnServer);
        QFETCH(bool, emptyInJournal);
        QFETCH(int, propfinds);
        QFETCH(QStringList, expected);
        Scenario s;
        applyAll(s.h, tree);
        if (emptyOnServer)
            s.h.remote().find(QStringLiteral("A"))->etag.clear();
        if (emptyInJournal) {
            SyncJournalFileRecord record;
            QVERIFY(s.h.journal().getFileRecord(QStringLiteral("A"), &record));
            record._etag.clear();
            QVERIFY(s.h.journal().setFileRecord(record));
        }
        QVERIFY(s.run({}));
        QCOMPARE(s.h.propfinds(), propfinds);
        QCOMPARE(decided(s.items), expected);
    }

    // On this case-sensitive file system a second name of the same file is no rename, unless
    // the case-preserving test mode is on: then a case-only difference is one.
    void caseOnlyRename_data()
    {
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<QString>("expected");
        QTest::newRow("case-sensitive") << false << QStringLiteral("C.txt NEW Up");
        QTest::newRow("case-preserving") << true << QStringLiteral("c.txt RENAME Up ->C.txt");
    }
    void caseOnlyRename()
    {
        QFETCH(bool, casePreserving);
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", casePreserving ? "1" : "0"}});
        QCOMPARE(Utility::fsCasePreserving(), casePreserving);
        QFETCH(QString, expected);
        Scenario s;
        applyAll(s.h, {"synced c.txt", "linklocal c.txt C.txt"});
        QVERIFY(s.run({}));
        QCOMPARE(decided(s.items), QStringList{expected});
    }
};

QTEST_GUILESS_MAIN(TestProcessDirectoryJob)
#include "testprocessdirectoryjob.moc"
