#include "davnamespaces.h"
#include "discoverytestutil.h"
#include "filesystembase.h"
#include "ownprocess.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HKV;
using namespace DiscoveryTest;
using namespace VAzerEnums;

namespace {

constexpr qint64 base = DiscoveryHarness::baseMtime;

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
// renames. Items without instruction are left out.
QStringList decided(const DiscoveryHarness &h)
{
    QStringList lines;
    for (auto it = h.items.cbegin(); it != h.items.cend(); ++it) {
        const auto &item = *it;
        if (item->_instruction == VAZER_INSTRUCTION_NONE)
            continue;
        QString line = it.key() + QLatin1Char(' ') + instructionName(item->_instruction) + QLatin1Char(' ')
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
//   "noid P"  the server reports no file id for P
//   "mkdirlocal P", "symlink P TARGET"
void apply(DiscoveryHarness &h, const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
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

} // namespace

class TestProcessDirectoryJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Changes on one side, the other or both, against a synchronised baseline.
    void decisions_data()
    {
        QTest::addColumn<QStringList>("baseline");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected");

        const QStringList tree{"synced a.txt", "synced A/", "synced A/b.txt"};
        QTest::newRow("unchanged") << tree << QStringList{} << QStringList{};
        QTest::newRow("new local file") << tree << QStringList{"local n.txt"} << QStringList{"n.txt NEW Up"};
        QTest::newRow("new server file") << tree << QStringList{"server A/n.txt"}
                                         << QStringList{"A UPDATE_METADATA Down", "A/n.txt NEW Down"};
        QTest::newRow("new local folder")
                << tree << QStringList{"local N/", "local N/x"} << QStringList{"N NEW Up", "N/x NEW Up"};
        QTest::newRow("new server folder")
                << tree << QStringList{"server N/x"} << QStringList{"N NEW Down", "N/x NEW Down"};
        QTest::newRow("new on both sides, equal") << tree << QStringList{"local n.txt=same", "server n.txt=same"}
                                                  << QStringList{"n.txt UPDATE_METADATA Down"};
        QTest::newRow("new on both sides, different")
                << tree << QStringList{"local n.txt=mine", "server n.txt=theirs"} << QStringList{"n.txt CONFLICT None"};
        QTest::newRow("changed locally") << tree << QStringList{"local a.txt=changed@1700000100"}
                                         << QStringList{"a.txt SYNC Up"};
        QTest::newRow("changed on the server") << tree << QStringList{"server A/b.txt=changed@1700000100"}
                                               << QStringList{"A UPDATE_METADATA Down", "A/b.txt SYNC Down"};
        QTest::newRow("changed on both sides")
                << tree << QStringList{"local a.txt=mine@1700000100", "server a.txt=theirs@1700000200"}
                << QStringList{"a.txt CONFLICT None"};
        // Without a server checksum equal sides still conflict when the journal's time is older.
        QTest::newRow("changed on both sides, equal, journal older")
                << tree << QStringList{"local a.txt=same@1700000100", "server a.txt=same@1700000100"}
                << QStringList{"a.txt CONFLICT None"};
        QTest::newRow("removed locally") << tree << QStringList{"rmlocal a.txt"} << QStringList{"a.txt REMOVE Up"};
        QTest::newRow("removed on the server")
                << tree << QStringList{"rmserver a.txt"} << QStringList{"a.txt REMOVE Down"};
        QTest::newRow("removed on both sides")
                << tree << QStringList{"rmserver a.txt", "rmlocal a.txt"} << QStringList{};
        QTest::newRow("removed locally, changed on the server")
                << tree << QStringList{"rmlocal a.txt", "server a.txt=changed@1700000100"}
                << QStringList{"a.txt NEW Down"};
        QTest::newRow("removed on the server, changed locally")
                << tree << QStringList{"rmserver a.txt", "local a.txt=changed@1700000100"}
                << QStringList{"a.txt NEW Up"};
        QTest::newRow("folder removed locally")
                << tree << QStringList{"rmlocal A"} << QStringList{"A REMOVE Up", "A/b.txt REMOVE Up"};
        QTest::newRow("folder removed on the server")
                << tree << QStringList{"rmserver A"} << QStringList{"A REMOVE Down", "A/b.txt REMOVE Down"};
        QTest::newRow("folder removed on the server, new file in it locally")
                << tree << QStringList{"rmserver A", "local A/new.txt"}
                << QStringList{"A REMOVE Down", "A/b.txt REMOVE Down", "A/new.txt REMOVE Down"};
        QTest::newRow("file became a folder locally")
                << tree << QStringList{"rmlocal a.txt", "local a.txt/", "local a.txt/x"}
                << QStringList{"a.txt TYPE_CHANGE Up", "a.txt/x NEW Up"};
        QTest::newRow("file became a folder on the server")
                << tree << QStringList{"rmserver a.txt", "server a.txt/x"}
                << QStringList{"a.txt TYPE_CHANGE Down", "a.txt/x NEW Down"};
        QTest::newRow("folder became a file locally") << tree << QStringList{"rmlocal A", "local A=file"}
                                                      << QStringList{"A TYPE_CHANGE Up", "A/b.txt REMOVE Up"};
        QTest::newRow("only the server mtime changed")
                << tree << QStringList{"mtimeserver a.txt 1700000500"} << QStringList{"a.txt UPDATE_METADATA Down"};
        QTest::newRow("new inode, same size and mtime")
                << tree << QStringList{"local a2.txt=content", "rmlocal a.txt", "mvlocal a2.txt a.txt"}
                << QStringList{"a.txt UPDATE_METADATA Down"};
        QTest::newRow("local mtime lost")
                << tree << QStringList{"local a.txt=content@0"} << QStringList{"a.txt UPDATE_METADATA Down"};
        QTest::newRow("server took the read permission")
                << tree << QStringList{"perm a.txt DNVW"} << QStringList{"a.txt REMOVE Down"};
        QTest::newRow("new server item without read permission")
                << tree << QStringList{"server n.txt", "perm n.txt DNVW"} << QStringList{"n.txt IGNORE Down"};
        QTest::newRow("server permissions changed")
                << tree << QStringList{"perm a.txt RGDNV"} << QStringList{"a.txt UPDATE_METADATA Down"};
        QTest::newRow("server entry without file id")
                << tree << QStringList{"noid a.txt"} << QStringList{"a.txt ERROR None"};
        QTest::newRow("invalid modification time from the server")
                << tree << QStringList{"server z.txt", "mtimeserver z.txt 0"} << QStringList{"z.txt ERROR Down"};
    }

    void decisions()
    {
        QFETCH(QStringList, baseline);
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);

        DiscoveryHarness h;
        applyAll(h, baseline);
        applyAll(h, changes);
        QVERIFY(h.run());
        QCOMPARE(decided(h), expected);
    }
};

QTEST_GUILESS_MAIN(TestProcessDirectoryJob)
#include "testprocessdirectoryjob.moc"
