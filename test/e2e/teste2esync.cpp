#include "clientsideencryption.h"
#include "configfile.h"
#include "davforms.h"
#include "davnamespaces.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "e2etestutil.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "encryptionprompter.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "keyringsession.h"
#include "lockencryptfolderapijob.h"
#include "progressinfo.h"
#include "replygate.h"
#include "syncoracle.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "vfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>

#include <openssl/rsa.h>

using namespace HKV;
using namespace EngineTest;
using namespace E2ETest;
using HKV::TestServer::E2eeFolders;
using HKV::TestServer::Fault;
using HKV::TestServer::FaultActions;

Q_DECLARE_METATYPE(HKV::TestServer::DavForms)

namespace {

QByteArray readLocal(EngineHarness &h, const QString &path)
{
    QFile file(h.localRoot() + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites the file at path in place (it keeps its inode) once, while the server reads the body
// of the first PUT whose path isAt takes.
void rewriteDuringPut(EngineHarness &h, const QString &path, const QByteArray &content, qint64 mtime,
                      const std::function<bool(const QString &)> &isAt)
{
    auto done = std::make_shared<bool>(false);
    h.server().model.bodyPieceArrived = [=](const TestServer::ServerRequest &request) {
        if (*done || request.verb != "PUT" || !isAt(request.path()))
            return;
        *done = true;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QVERIFY(FileSystem::setModTime(path, mtime));
    };
}

// A file named name with content, dropped into the folder of server path serverFolder by someone
// it is shared with for drops only: its blob under a new server name (unless one is given: that
// of a blob the folder holds), and its entry encrypted for the user under a key of its own, the
// entry's text followed by padding. Not yet added to the folder's document.
struct FileDrop
{
    QString serverName;
    QJsonObject entry;
};
FileDrop makeFileDrop(EngineHarness &h, const QString &serverFolder, const QString &name, const QByteArray &content,
                      const QByteArray &padding = {}, const QString &serverName = {})
{
    auto &e2e = *h.account()->e2e();
    const QByteArray fileKey = EncryptionHelper::generateRandom(16);
    const QByteArray fileNonce = EncryptionHelper::generateRandom(16);
    QByteArray blob;
    QByteArray fileTag;
    if (!EncryptionHelper::dataEncryption(fileKey, fileNonce, content, blob, fileTag))
        return {};
    FileDrop drop{serverName.isEmpty() ? QString::fromLatin1(EncryptionHelper::generateRandomFilename()) : serverName,
                  {}};
    if (serverName.isEmpty())
        h.remote().insertFile(serverFolder + QLatin1Char('/') + drop.serverName, blob, 1700000600);
    const QJsonObject file{{"key", QString::fromLatin1(fileKey.toBase64())},
                           {"filename", name},
                           {"mimetype", "text/plain"},
                           {"nonce", QString::fromLatin1(fileNonce.toBase64())},
                           {"authenticationTag", QString::fromLatin1(fileTag.toBase64())}};
    const QByteArray dropKey = EncryptionHelper::generateRandom(16);
    const QByteArray nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
            dropKey, QJsonDocument(file).toJson(QJsonDocument::Compact) + padding, nonce, tag);
    const auto encryptedKey = EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(),
                                                                        e2e.paddingMode(), e2e, dropKey);
    if (cipherText.isEmpty() || !encryptedKey)
        return {};
    const QJsonObject user{{"userId", "alice"}, {"encryptedFiledropKey", QString::fromLatin1(*encryptedKey)}};
    drop.entry = {{"ciphertext", QString::fromLatin1(cipherText.toBase64())},
                  {"nonce", QString::fromLatin1(nonce.toBase64())},
                  {"authenticationTag", QString::fromLatin1(tag.toBase64())},
                  {"users", QJsonArray{user}}};
    return drop;
}

// The journal keeps what it knew of the file before an upload that did not go through.
void verifyJournalKept(EngineHarness &h, const QString &path, const SyncJournalFileRecord &before)
{
    SyncJournalFileRecord after;
    QVERIFY(h.journal().getFileRecord(path, &after));
    QCOMPARE(after._etag, before._etag);
    QCOMPARE(after._checksumHeader, before._checksumHeader);
    QCOMPARE(after._modtime, before._modtime);
    QCOMPARE(after._e2eMangledName, before._e2eMangledName);
    QVERIFY(!h.journal().getUploadInfo(path)._valid);
}

QList<std::pair<QByteArray, Scenario>> allScenarios()
{
    QList<std::pair<QByteArray, Scenario>> rows;
    const auto add = [&rows](const QByteArray &name, Scenario s) { rows.append({name, std::move(s)}); };

    // Folders, deletions and renames: no file content moves.
    add("unchanged tree", {dirs({"a", "a/b", "c"}), [](EngineHarness &) {}});
    add("new folders local",
        withStaleEtags({dirs({"a"}), [](EngineHarness &h) { h.mkdirLocal("a/new/deeper"); }}, madeOnServer));
    add("new folders remote", {dirs({"a"}), [](EngineHarness &h) { h.remote().insertDirectory("a/new/deeper"); }});
    add("same new folder on both sides", {dirs({"a"}), [](EngineHarness &h) {
                                              h.mkdirLocal("a/new");
                                              h.remote().insertDirectory("a/new");
                                          }});
    add("folder deleted local", {dirs({"a", "a/b", "c"}), [](EngineHarness &h) { h.removeLocal("a"); }});
    add("folder deleted remote", {dirs({"a", "a/b", "c"}), [](EngineHarness &h) { h.remote().remove("a"); }});
    add("folder deleted on both sides", {dirs({"a", "c"}), [](EngineHarness &h) {
                                             h.removeLocal("a");
                                             h.remote().remove("a");
                                         }});
    add("file deleted local",
        withStaleEtags(
                {both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) { h.removeLocal("d/f.txt"); }},
                changedOnServer));
    add("file deleted remote",
        {both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) { h.remote().remove("d/f.txt"); }});
    add("folder renamed local",
        {both(dirs({"a", "a/b"}), files({"a/b/f.txt"})), [](EngineHarness &h) { renameLocal(h, "a", "renamed"); }});
    add("folder renamed remote",
        {both(dirs({"a", "a/b"}), files({"a/b/f.txt"})), [](EngineHarness &h) { h.remote().rename("a", "renamed"); }});
    add("folder moved into another local",
        withStaleEtags({dirs({"a", "b"}), [](EngineHarness &h) { renameLocal(h, "a", "b/a"); }}, changedOnServer));
    add("folder renamed the same on both sides", {both(dirs({"a"}), files({"a/f.txt"})), [](EngineHarness &h) {
                                                      renameLocal(h, "a", "b");
                                                      h.remote().rename("a", "b");
                                                  }});
    {
        Scenario s{dirs({"a"}), [](EngineHarness &h) {
                       h.remote().insertDirectory("unsynced");
                       h.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"unsynced/"});
                       h.remote().rename("a", "unsynced/a");
                   }};
        s.ignored = {"unsynced"};
        s.check = [](EngineHarness &h) {
            // Moved where this client does not sync: gone here, kept on the server.
            QVERIFY(!QFileInfo::exists(h.localRoot() + "a"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "unsynced"));
            QVERIFY(h.remote().contains("unsynced/a"));
        };
        add("folder moved remote into a selective-sync folder", s);
    }
    add("file renamed local", {files({"f.txt"}), [](EngineHarness &h) { renameLocal(h, "f.txt", "g.txt"); }});
    add("file moved remote",
        {both(dirs({"d"}), files({"f.txt"})), [](EngineHarness &h) { h.remote().rename("f.txt", "d/f.txt"); }});
    add("listings name each folder after its entries",
        {both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) {
             h.server().model.listFolderLast = true;
             h.remote().insertFile("d/new.txt", "new", 1700000100);
             h.remote().modifyFile("g.txt", "changed", 1700000200);
         }});
    add("file replaced by a folder remote", {files({"x"}), [](EngineHarness &h) {
                                                 h.remote().remove("x");
                                                 h.remote().insertDirectory("x");
                                             }});
    add("file replaced by a folder local", {files({"x", "keep.txt"}), [](EngineHarness &h) {
                                                h.removeLocal("x");
                                                h.mkdirLocal("x");
                                            }});
    add("folders differing only in case", {dirs({"d"}), [](EngineHarness &h) {
                                               h.remote().insertDirectory("d/Case");
                                               h.remote().insertDirectory("d/case");
                                           }});
    {
        Scenario s{files({"a.txt", "b.txt"}), [](EngineHarness &h) {
                       ConfigFile().setPromptDeleteFiles(true);
                       h.remote().remove("a.txt");
                       h.remote().remove("b.txt");
                   }};
        s.massDeletionAnswer = false;
        add("mass deletion answered go on", s);
        s.massDeletionAnswer = true;
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            // Nothing was deleted, and the next run asks again.
            QVERIFY(QFile::exists(h.localRoot() + "a.txt"));
            QVERIFY(QFile::exists(h.localRoot() + "b.txt"));
            verifyHeldBack(h);
        };
        add("mass deletion answered cancel", s);
    }
    add("data fingerprint changed: a server removal is undone",
        {dirs({"kept", "gone"}),
         [](EngineHarness &h) {
             h.journal().setDataFingerprint("before");
             h.remote().dataFingerprint = "restored";
             h.remote().remove("gone");
         },
         true,
         true,
         {},
         std::nullopt,
         [](EngineHarness &h) { QVERIFY(h.remote().contains("gone")); }});
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt"})),
                   [](EngineHarness &h) { QVERIFY(QDir(h.localRoot()).removeRecursively()); }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY(h.remote().contains("d/f.txt"));
            QCOMPARE(h.syncErrors.value(0), QStringLiteral("Unable to find local sync folder."));
            QCOMPARE(h.engine().anotherSyncNeeded(), FollowUpLater);
            verifyHeldBack(h);
        };
        add("missing local root", s);
    }
    {
        Scenario s{both(dirs({"d", "e"}), files({"d/f.txt"})), [](EngineHarness &h) {
                       h.remote().remove("e");
                       h.remote().insertDirectory("d/new");
                       h.server().faults.addStatus("PROPFIND", davPath(h, "d"), 503, {}, 1);
                   }};
        s.converges = false;
        s.check = [](EngineHarness &h) {
            // The folder that could not be listed is left for the next run: nothing in it is
            // deleted; the rest of the tree is synced.
            QVERIFY(QFile::exists(h.localRoot() + "d/f.txt"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "d/new"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "e"));
            QVERIFY(h.sync());
            verifyConverged(h);
        };
        add("failing listing of a folder", s);
    }
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) {
                       h.server().faults.addStatus("PROPFIND", davPath(h, ""), 207,
                                                   "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>", 1);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY(QFile::exists(h.localRoot() + "d/f.txt"));
            QVERIFY(QFile::exists(h.localRoot() + "g.txt"));
            QVERIFY(h.remote().contains("g.txt"));
            // Once the server lists its tree again, the next run has nothing to do.
            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            QCOMPARE(h.server().log.count("PUT") + h.server().log.count("DELETE") + h.server().log.count("GET"), 0);
            verifyConverged(h);
        };
        add("empty server listing", s);
    }

    // Items that stay local: the rest of the tree converges, they are neither uploaded now nor
    // by the next run, and nothing of them is lost.
    const auto staysLocal = [&add](const char *name, Step change, const QString &path) {
        Scenario s{dirs({"d"}), std::move(change)};
        s.ignored = {path};
        s.check = [path](EngineHarness &h) {
            QVERIFY(QFileInfo::exists(h.localRoot() + path));
            QVERIFY(!h.remote().contains(path));
            QVERIFY(h.remote().contains("d"));
        };
        add(name, s);
    };
    staysLocal(
            "name the server forbids", [](EngineHarness &h) { h.mkdirLocal("d/bad:name"); }, "d/bad:name");
    staysLocal(
            "hidden folder",
            [](EngineHarness &h) {
                h.engine().setIgnoreHiddenFiles(true);
                h.mkdirLocal("d/.hidden");
            },
            "d/.hidden");
    staysLocal(
            "excluded folder",
            [](EngineHarness &h) {
                h.engine().excludedFiles().addManualExclude("*.tmp");
                h.mkdirLocal("d/x.tmp");
            },
            "d/x.tmp");
    staysLocal(
            "new folder in a read-only share",
            [](EngineHarness &h) {
                h.remote().find("d")->permissions = "G";
                h.remote().touch("d");
                h.recordSynced("d");
                h.mkdirLocal("d/new");
            },
            "d/new");
    // Every file going on one side is asked about with the default settings, where the
    // question is otherwise off.
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) {
                       QVERIFY(QDir(h.localRoot()).removeRecursively());
                       h.mkdirLocal({});
                   }};
        s.massDeletionAnswer = true;
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY(h.remote().contains("d/f.txt"));
            QVERIFY(h.remote().contains("g.txt"));
            QCOMPARE(h.server().log.count("DELETE"), 0);
            verifyHeldBack(h);
        };
        add("emptied or unmounted local root: the question, answered cancel", s);
        // What the server gained meanwhile is not content of the emptied side.
        s.change = [](EngineHarness &h) {
            QVERIFY(QDir(h.localRoot()).removeRecursively());
            h.mkdirLocal({});
            h.remote().insertFile("d/new.txt", "new on the server", 1700000310);
        };
        add("emptied local root while the server gained a file: the question, answered cancel", s);
    }
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) {
                       QVERIFY(h.remote().remove("d"));
                       QVERIFY(h.remote().remove("g.txt"));
                   }};
        s.massDeletionAnswer = true;
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY(QFile::exists(h.localRoot() + "d/f.txt"));
            QVERIFY(QFile::exists(h.localRoot() + "g.txt"));
        };
        add("server root listing empty: the question, answered cancel", s);
        s.massDeletionAnswer = false;
        s.succeeds = true;
        s.converges = true;
        s.check = [](EngineHarness &h) {
            QVERIFY(!QFile::exists(h.localRoot() + "g.txt"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "d"));
        };
        add("server root listing empty: the question, answered go on", s);
    }
    // Blacklisted: the next run leaves the item alone until the back-off has passed.
    const auto blacklisted = [&add](const char *name, const QByteArray &verb, const QString &path, Step make,
                                    QList<QByteArray> contents, const char *staleEtags) {
        Scenario s{dirs({"d"}), [verb, path, make](EngineHarness &h) {
                       make(h);
                       h.server().faults.addStatus(verb, davPath(h, path), 503, {}, 1);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [verb, contents, staleEtags](EngineHarness &h) {
            QVERIFY(!h.sync());
            QCOMPARE(h.server().log.count(verb), 0);
            h.journal().wipeErrorBlacklist();
            QVERIFY(h.sync());
            verifyConverged(h, contents, staleEtags);
        };
        add(name, s);
    };
    blacklisted(
            "blacklisted folder retried after the back-off", "MKCOL", "d/new",
            [](EngineHarness &h) { h.mkdirLocal("d/new"); }, {}, madeOnServer);

    // File content moves.
    const auto content = [&add](const QByteArray &name, Step prepare, Step change, QList<QByteArray> contents = {},
                                const char *staleEtags = nullptr) {
        Scenario s{std::move(prepare), std::move(change)};
        s.contents = std::move(contents);
        s.staleEtags = staleEtags;
        add(name, s);
    };
    content(
            "new file local", dirs({"d"}), [](EngineHarness &h) { h.writeLocal("d/new.txt", "new"); }, {},
            changedOnServer);
    content("new file remote", dirs({"d"}),
            [](EngineHarness &h) { h.remote().insertFile("d/new.txt", "new", 1700000100); });
    content("file changed local", files({"f.txt"}),
            [](EngineHarness &h) { h.writeLocal("f.txt", "changed", 1700000200); });
    content("file changed remote", files({"f.txt"}),
            [](EngineHarness &h) { h.remote().modifyFile("f.txt", "changed", 1700000200); });
    content("conflict with different content", files({"f.txt"}),
            [](EngineHarness &h) {
                h.writeLocal("f.txt", "mine", 1700000300);
                h.remote().modifyFile("f.txt", "theirs", 1700000400);
            },
            {"mine", "theirs"});
    content("conflict with equal content", files({"f.txt"}),
            [](EngineHarness &h) {
                h.writeLocal("f.txt", "same", 1700000300);
                h.remote().modifyFile("f.txt", "same", 1700000300);
            },
            {"same"});
    content("new file on both sides", {},
            [](EngineHarness &h) {
                h.writeLocal("both.txt", "local");
                h.remote().insertFile("both.txt", "remote", 1700000500);
            },
            {"local", "remote"});
    content("folder replaced by a file remote", both(dirs({"x"}), files({"x/in.txt"})), [](EngineHarness &h) {
        h.remote().remove("x");
        h.remote().insertFile("x", "file now", 1700000600);
    });
    content(
            "folder renamed remote while a file changed in it", both(dirs({"a"}), files({"a/f.txt"})),
            [](EngineHarness &h) {
                h.remote().rename("a", "b");
                h.writeLocal("a/f.txt", "edited", 1700000700);
            },
            {"edited"}, changedOnServer);
    // A folder moved on the server into another, here deleted or not, while here a file in it
    // was renamed or not. The moved folder sorts before its new parent, so that the folder
    // deleted here is walked after the old place. The move is applied once and the local rename
    // follows it: nothing is transferred, nothing comes back under the old name.
    for (const bool parentDeleted : {false, true}) {
        for (const bool fileRenamed : {false, true}) {
            const QString file = fileRenamed ? "p2/q/y.txt" : "p2/q/x.txt";
            Scenario s{both(dirs({"n", "p2"}), files({"n/x.txt", "n/other.txt"})), [=](EngineHarness &h) {
                           QVERIFY(h.remote().rename("n", "p2/q"));
                           if (parentDeleted)
                               h.removeLocal("p2");
                           if (fileRenamed)
                               renameLocal(h, "n/x.txt", "n/y.txt");
                       }};
            s.contents = {"content of n/x.txt", "content of n/other.txt"};
            if (fileRenamed)
                s.staleEtags = changedOnServer;
            s.check = [file](EngineHarness &h) {
                const auto local = SyncOracle::localTree(h.localRoot());
                QCOMPARE(local.keys(), QStringList({"p2", "p2/q", "p2/q/other.txt", file}));
                QCOMPARE(local.value(file).content, "content of n/x.txt");
                QVERIFY(!h.remote().contains("n"));
                QCOMPARE(h.remote().children("p2/q"), QStringList({"other.txt", file.section('/', -1)}));
                QCOMPARE(h.server().log.count("PUT") + h.server().log.count("GET") + h.server().log.count("MKCOL"), 0);
            };
            add(QByteArray("folder moved remote into ") + (parentDeleted ? "a folder deleted local" : "another")
                        + (fileRenamed ? ", a file renamed in it local" : ""),
                s);
        }
    }
    // With placeholders: one that was never downloaded moves along as it is.
    for (const auto &[modeName, mode] : {std::pair{"suffix", Vfs::WithSuffix}, std::pair{"xattr", Vfs::XAttr}}) {
        Scenario s{[](EngineHarness &h) {
                       both(dirs({"n", "p2"}), files({"n/x.txt"}))(h);
                       h.remote().insertFile("n/p.txt", "never downloaded", 1700000700);
                       QVERIFY(h.sync());
                       QCOMPARE(h.server().log.count("GET"), 0);
                   },
                   [](EngineHarness &h) {
                       QVERIFY(h.remote().rename("n", "p2/q"));
                       h.removeLocal("p2");
                       renameLocal(h, "n/x.txt", "n/y.txt");
                   }};
        s.vfs = mode;
        // The oracle compares hydrated files only: the placeholder is looked at here.
        s.converges = false;
        const QString placeholder = mode == Vfs::WithSuffix ? "p2/q/p.txt.parvell" : "p2/q/p.txt";
        s.check = [placeholder](EngineHarness &h) {
            const auto transfers = [&h] {
                return h.server().log.count("PUT") + h.server().log.count("GET") + h.server().log.count("MKCOL")
                        + h.server().log.count("MOVE") + h.server().log.count("DELETE");
            };
            QVERIFY(!h.remote().contains("n"));
            QCOMPARE(h.remote().children("p2/q"), QStringList({"p.txt", "y.txt"}));
            const auto local = SyncOracle::localTree(h.localRoot());
            QCOMPARE(local.keys(), QStringList({"p2", "p2/q", placeholder, "p2/q/y.txt"}));
            QCOMPARE(local.value("p2/q/y.txt").content, "content of n/x.txt");
            QCOMPARE(local.value(placeholder).size, 1);
            QCOMPARE(transfers(), 1); // the rename of y.txt
            const auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            QCOMPARE(transfers(), 0);
            QCOMPARE(SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal()).local, after.local);
        };
        add(QByteArray("folder moved remote into a folder deleted local, a file renamed in it local, ") + modeName
                    + " placeholders",
            s);
    }
    // Edited and new files in the moved folder go up at its new place, once.
    {
        Scenario s{both(dirs({"n", "p2"}), files({"n/x.txt", "n/other.txt"})), [](EngineHarness &h) {
                       QVERIFY(h.remote().rename("n", "p2/q"));
                       h.removeLocal("p2");
                       h.writeLocal("n/x.txt", "edited here", 1700000740);
                       h.writeLocal("n/new.txt", "new here", 1700000750);
                   }};
        s.contents = {"edited here", "new here", "content of n/other.txt"};
        s.staleEtags = changedOnServer;
        s.check = [](EngineHarness &h) {
            QCOMPARE(SyncOracle::localTree(h.localRoot()).keys(),
                     QStringList({"p2", "p2/q", "p2/q/new.txt", "p2/q/other.txt", "p2/q/x.txt"}));
            QVERIFY(!h.remote().contains("n"));
            QCOMPARE(h.remote().find("p2/q/x.txt")->content, "edited here");
            QCOMPARE(h.server().log.count("PUT"), 2);
            QCOMPARE(h.server().log.count("GET") + h.server().log.count("MKCOL"), 0);
        };
        add("folder moved remote into a folder deleted local, files edited and added in it local", s);
    }
    // The same the other way round: moved here into a folder the server deleted, renamed in
    // there on the server. The folder is made again on the server around the moved one.
    {
        Scenario s{both(dirs({"a", "n"}), files({"a/x.txt", "a/other.txt", "n/old.txt"})), [](EngineHarness &h) {
                       renameLocal(h, "a", "n/q");
                       QVERIFY(h.remote().remove("n"));
                       QVERIFY(h.remote().rename("a/x.txt", "a/y.txt"));
                   }};
        s.contents = {"content of a/x.txt", "content of a/other.txt"};
        s.staleEtags = madeOnServer;
        s.check = [](EngineHarness &h) {
            const auto local = SyncOracle::localTree(h.localRoot());
            QCOMPARE(local.keys(), QStringList({"n", "n/q", "n/q/other.txt", "n/q/y.txt"}));
            QVERIFY(!h.remote().contains("a"));
            QCOMPARE(h.remote().children("n/q"), QStringList({"other.txt", "y.txt"}));
            QCOMPARE(h.server().log.count("PUT") + h.server().log.count("GET"), 0);
        };
        add("folder moved local into a folder deleted remote, a file renamed in it remote", s);
    }
    // Interrupted transfers: the faulted run fails, the next one resumes and converges.
    // The next run goes on where the broken one stopped: resumed checks its requests.
    const auto resumed = [&add](const char *name, QVariantMap capabilities, Step change, Step resumed) {
        Scenario s{{}, [capabilities, change](EngineHarness &h) {
                       if (!capabilities.isEmpty())
                           h.account()->setCapabilities(capabilities);
                       // Chunks of a fixed small size, not adapted to the upload's speed.
                       SyncOptions options = h.engine().syncOptions();
                       options._initialChunkSize = 100 * 1000;
                       options._targetChunkUploadDuration = std::chrono::milliseconds(0);
                       h.engine().setSyncOptions(options);
                       change(h);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [resumed](EngineHarness &h) {
            h.server().faults.clear();
            QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors)));
            resumed(h);
            verifyConverged(h, {}, nullptr, StaleEtags::Unchecked);
        };
        add(name, s);
    };
    const auto putsEndingWith = [](EngineHarness &h, const QString &end) {
        const auto puts = h.server().log.find("PUT");
        return std::count_if(puts.cbegin(), puts.cend(),
                             [&end](const auto &entry) { return entry.path.endsWith(end); });
    };
    const QByteArray big(350 * 1000, 'b');
    // Twice: a request whose connection closes is sent once more before the job fails.
    const auto cutAnswer = [](EngineHarness &h, const QByteArray &verb, const QString &path, int skip) {
        Fault fault;
        fault.verb = verb;
        fault.path = path;
        fault.actions.drop = FaultActions::Drop::AfterHeaders;
        fault.skip = skip;
        fault.times = 2;
        h.server().faults.add(fault);
    };
    resumed(
            "upload resumed after a fault: single PUT", {},
            [cutAnswer](EngineHarness &h) {
                h.writeLocal("small.bin", QByteArray(60 * 1000, 's'));
                cutAnswer(h, "PUT", davPath(h, "small.bin"), 0);
            },
            [](EngineHarness &h) {
                // The answer broke off after the server had stored the file: the next run finds
                // it there by its checksum and sends it no more.
                QCOMPARE(h.server().log.count("PUT"), 0);
            });
    resumed(
            "upload resumed after a fault: chunking v1", {{"files", QVariantMap{{"bigfilechunking", true}}}},
            [big, cutAnswer](EngineHarness &h) {
                h.writeLocal("big.bin", big);
                cutAnswer(h, "PUT", davPath(h, "big.bin") + "*", 1);
            },
            [putsEndingWith](EngineHarness &h) {
                // The chunk that went through before the fault is not sent again.
                QCOMPARE(putsEndingWith(h, "-0"), 0);
                QVERIFY(h.server().log.count("PUT") < 4);
            });
    resumed(
            "upload resumed after a fault: chunking v2", {{"dav", QVariantMap{{"chunking", "1.0"}}}},
            [big, cutAnswer](EngineHarness &h) {
                h.writeLocal("big.bin", big);
                cutAnswer(h, "PUT", "/remote.php/dav/uploads/*", 1);
            },
            [putsEndingWith](EngineHarness &h) {
                QCOMPARE(putsEndingWith(h, "/00001"), 0);
                QVERIFY(h.server().log.count("PUT") < 4);
            });
    // A file rewritten in place while its upload is in flight, on a server that keeps whatever
    // arrives whatever checksum came with it: the upload ends soft, the server and the journal
    // keep what they had, and the next run sends the final content. A rewrite that keeps the
    // size and the time (as cp -p leaves them) hides the change from every later run, so that
    // anything recorded of the first upload would last.
    const auto rewrittenInFlight = [&add](const QByteArray &name, const QVariantMap &capabilities, qint64 size,
                                          const QString &putPathEnd, bool newMtime) {
        struct Run
        {
            QList<SyncFileItemPtr> items;
            SyncJournalFileRecord before;
        };
        auto run = std::make_shared<Run>();
        const bool chunked = !capabilities.isEmpty();
        const QByteArray synced = QByteArray("synced ").repeated(size / 7 + 1).left(size);
        const QByteArray edited = QByteArray("EDITED ").repeated(size / 7 + 1).left(size);
        const QByteArray rewritten = QByteArray("rewritten ").repeated(size / 10 + 1).left(size);
        constexpr qint64 editedMtime = 1700000900;
        Scenario s{{}, [=](EngineHarness &h) {
                       if (!capabilities.isEmpty())
                           h.account()->setCapabilities(capabilities);
                       if (chunked) {
                           SyncOptions options = h.engine().syncOptions();
                           options._initialChunkSize = 300 * 1000;
                           options._targetChunkUploadDuration = std::chrono::milliseconds(0);
                           h.engine().setSyncOptions(options);
                       }
                       h.addSynced("f.bin", synced);
                       QVERIFY(h.journal().getFileRecord(QStringLiteral("f.bin"), &run->before));
                       h.writeLocal("f.bin", edited, editedMtime);
                       h.server().model.verifyChecksums = false;
                       QObject::connect(&h.engine(), &SyncEngine::itemCompleted, &h.engine(),
                                        [run](const SyncFileItemPtr &item) { run->items.append(item); });
                       rewriteDuringPut(h, h.localRoot() + "f.bin", rewritten,
                                        newMtime ? editedMtime + 100 : editedMtime,
                                        [putPathEnd](const QString &path) { return path.endsWith(putPathEnd); });
                   }};
        s.succeeds = false;
        s.converges = false;
        s.contents = {rewritten};
        s.check = [=](EngineHarness &h) {
            h.server().model.bodyPieceArrived = nullptr;
            QCOMPARE(run->items.size(), 1);
            QCOMPARE(run->items.first()->_status, SyncFileItem::SoftError);
            QCOMPARE(run->items.first()->_errorString,
                     QStringLiteral("Local file changed during syncing. It will be resumed."));
            QVERIFY(h.remote().find("f.bin")->content == synced);
            verifyJournalKept(h, QStringLiteral("f.bin"), run->before);

            QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors)));
            QVERIFY(h.remote().find("f.bin")->content == rewritten);
            verifyConverged(h, {rewritten}, nullptr, StaleEtags::Unchecked);
        };
        add(name, s);
    };
    // The rewrite comes while the server reads the body of the last (or only) request: a change
    // of the time before it is seen by the checks between chunks already.
    for (const bool newMtime : {true, false}) {
        const QByteArray when = newMtime ? "with a new time" : "keeping size and time";
        rewrittenInFlight("file rewritten during its upload " + when + ": single PUT", {}, 600 * 1000, "f.bin",
                          newMtime);
        rewrittenInFlight("file rewritten during its upload " + when + ": chunking v1",
                          {{"files", QVariantMap{{"bigfilechunking", true}}}}, 900 * 1000, "-3-2", newMtime);
        rewrittenInFlight("file rewritten during its upload " + when + ": chunking v2",
                          {{"dav", QVariantMap{{"chunking", "1.0"}}}}, 900 * 1000, "/00003", newMtime);
    }
    {
        // Between the runs another name of the first chunk appears in the upload folder.
        Scenario s{{}, [big, cutAnswer](EngineHarness &h) {
                       h.account()->setCapabilities({{"dav", QVariantMap{{"chunking", "1.0"}}}});
                       SyncOptions options = h.engine().syncOptions();
                       options._initialChunkSize = 100 * 1000;
                       options._targetChunkUploadDuration = std::chrono::milliseconds(0);
                       h.engine().setSyncOptions(options);
                       h.writeLocal("big.bin", big);
                       cutAnswer(h, "PUT", "/remote.php/dav/uploads/*", 1);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            h.server().faults.clear();
            TestServer::RemoteTree &uploads = h.server().model.uploads();
            const QStringList folders = uploads.children({});
            QCOMPARE(folders.size(), 1);
            QVERIFY(uploads.children(folders.first()).contains("00001"));
            const QString old = folders.first();
            uploads.insertFile(old + "/1", QByteArray(100 * 1000, 'x'));
            // What the server assembles is what it keeps.
            h.server().model.verifyChecksums = false;
            if (!h.sync()) {
                h.journal().wipeErrorBlacklist();
                QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            }
            // The folder is not resumed from: the upload starts anew in another one.
            const auto deletes = h.server().log.find("DELETE");
            QVERIFY(std::any_of(deletes.cbegin(), deletes.cend(),
                                [&old](const auto &entry) { return entry.path.endsWith("/" + old); }));
            QVERIFY(!uploads.contains(old));
            verifyConverged(h, {}, nullptr, StaleEtags::Unchecked);
        };
        add("upload with another name of a chunk in its folder: chunking v2", s);
    }
    resumed(
            "download resumed after a drop inside the body", {},
            [big](EngineHarness &h) {
                h.remote().insertFile("big.bin", big, 1700000800);
                Fault fault;
                fault.verb = "GET";
                fault.path = davPath(h, "big.bin");
                fault.actions.drop = FaultActions::Drop::InBody;
                fault.actions.dropAfterBodyBytes = 200 * 1000;
                fault.times = 2;
                h.server().faults.add(fault);
            },
            [](EngineHarness &h) {
                const auto gets = h.server().log.find("GET", "big.bin");
                QCOMPARE(gets.size(), 1);
                QVERIFY2(gets.first().header("Range").startsWith("bytes="), gets.first().header("Range").constData());
            });
    {
        // The network layer sends a GET cut in its body once more; the file changed in between.
        static const QByteArray first = QByteArray("first version ").repeated(3000);
        static const QByteArray second = QByteArray("SECOND VERSION").repeated(3000);
        content("download resent after the file changed on the server", files({"f.txt"}),
                [](EngineHarness &h) {
                    h.remote().modifyFile("f.txt", first, 1700000810);
                    Fault change;
                    change.verb = "GET";
                    change.path = davPath(h, "f.txt");
                    change.skip = 1;
                    change.times = 1;
                    change.onHit = [&h](const TestServer::ServerRequest &) {
                        h.remote().modifyFile("f.txt", second, 1700000820);
                    };
                    h.server().faults.add(change);
                    Fault cut;
                    cut.verb = "GET";
                    cut.path = davPath(h, "f.txt");
                    cut.actions.drop = FaultActions::Drop::InBody;
                    cut.actions.dropAfterBodyBytes = 20000;
                    cut.times = 1;
                    h.server().faults.add(cut);
                },
                {second});
    }
    content("large tree", {}, [](EngineHarness &h) {
        for (int d = 0; d < 40; ++d) {
            for (int f = 0; f < 75; ++f)
                h.remote().insertFile(QStringLiteral("t%1/f%2").arg(d).arg(f), QByteArray::number(d * 100 + f),
                                      1700000000);
        }
    });

    // A file new or changed on one side inside a folder deleted on the other survives: the
    // folder is made again there around it, its unchanged files follow the deletion. Three
    // levels down, every folder above it is made again.
    for (const auto &[depth, folder] : {std::pair{"depth 1", "d"}, std::pair{"depth 3", "a/b/c"}}) {
        const QString dir = QString::fromLatin1(folder);
        const QString top = dir.section(QLatin1Char('/'), 0, 0);
        // A file beside the deleted folder: the root does not list empty, which asks first.
        const Step synced = files({dir + "/f.txt", dir + "/g.txt", top + "/x.txt", "keep.txt"});
        for (const bool isNew : {false, true}) {
            const QString file = dir + (isNew ? "/n.txt" : "/f.txt");
            const QByteArray kind = isNew ? "new file" : "changed file";
            const struct
            {
                const char *name;
                Vfs::Mode mode;
            } modes[] = {
                    {"", Vfs::Off}, {", suffix placeholders", Vfs::WithSuffix}, {", xattr placeholders", Vfs::XAttr}};
            for (const auto &modeRow : modes) {
                // Named, not bound: clang cannot capture a structured binding.
                const char *modeName = modeRow.name;
                const Vfs::Mode mode = modeRow.mode;
                Scenario s{[synced, dir, mode](EngineHarness &h) {
                               synced(h);
                               if (mode == Vfs::Off)
                                   return;
                               // A placeholder beside the edit, removed with the folder.
                               h.remote().insertFile(dir + "/p.txt", "never downloaded", 1700000700);
                               QVERIFY(h.sync());
                               QCOMPARE(h.server().log.count("GET"), 0);
                           },
                           [top, file](EngineHarness &h) {
                               h.remote().remove(top);
                               h.writeLocal(file, "edited here", 1700000710);
                           }};
                s.contents = {"edited here"};
                s.staleEtags = madeOnServer;
                s.vfs = mode;
                s.check = [file](EngineHarness &h) {
                    const auto *uploaded = h.remote().find(file);
                    QVERIFY2(uploaded, qPrintable(file));
                    QCOMPARE(uploaded->content, "edited here");
                };
                add(kind + " local in a folder deleted remote, " + depth + modeName, s);
            }
            content(
                    kind + " remote in a folder deleted local, " + depth, synced,
                    [top, file, isNew](EngineHarness &h) {
                        h.removeLocal(top);
                        if (isNew)
                            h.remote().insertFile(file, "edited there", 1700000720);
                        else
                            h.remote().modifyFile(file, "edited there", 1700000720);
                    },
                    {"edited there"}, changedOnServer);
        }
    }
    // Files kept out by a folder's exclude list, in a folder deleted remote: they and the list
    // stay where they are, run after run, and go up with neither.
    {
        const Step excluding = [](EngineHarness &h) {
            h.addSynced("d/.sync-exclude.lst", "*.tmp\n");
            h.addSynced("d/f.txt", "content of d/f.txt");
            h.writeLocal("d/x.tmp", "kept out");
        };
        Scenario s{excluding, [](EngineHarness &h) { h.remote().remove("d"); }};
        s.converges = false;
        s.check = [](EngineHarness &h) {
            for (int run = 1; run <= 2; ++run) {
                if (run == 2)
                    QVERIFY(h.sync());
                const auto local = SyncOracle::localTree(h.localRoot());
                QCOMPARE(local.value("d/x.tmp").content, "kept out");
                QCOMPARE(local.value("d/.sync-exclude.lst").content, "*.tmp\n");
                QVERIFY(!h.remote().contains("d"));
            }
            QCOMPARE(h.server().log.count("PUT") + h.server().log.count("MKCOL") + h.server().log.count("DELETE"), 0);
        };
        add("excluded file in a folder deleted remote, over two runs", s);
        // A changed file beside them has the folder made again: the list goes up with it.
        s = {excluding, [](EngineHarness &h) {
                 h.remote().remove("d");
                 h.writeLocal("d/f.txt", "edited here", 1700000730);
             }};
        s.contents = {"edited here", "kept out"};
        s.ignored = {"d/x.tmp"};
        s.staleEtags = madeOnServer;
        s.check = [](EngineHarness &h) { QVERIFY(h.remote().contains("d/.sync-exclude.lst")); };
        add("excluded file and a changed file in a folder deleted remote", s);
    }
    content("file deleted on both sides", files({"f.txt", "g.txt"}), [](EngineHarness &h) {
        h.removeLocal("f.txt");
        h.remote().remove("f.txt");
    });
    content("file changed local, deleted remote", files({"f.txt"}),
            [](EngineHarness &h) {
                h.writeLocal("f.txt", "edited here", 1700000210);
                h.remote().remove("f.txt");
            },
            {"edited here"});
    content("file changed remote, deleted local", files({"f.txt"}),
            [](EngineHarness &h) {
                h.removeLocal("f.txt");
                h.remote().modifyFile("f.txt", "edited there", 1700000220);
            },
            {"edited there"});
    content(
            "new files in new folders on both sides", {},
            [](EngineHarness &h) {
                h.mkdirLocal("here/deeper");
                h.writeLocal("here/deeper/a.txt", "made here", 1700000230);
                h.remote().insertFile("there/deeper/b.txt", "made there", 1700000240);
            },
            {}, madeOnServer);
    content("file renamed remote", files({"f.txt"}), [](EngineHarness &h) { h.remote().rename("f.txt", "g.txt"); });
    content(
            "file moved local", both(dirs({"d"}), files({"f.txt"})),
            [](EngineHarness &h) { renameLocal(h, "f.txt", "d/f.txt"); }, {}, changedOnServer);
    content("file renamed alike on both sides", files({"f.txt"}), [](EngineHarness &h) {
        renameLocal(h, "f.txt", "g.txt");
        h.remote().rename("f.txt", "g.txt");
    });
    content("file renamed differently on both sides", files({"f.txt"}),
            [](EngineHarness &h) {
                renameLocal(h, "f.txt", "mine.txt");
                h.remote().rename("f.txt", "theirs.txt");
            },
            {"content of f.txt"});
    content("file renamed local and changed", files({"f.txt"}),
            [](EngineHarness &h) {
                renameLocal(h, "f.txt", "g.txt");
                h.writeLocal("g.txt", "renamed and changed", 1700000250);
            },
            {"renamed and changed"});
    content("folder replaced by a file local", both(dirs({"x"}), files({"x/in.txt"})), [](EngineHarness &h) {
        h.removeLocal("x");
        h.writeLocal("x", "file now", 1700000260);
    });
    content("files differing only in case remote", dirs({"d"}), [](EngineHarness &h) {
        h.remote().insertFile("d/File.txt", "upper", 1700000270);
        h.remote().insertFile("d/file.txt", "lower", 1700000280);
    });

    // Changes made while the run is under way, by a hook on one of its requests: nothing the
    // run did not see is deleted, the run ends in error, and the next one converges.
    const auto duringRun = [&add](const char *name, Step prepare, Step change, QList<QByteArray> contents,
                                  Step afterFirstRun, Step afterNextRun = {}) {
        Scenario s{std::move(prepare), std::move(change)};
        s.succeeds = false;
        s.converges = false;
        s.contents = contents;
        s.check = [contents, afterFirstRun, afterNextRun](EngineHarness &h) {
            afterFirstRun(h);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            if (afterNextRun)
                afterNextRun(h);
            if (QTest::currentTestFailed())
                return;
            verifyConverged(h, contents, nullptr, StaleEtags::Unchecked);
        };
        add(name, s);
    };
    const auto onRequest = [](EngineHarness &h, const QByteArray &verb, const QString &path, Step step) {
        Fault hook;
        hook.verb = verb;
        hook.path = davPath(h, path);
        hook.times = 1;
        hook.onHit = [&h, step](const TestServer::ServerRequest &) { step(h); };
        h.server().faults.add(hook);
    };
    duringRun(
            "folder replaced by a file local while the server folder gains a file",
            both(dirs({"x"}), files({"x/in.txt"})),
            [onRequest](EngineHarness &h) {
                h.removeLocal("x");
                h.writeLocal("x", "file now", 1700000260);
                onRequest(h, "DELETE", "x", [](EngineHarness &h) {
                    h.remote().insertFile("x/added.txt", "added elsewhere", 1700000265);
                });
            },
            {"file now", "added elsewhere"},
            [](EngineHarness &h) {
                QCOMPARE(h.remote().find("x/added.txt")->content, QByteArray("added elsewhere"));
                QCOMPARE(h.server().log.count("PUT"), 0);
                QVERIFY2(
                        runFailures(h).contains(QStringLiteral("x: The folder x was changed on the server; the file is "
                                                               "not uploaded over it, and the next sync keeps it as a "
                                                               "conflict copy")),
                        qPrintable(describe(runFailures(h))));
            },
            // As the message says.
            [](EngineHarness &h) {
                const QStringList copies = QDir(h.localRoot()).entryList({"x (conflicted copy *)"}, QDir::Files);
                QCOMPARE(copies.size(), 1);
                QCOMPARE(readLocal(h, copies.constFirst()), QByteArray("file now"));
                QCOMPARE(readLocal(h, "x/added.txt"), QByteArray("added elsewhere"));
            });
    duringRun(
            "file replaced by a folder local while the server file is edited", files({"x"}),
            [onRequest](EngineHarness &h) {
                h.removeLocal("x");
                h.mkdirLocal("x");
                h.writeLocal("x/in.txt", "in the folder", 1700000260);
                onRequest(h, "DELETE", "x",
                          [](EngineHarness &h) { h.remote().modifyFile("x", "edited elsewhere", 1700000265); });
            },
            {"in the folder", "edited elsewhere"},
            [](EngineHarness &h) {
                QCOMPARE(h.remote().find("x")->content, QByteArray("edited elsewhere"));
                QCOMPARE(h.server().log.count("MKCOL"), 0);
                QVERIFY2(
                        runFailures(h).contains(QStringLiteral("x: The file x was changed on the server; the folder is "
                                                               "not created over it, and the next sync keeps it as a "
                                                               "conflict copy")),
                        qPrintable(describe(runFailures(h))));
            },
            [](EngineHarness &h) {
                const QStringList copies = QDir(h.localRoot()).entryList({"x (conflicted copy *)"}, QDir::Dirs);
                QCOMPARE(copies.size(), 1);
                QCOMPARE(readLocal(h, copies.constFirst() + "/in.txt"), QByteArray("in the folder"));
                QCOMPARE(readLocal(h, "x"), QByteArray("edited elsewhere"));
            });
    {
        // The folder's removal waits for the end of the run: a download before it saves a file.
        const auto savedDuringRun = [&](const char *name, const QString &path, const QByteArray &content) {
            duringRun(
                    name, both(dirs({"a", "a/sub"}), files({"a/f.txt", "a/sub/g.txt"})),
                    [onRequest, path, content](EngineHarness &h) {
                        h.remote().remove("a");
                        h.remote().insertFile("other.txt", "other", 1700000280);
                        onRequest(h, "GET", "other.txt",
                                  [path, content](EngineHarness &h) { h.writeLocal(path, content, 1700000290); });
                    },
                    {content},
                    [path, content](EngineHarness &h) {
                        // What discovery saw is gone; the saved file waits for the next run.
                        QCOMPARE(readLocal(h, path), content);
                        QVERIFY(!QFileInfo::exists(h.localRoot() + "a/sub/g.txt"));
                        QCOMPARE(QFileInfo::exists(h.localRoot() + "a/f.txt"), path == "a/f.txt");
                        QVERIFY(!h.remote().contains("a"));
                    });
        };
        savedDuringRun("folder deleted remote while a new file is saved in it", "a/new.txt", "saved late");
        savedDuringRun("folder deleted remote while a file in it is edited", "a/f.txt", "edited late");
        savedDuringRun("folder deleted remote while a new file is saved deeper in it", "a/sub/new.txt", "saved late");
    }
    duringRun(
            "file replaced by a folder remote while the file is edited", files({"x"}),
            [onRequest](EngineHarness &h) {
                h.remote().remove("x");
                h.remote().insertFile("x/in.txt", "in there", 1700000300);
                // The folder's listing comes after discovery saw the local file.
                onRequest(h, "PROPFIND", "x*", [](EngineHarness &h) { h.writeLocal("x", "edited late", 1700000310); });
            },
            {"edited late", "in there"},
            [](EngineHarness &h) {
                QCOMPARE(readLocal(h, "x"), QByteArray("edited late"));
                QCOMPARE(h.server().log.count("GET"), 0);
            });
    {
        Scenario s{both(dirs({"a", "a/b"}), files({"a/b/f.txt"})), [](EngineHarness &h) {
                       renameLocal(h, "a", "renamed");
                       // Someone else made the destination first: the move is refused.
                       Fault refused;
                       refused.verb = "MOVE";
                       refused.path = davPath(h, "a");
                       refused.status = 412;
                       refused.times = 1;
                       refused.onHit
                               = [&h](const TestServer::ServerRequest &) { h.remote().insertDirectory("renamed"); };
                       h.server().faults.add(refused);
                   }};
        s.converges = false;
        s.contents = {"content of a/b/f.txt"};
        s.check = [](EngineHarness &h) {
            // Nothing below the folder moved into the one that stood in the way.
            QCOMPARE(h.server().log.count("MOVE"), 1);
            QVERIFY(h.remote().contains("a/b/f.txt"));
            QVERIFY(!h.remote().contains("renamed/b"));
            QCOMPARE(readLocal(h, "a/b/f.txt"), QByteArray("content of a/b/f.txt"));
            SyncJournalFileRecord moved;
            QVERIFY(h.journal().getFileRecord(QStringLiteral("renamed/b/f.txt"), &moved));
            QVERIFY(!moved.isValid());
            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            verifyConverged(h, {"content of a/b/f.txt"}, nullptr, StaleEtags::Unchecked);
        };
        add("folder renamed local, the move refused", s);
    }

    // Moves into and out of folders this client does not sync: the oracle leaves those out.
    const auto unsynced = [&add](const char *name, Step prepare, Step change, const QString &ignored,
                                 QList<QByteArray> contents, Step check, const char *staleEtags = nullptr) {
        Scenario s{std::move(prepare), std::move(change)};
        s.staleEtags = staleEtags;
        s.ignored = {ignored};
        s.contents = std::move(contents);
        s.check = std::move(check);
        add(name, s);
    };
    const auto excludeTmp = [](EngineHarness &h) { h.engine().excludedFiles().addManualExclude("*.tmp"); };
    const auto deselect = [](EngineHarness &h) {
        h.remote().insertDirectory("unsynced");
        h.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"unsynced/"});
    };
    unsynced(
            "file moved local into an excluded folder", files({"f.txt"}),
            [excludeTmp](EngineHarness &h) {
                excludeTmp(h);
                h.mkdirLocal("x.tmp");
                renameLocal(h, "f.txt", "x.tmp/f.txt");
            },
            "x.tmp", {"content of f.txt"},
            [](EngineHarness &h) {
                QVERIFY(!h.remote().contains("f.txt"));
                QVERIFY(!h.remote().contains("x.tmp"));
            });
    unsynced(
            "file moved local out of an excluded folder", {},
            [excludeTmp](EngineHarness &h) {
                excludeTmp(h);
                h.mkdirLocal("x.tmp");
                h.writeLocal("x.tmp/f.txt", "was excluded", 1700000290);
                QVERIFY(h.sync());
                QVERIFY(!h.remote().contains("x.tmp"));
                renameLocal(h, "x.tmp/f.txt", "f.txt");
            },
            "x.tmp", {"was excluded"}, [](EngineHarness &h) { QVERIFY(h.remote().contains("f.txt")); });
    unsynced(
            "folder moved local out of an excluded folder", {},
            [excludeTmp](EngineHarness &h) {
                excludeTmp(h);
                h.mkdirLocal("x.tmp/sub");
                h.writeLocal("x.tmp/sub/f.txt", "was excluded", 1700000290);
                QVERIFY(h.sync());
                renameLocal(h, "x.tmp/sub", "sub");
            },
            "x.tmp", {"was excluded"}, [](EngineHarness &h) { QVERIFY(h.remote().contains("sub/f.txt")); },
            madeOnServer);
    unsynced(
            "file moved remote into an excluded folder", files({"f.txt"}),
            [excludeTmp](EngineHarness &h) {
                excludeTmp(h);
                h.remote().insertDirectory("x.tmp");
                h.remote().rename("f.txt", "x.tmp/f.txt");
            },
            "x.tmp", {}, [](EngineHarness &h) { QVERIFY(h.remote().contains("x.tmp/f.txt")); });
    unsynced(
            // With a file kept beside it: the only file going would be every file of the folder.
            "file moved remote into a selective-sync folder", files({"f.txt", "kept.txt"}),
            [deselect](EngineHarness &h) {
                deselect(h);
                h.remote().rename("f.txt", "unsynced/f.txt");
            },
            "unsynced", {},
            [](EngineHarness &h) {
                QVERIFY(!QFileInfo::exists(h.localRoot() + "f.txt"));
                QVERIFY(h.remote().contains("unsynced/f.txt"));
            });
    unsynced("file moved remote out of a selective-sync folder", dirs({"d"}),
             [deselect](EngineHarness &h) {
                 deselect(h);
                 h.remote().insertFile("unsynced/f.txt", "was unsynced", 1700000300);
                 QVERIFY(h.sync());
                 QVERIFY(!QFileInfo::exists(h.localRoot() + "unsynced"));
                 h.remote().rename("unsynced/f.txt", "d/f.txt");
             },
             "unsynced", {"was unsynced"}, {});
    unsynced("folder moved remote out of a selective-sync folder", {},
             [deselect](EngineHarness &h) {
                 deselect(h);
                 h.remote().insertFile("unsynced/sub/f.txt", "was unsynced", 1700000300);
                 QVERIFY(h.sync());
                 h.remote().rename("unsynced/sub", "sub");
             },
             "unsynced", {"was unsynced"}, {});

    // Read-only shares: what may not go up comes back from the server, local edits kept aside.
    const auto readOnly = [](const QString &permissions) {
        return [permissions](EngineHarness &h) {
            h.addSyncedDir("d");
            h.addSynced("d/f.txt", "content of d/f.txt");
            h.remote().find("d")->permissions = "G";
            h.remote().find("d/f.txt")->permissions = permissions;
            h.remote().touch("d/f.txt");
            h.recordSynced("d");
            h.recordSynced("d/f.txt");
        };
    };
    content("file changed in a read-only share", readOnly("G"),
            [](EngineHarness &h) { h.writeLocal("d/f.txt", "edited", 1700000310); }, {"edited", "content of d/f.txt"});
    content("file deleted in a read-only share", readOnly("G"), [](EngineHarness &h) { h.removeLocal("d/f.txt"); },
            {"content of d/f.txt"});
    staysLocal(
            "new file in a read-only share",
            [](EngineHarness &h) {
                h.remote().find("d")->permissions = "G";
                h.remote().touch("d");
                h.recordSynced("d");
                h.writeLocal("d/new.txt", "new");
            },
            "d/new.txt");
    staysLocal(
            "file name the server forbids", [](EngineHarness &h) { h.writeLocal("d/bad:name.txt", "x"); },
            "d/bad:name.txt");
    staysLocal(
            "file name on the server's blacklist",
            [](EngineHarness &h) {
                h.account()->setCapabilities(
                        {{"files", QVariantMap{{"blacklisted_files", QStringList{"desktop.ini"}}}}});
                h.writeLocal("d/desktop.ini", "x");
            },
            "d/desktop.ini");
    staysLocal(
            "excluded file",
            [](EngineHarness &h) {
                h.engine().excludedFiles().addManualExclude("*.tmp");
                h.writeLocal("d/x.tmp", "x");
            },
            "d/x.tmp");
    blacklisted(
            "blacklisted file retried after the back-off", "PUT", "d/new.txt",
            [](EngineHarness &h) { h.writeLocal("d/new.txt", "retried"); }, {"retried"}, changedOnServer);
    return rows;
}

// Rows whose result rests on what tells a moved folder from a new one: each is built once for
// the file system's own birth times and once for none, as many file systems give none. Without
// them a folder is taken for moved by the files found again below it, their content where the
// journal recorded it, and, where both folders are empty, by what the server's folder holds.
QList<std::pair<QByteArray, std::function<Scenario(bool birthTimes)>>> folderIdentityScenarios()
{
    QList<std::pair<QByteArray, std::function<Scenario(bool)>>> rows;
    const auto add = [&rows](const QByteArray &name, std::function<Scenario(bool)> make) {
        rows.append({name, std::move(make)});
    };
    const auto same = [&add](const QByteArray &name, const Scenario &s) { add(name, [s](bool) { return s; }); };

    // A folder deleted here whose inode the file system gave to a new folder: the new one goes
    // up as new, the server keeps what changed in the deleted one, nothing is moved.
    {
        Scenario s{both(dirs({"p6"}), files({"p6/e.txt", "p6/old.txt"})), [](EngineHarness &h) {
                       h.remote().modifyFile("p6/e.txt", "edited remote", 1700000800);
                       h.removeLocal("p6");
                       h.writeLocal("newdir/mine.txt", "mine", 1700000810);
                       h.reuseInode("p6", "newdir");
                   }};
        s.contents = {"edited remote", "mine"};
        s.staleEtags = madeOnServer;
        s.check = [](EngineHarness &h) {
            QCOMPARE(SyncOracle::localTree(h.localRoot()).keys(),
                     QStringList({"newdir", "newdir/mine.txt", "p6", "p6/e.txt"}));
            QCOMPARE(h.remote().find("p6/e.txt")->content, "edited remote");
            QCOMPARE(h.server().log.count("MOVE"), 0);
        };
        same("folder deleted local, its inode given to a new folder, a file in it edited remote", s);
    }
    // A folder restored (cp -a, tar -x) where a synced one was deleted, onto its freed folder
    // and file inodes, with its names, sizes and times but other content: the restored content
    // goes up, nothing is moved; a file whose content is what the journal recorded may follow
    // its own move.
    for (const bool oneAsBefore : {false, true}) {
        Scenario s{[](EngineHarness &h) {
                       dirs({"q"})(h);
                       for (const char *name : {"q/a.txt", "q/b.txt"}) {
                           const QByteArray content = QByteArray("content of ") + name;
                           h.addSynced(name, content);
                           h.remote().find(name)->checksum
                                   = "SHA1:" + TestServer::RemoteTree::checksumOf(content, "SHA1");
                           h.recordSynced(name);
                       }
                   },
                   [oneAsBefore](EngineHarness &h) {
                       h.removeLocal("q");
                       h.writeLocal("p/a.txt", oneAsBefore ? "content of q/a.txt" : "restored, q/a.txt.");
                       h.writeLocal("p/b.txt", "restored, q/b.txt.");
                       h.reuseInode("q", "p");
                       h.reuseInode("q/a.txt", "p/a.txt");
                       h.reuseInode("q/b.txt", "p/b.txt");
                   }};
        s.contents = {"restored, q/b.txt."};
        s.staleEtags = madeOnServer;
        s.check = [oneAsBefore](EngineHarness &h) {
            QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
            QCOMPARE(h.remote().children("p"), QStringList({"a.txt", "b.txt"}));
            QCOMPARE(h.remote().find("p/a.txt")->content, oneAsBefore ? "content of q/a.txt" : "restored, q/a.txt.");
            QCOMPARE(h.remote().find("p/b.txt")->content, "restored, q/b.txt.");
            QVERIFY(!h.remote().contains("q"));
            QCOMPARE(h.server().log.count("MOVE"), oneAsBefore ? 1 : 0);
            QCOMPARE(h.server().log.count("PUT"), oneAsBefore ? 1 : 2);
        };
        same(oneAsBefore ? "folder restored onto a deleted folder's inodes, one file's content as before"
                         : "folder restored onto a deleted folder's inodes",
             s);
    }
    // The same while the server moved another folder into the deleted one, in which the new
    // folder was made: the moved folder is not put into itself, the new content goes up in it.
    for (const auto &row : {std::pair{"d/sub/new", "d/sub/new/x/f.txt"}, std::pair{"d/new", "d/new/y.txt"}}) {
        // Named copies: a lambda cannot capture the names of a structured binding.
        const char *folder = row.first;
        const char *created = row.second;
        Scenario s{both(dirs({"d", "p6"}), files({"d/f.txt", "p6/e.txt"})), [folder, created](EngineHarness &h) {
                       QVERIFY(h.remote().rename("d", "p6/d"));
                       h.removeLocal("p6");
                       h.writeLocal(created, "mine", 1700000820);
                       h.reuseInode("p6", folder);
                   }};
        s.contents = {"content of d/f.txt", "mine"};
        s.staleEtags = madeOnServer;
        s.check = [created](EngineHarness &h) {
            const auto local = SyncOracle::localTree(h.localRoot());
            QCOMPARE(local.value(QStringLiteral("p6/") + created).content, "mine");
            QCOMPARE(local.value("p6/d/f.txt").content, "content of d/f.txt");
            QVERIFY(!local.contains("d"));
            QVERIFY(!h.remote().contains("p6/e.txt"));
        };
        same(QByteArray("folder moved remote into a folder deleted local, its inode given to the new ") + folder, s);
    }
    // Each move holds, together they are a cycle: the one found first is made, the other
    // follows it as far as it can; nothing is lost.
    {
        Scenario s{both(dirs({"d", "p6"}), files({"d/f.txt", "p6/e.txt"})), [](EngineHarness &h) {
                       QVERIFY(h.remote().rename("d", "p6/d"));
                       h.mkdirLocal("d/sub");
                       renameLocal(h, "p6", "d/sub/new");
                   }};
        s.contents = {"content of d/f.txt", "content of p6/e.txt"};
        s.staleEtags = madeOnServer;
        s.check = [](EngineHarness &h) {
            QCOMPARE(SyncOracle::localTree(h.localRoot()).keys(),
                     QStringList({"d", "d/sub", "d/sub/new", "d/sub/new/d", "d/sub/new/d/f.txt", "d/sub/new/e.txt"}));
        };
        same("folder moved local into the folder the server moved into it", s);
    }
    // An empty folder deleted here whose inode went to a new empty folder, while another user
    // put a file into it: the file stays where they put it, the new folder goes up empty.
    {
        Scenario s{dirs({"p7"}), [](EngineHarness &h) {
                       h.remote().insertFile("p7/theirs.txt", "theirs", 1700000830);
                       h.removeLocal("p7");
                       h.mkdirLocal("newdir");
                       h.reuseInode("p7", "newdir");
                   }};
        s.contents = {"theirs"};
        s.check = [](EngineHarness &h) {
            QCOMPARE(SyncOracle::localTree(h.localRoot()).keys(), QStringList({"newdir", "p7", "p7/theirs.txt"}));
            QCOMPARE(h.remote().find("p7/theirs.txt")->content, "theirs");
            QVERIFY(h.remote().contains("newdir"));
            QCOMPARE(h.server().log.count("MOVE"), 0);
        };
        same("empty folder deleted local, its inode given to a new empty folder, a file added to it remote", s);
    }
    // A folder moved here while another user added a file to it: one MOVE keeps its id, their
    // file follows it.
    {
        const auto folderId = std::make_shared<QByteArray>();
        Scenario s{both(dirs({"m1"}), files({"m1/doc.txt"})), [folderId](EngineHarness &h) {
                       h.remote().insertFile("m1/theirs.txt", "theirs", 1700000835);
                       *folderId = h.remote().find("m1")->ocId();
                       renameLocal(h, "m1", "m2");
                   }};
        s.contents = {"content of m1/doc.txt", "theirs"};
        s.staleEtags = changedOnServer;
        s.check = [folderId](EngineHarness &h) {
            QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
            QVERIFY(!h.remote().contains("m1"));
            QCOMPARE(h.remote().find("m2")->ocId(), *folderId);
            QCOMPARE(h.remote().children("m2"), QStringList({"doc.txt", "theirs.txt"}));
            QCOMPARE(readLocal(h, "m2/theirs.txt"), "theirs");
            QVERIFY(!QFileInfo::exists(h.localRoot() + "m1"));
            QCOMPARE(h.server().log.count("MOVE"), 1);
            QCOMPARE(h.server().log.count("DELETE") + h.server().log.count("PUT"), 0);
        };
        same("folder moved local, a file added to it remote", s);
    }
    // A folder moved here on a server that gives it no etag, while the server's copy of a file in
    // it was edited: one MOVE, the edit comes down at the new place. To a name after the old one
    // and before it, so that the old folder is walked first or last.
    for (const char *target : {"m2", "k2"}) {
        Scenario s{[](EngineHarness &h) {
                       h.remote().insertDirectory("m1");
                       h.remote().find("m1")->extraProperties.insert(QByteArray(DavNamespaces::dav) + ":getetag",
                                                                     QByteArray());
                       h.remote().insertFile("m1/doc.txt", "content of m1/doc.txt", 1700000000);
                       h.remote().insertFile("m1/other.txt", "content of m1/other.txt", 1700000000);
                       QVERIFY(h.sync());
                   },
                   [target](EngineHarness &h) {
                       h.remote().modifyFile("m1/doc.txt", "edited remote", 1700000845);
                       renameLocal(h, "m1", target);
                   }};
        s.contents = {"edited remote", "content of m1/other.txt"};
        // A folder without an etag is listed by every run.
        s.converges = false;
        s.check = [target = QString::fromLatin1(target)](EngineHarness &h) {
            QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
            QVERIFY(!h.remote().contains("m1"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "m1"));
            QCOMPARE(h.server().log.count("MOVE"), 1);
            QCOMPARE(h.server().log.count("DELETE") + h.server().log.count("PUT"), 0);
            QCOMPARE(readLocal(h, target + "/doc.txt"), "edited remote");
            QCOMPARE(h.remote().children(target), QStringList({"doc.txt", "other.txt"}));
            const auto before = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
            QCOMPARE(h.server().log.count("GET") + h.server().log.count("PUT") + h.server().log.count("MOVE"), 0);
            // The folder's row is written again by each listing: the trees are what stays.
            const auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
            QCOMPARE(after.local, before.local);
            QCOMPARE(after.remoteEtags, before.remoteEtags);
            QCOMPARE(SyncOracle::lostContents(h.localRoot(), {"edited remote", "content of m1/other.txt"}),
                     QList<QByteArray>());
        };
        same(QByteArray("folder moved local to ") + target
                     + " on a server that gives it no etag, a file in it edited remote",
             s);
    }
    // A folder moved here whose every file changed since the last sync, one edited, the others
    // touched. With its birth time it is still that folder moved: one MOVE keeps its id; the
    // server's edit of a file in it, made meanwhile, follows it. Without, nothing below it is
    // what the journal recorded: it goes up anew, the old one is deleted where nothing changed
    // on the server and comes back with what did.
    for (const bool serverEdit : {false, true}) {
        add(QByteArray("folder moved local, every file in it changed local")
                    + (serverEdit ? ", one edited remote" : ""),
            [serverEdit](bool birthTimes) {
                const auto folderId = std::make_shared<QByteArray>();
                Scenario s{both(dirs({"m1"}), files({"m1/doc.txt", "m1/t1.txt", "m1/t2.txt"})), [=](EngineHarness &h) {
                               if (serverEdit)
                                   h.remote().modifyFile("m1/t2.txt", "edited remote", 1700000840);
                               *folderId = h.remote().find("m1")->ocId();
                               renameLocal(h, "m1", "m2");
                               h.writeLocal("m2/doc.txt", "edited local", 1700000850);
                               for (const char *touched : {"m2/t1.txt", "m2/t2.txt"})
                                   QVERIFY(FileSystem::setModTime(h.localRoot() + touched, 1700000860));
                           }};
                s.contents = {"edited local", "content of m1/t1.txt"};
                if (serverEdit)
                    s.contents.append("edited remote");
                s.staleEtags = birthTimes ? changedOnServer : madeOnServer;
                s.check = [serverEdit, folderId, birthTimes](EngineHarness &h) {
                    QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
                    QCOMPARE(h.remote().find("m2/doc.txt")->content, "edited local");
                    if (birthTimes) {
                        QVERIFY(!h.remote().contains("m1"));
                        QCOMPARE(h.remote().find("m2")->ocId(), *folderId);
                        QVERIFY(!QFileInfo::exists(h.localRoot() + "m1"));
                        QCOMPARE(h.server().log.count("MOVE"), 1);
                        QCOMPARE(h.server().log.count("DELETE"), 0);
                        if (serverEdit) {
                            QCOMPARE(h.remote().find("m2/t2.txt")->content, "edited remote");
                            QCOMPARE(readLocal(h, "m2/t2.txt"), "edited remote");
                        }
                        return;
                    }
                    QCOMPARE(h.server().log.count("MOVE"), 0);
                    QCOMPARE(h.remote().children("m2"), QStringList({"doc.txt", "t1.txt", "t2.txt"}));
                    if (serverEdit) {
                        QCOMPARE(h.remote().children("m1"), QStringList({"t2.txt"}));
                        QCOMPARE(h.remote().find("m1/t2.txt")->content, "edited remote");
                        QCOMPARE(readLocal(h, "m1/t2.txt"), "edited remote");
                    } else {
                        QVERIFY(!h.remote().contains("m1"));
                        QVERIFY(!QFileInfo::exists(h.localRoot() + "m1"));
                    }
                };
                return s;
            });
    }
    // Placeholders keep their inodes as files do: a folder of them moved here is moved there.
    for (const auto &[modeName, mode] : {std::pair{"suffix", Vfs::WithSuffix}, std::pair{"xattr", Vfs::XAttr}}) {
        Scenario s{[](EngineHarness &h) {
                       dirs({"n"})(h);
                       h.remote().insertFile("n/p.txt", "never downloaded", 1700000700);
                       QVERIFY(h.sync());
                       QCOMPARE(h.server().log.count("GET"), 0);
                   },
                   [](EngineHarness &h) { renameLocal(h, "n", "m"); }};
        s.vfs = mode;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
            QVERIFY(!h.remote().contains("n"));
            QCOMPARE(h.remote().find("m/p.txt")->content, "never downloaded");
            QCOMPARE(h.server().log.count("MOVE"), 1);
            QCOMPARE(h.server().log.count("DELETE") + h.server().log.count("PUT"), 0);
        };
        same(QByteArray("folder of ") + modeName + " placeholders renamed local", s);
    }
    return rows;
}

// A row of a scenario table: its run, its check, then the runs after it.
void runScenario(EngineHarness &h, const Scenario &scenario)
{
    setUpRow(h, scenario);
    if (scenario.massDeletionAnswer) {
        h.onMassDeletion = [&scenario](SyncFileItem::Direction, const std::function<void(bool)> &answer) {
            answer(*scenario.massDeletionAnswer);
        };
    }
    QCOMPARE(h.sync(), scenario.succeeds);
    QCOMPARE(h.massDeletionQuestions, scenario.massDeletionAnswer ? 1 : 0);
    if (scenario.check)
        scenario.check(h);
    if (QTest::currentTestFailed())
        return;
    if (scenario.converges)
        verifyConverged(h, scenario.contents, scenario.staleEtags, StaleEtags::Checked, scenario.ignored);
    else
        verifyErrorMessages(h);
}

// Whether the server served a row's older document under the lock.
std::atomic_bool olderDocumentServed = false;

// The other device of the user, synced with the server.
OtherClient &otherDevice(EngineHarness &h)
{
    OtherClient &other = OtherClient::of(h);
    [&other] { QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors))); }();
    return other;
}

// Bob, whom the user shares the encrypted folder "enc" with as the sharing dialog does: added to
// its metadata first, then given the share; his client synced.
OtherClient &sharedWithBob(EngineHarness &h)
{
    const QString bob = QStringLiteral("bob");
    {
        QMutexLocker lock(&h.server().model.mutex());
        if (!h.server().model.user(bob))
            h.server().model.addUser(bob, QStringLiteral("bobs-secret"), QStringLiteral("Bob Example"));
    }
    OtherClient &other = OtherClient::of(h, bob);
    auto *job = new UpdateE2eeFolderUsersMetadataJob(h.account(), &h.journal(), QStringLiteral("/"),
                                                     UpdateE2eeFolderUsersMetadataJob::Add, QStringLiteral("enc"), bob,
                                                     QStringLiteral("Bob Example"));
    job->setParent(&h.engine());
    QSignalSpy finished(job, &UpdateE2eeFolderUsersMetadataJob::finished);
    job->start();
    [&] {
        QVERIFY(!finished.isEmpty() || finished.wait(30000));
        QCOMPARE(finished.first().first().toInt(), 200);
        QMutexLocker lock(&h.server().model.mutex());
        QVERIFY(h.server().model.mountShare(h.server().model.defaultUserId, QStringLiteral("enc"), bob));
    }();
    [&other] { QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors))); }();
    return other;
}

// The other device's tree, the server's read through the metadata and its journal agree.
void verifyOtherClient(EngineHarness &h, OtherClient &other)
{
    QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors)));
    QStringList problems;
    TestServer::RemoteTree stored;
    {
        QMutexLocker lock(&h.server().model.mutex());
        stored = h.remote();
    }
    const TestServer::RemoteTree remote = SyncOracle::clearTree(other.account(), stored, &problems);
    problems.append(SyncOracle::disagreements(other.localRoot(), remote, other.journal()));
    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
}

// The document and signature of "enc" as the user's clients wrote them, kept before the server
// changes what it serves; served again, the next run syncs.
void keepGenuineDocument(EngineHarness &h)
{
    E2eeFolders folders(h.server().model);
    h.engine().setProperty("genuine metadata", folders.metadata("enc"));
    h.engine().setProperty("genuine signature", folders.signature("enc"));
}

void serveGenuineDocumentAgain(EngineHarness &h, const QList<QByteArray> &contents)
{
    QVERIFY(E2eeFolders(h.server().model)
                    .setMetadata("enc", h.engine().property("genuine metadata").toByteArray(),
                                 h.engine().property("genuine signature").toByteArray()));
    QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors)));
    verifyConverged(h, contents, nullptr, StaleEtags::Unchecked);
}

QList<std::pair<QByteArray, Scenario>> encryptedScenarios()
{
    QList<std::pair<QByteArray, Scenario>> rows;
    const auto add = [&rows](const QByteArray &name, Step prepare, Step change, QList<QByteArray> contents,
                             Step check = {}, const char *staleEtags = nullptr) {
        Scenario s{std::move(prepare), std::move(change)};
        s.contents = std::move(contents);
        // Where another device took part, its tree agrees with the server's too.
        s.check = [check](EngineHarness &h) {
            if (check)
                check(h);
            for (QObject *child : h.engine().children()) {
                if (auto *other = dynamic_cast<OtherClient *>(child))
                    verifyOtherClient(h, *other);
            }
        };
        s.staleEtags = staleEtags;
        rows.append({name, std::move(s)});
    };
    const auto serverName = [](EngineHarness &h, const QString &path) {
        SyncJournalFileRecord record;
        [&] { QVERIFY(h.journal().getFileRecord(path, &record) && record.isValid()); }();
        return QString::fromUtf8(record._e2eMangledName);
    };

    // Encryption set up, and "enc" a synced, empty, plain folder.
    const Step plainFolderEnc = both(dirs({"plain"}), [](EngineHarness &h) {
        enableEncryption(h);
        h.addSyncedDir("enc");
    });

    add(
            "encrypt an empty folder", plainFolderEnc, [](EngineHarness &h) { encryptFolder(h, "enc"); }, {},
            [](EngineHarness &h) {
                SyncJournalFileRecord record;
                QVERIFY(h.journal().getFileRecord(QStringLiteral("enc"), &record));
                QVERIFY(record.isE2eEncrypted());
                QVERIFY(!E2eeFolders(h.server().model).metadata("enc").isEmpty());
                QVERIFY(!h.remote().find("plain")->encrypted);
            });
    add(
            "encrypted folder: new file local", encryptedFolder(),
            [](EngineHarness &h) { h.writeLocal("enc/quarterly-report.txt", "the figures", 1700000100); },
            {"the figures"},
            [serverName](EngineHarness &h) {
                const QString name = serverName(h, "enc/quarterly-report.txt");
                QVERIFY2(name.startsWith("enc/") && h.remote().contains(name), qPrintable(name));
                QVERIFY(!h.remote().contains("enc/quarterly-report.txt"));
            },
            changedOnServer);
    // A lock another client let go plainly without a write left the server counting one past
    // the folder's document: the lock the document's counter gives is refused, once.
    add(
            "encrypted folder: new file where the server counts past the document", encryptedFolder(),
            [](EngineHarness &h) {
                ++h.remote().find("enc")->e2ee.counter;
                h.writeLocal("enc/after-the-release.txt", "written after", 1700000100);
            },
            {"written after"}, {}, changedOnServer);
    add(
            "encrypted folder: new folder with a file local", encryptedFolder(),
            [](EngineHarness &h) { h.writeLocal("enc/holiday-plans/itinerary.txt", "the route", 1700000100); },
            {"the route"}, [](EngineHarness &h) { QCOMPARE(h.remote().children("enc").size(), 1); }, changedOnServer);
    add("encrypted folder: new file from the other device", encryptedFolder({"nested-folder"}),
        [](EngineHarness &h) {
            OtherClient &other = otherDevice(h);
            other.writeLocal("enc/from-elsewhere.txt", "written elsewhere", 1700000100);
            other.writeLocal("enc/nested-folder/deeper-file.txt", "deeper elsewhere", 1700000110);
            QVERIFY(other.sync());
        },
        {"written elsewhere", "deeper elsewhere"});
    add(
            "encrypted folder: file changed local", encryptedFolder({}, {"budget-sheet.txt"}),
            [](EngineHarness &h) { h.writeLocal("enc/budget-sheet.txt", "the new budget", 1700000200); },
            {"the new budget"}, {}, changedOnServer);
    // New and changed files of one folder go up together, under one lock and one metadata write.
    add(
            "encrypted folder: several files new and changed local",
            encryptedFolder({}, {"budget-sheet.txt", "meeting-minutes.txt"}),
            [](EngineHarness &h) {
                h.writeLocal("enc/budget-sheet.txt", "the new budget", 1700000200);
                h.writeLocal("enc/meeting-minutes.txt", "the new minutes", 1700000210);
                h.writeLocal("enc/agenda.txt", "the agenda", 1700000220);
                h.writeLocal("enc/guest-list.txt", "the guests", 1700000230);
            },
            {"the new budget", "the new minutes", "the agenda", "the guests"},
            [](EngineHarness &h) {
                QCOMPARE(h.server().log.count("POST", QStringLiteral("/lock/")), 1);
                QCOMPARE(h.server().log.count("PUT", QStringLiteral("/meta-data/")), 1);
            },
            changedOnServer);
    add("encrypted folder: file changed on the other device", encryptedFolder({}, {"budget-sheet.txt"}),
        [](EngineHarness &h) {
            OtherClient &other = otherDevice(h);
            other.writeLocal("enc/budget-sheet.txt", "their budget", 1700000200);
            QVERIFY(other.sync());
        },
        {"their budget"});
    add(
            "encrypted folder: file renamed local", encryptedFolder({}, {"draft-letter.txt"}),
            [](EngineHarness &h) { renameLocal(h, "enc/draft-letter.txt", "enc/final-letter.txt"); },
            {"content of enc/draft-letter.txt"}, {}, changedOnServer);
    add(
            "encrypted folder: folder renamed local",
            encryptedFolder({"old-projects"}, {"old-projects/inside-file.txt"}),
            [](EngineHarness &h) { renameLocal(h, "enc/old-projects", "enc/new-projects"); },
            {"content of enc/old-projects/inside-file.txt"}, {}, changedOnServer);
    add(
            "encrypted folder: file renamed on the other device", encryptedFolder({}, {"draft-letter.txt"}),
            [](EngineHarness &h) {
                OtherClient &other = otherDevice(h);
                QVERIFY(other.renameLocal("enc/draft-letter.txt", "enc/final-letter.txt"));
                QVERIFY(other.sync());
            },
            {"content of enc/draft-letter.txt"},
            [](EngineHarness &h) { QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/draft-letter.txt")); });
    add(
            "encrypted folder: file moved in local", both(encryptedFolder(), files({"plain-notes.txt"})),
            [](EngineHarness &h) { renameLocal(h, "plain-notes.txt", "enc/plain-notes.txt"); },
            {"content of plain-notes.txt"}, [](EngineHarness &h) { QVERIFY(!h.remote().contains("plain-notes.txt")); },
            changedOnServer);
    add(
            "encrypted folder: file moved out local", encryptedFolder({}, {"secret-notes.txt"}),
            [](EngineHarness &h) { renameLocal(h, "enc/secret-notes.txt", "secret-notes.txt"); },
            {"content of enc/secret-notes.txt"},
            [](EngineHarness &h) {
                QCOMPARE(h.remote().find("secret-notes.txt")->content, QByteArray("content of enc/secret-notes.txt"));
                QCOMPARE(h.remote().children("enc"), QStringList());
            },
            changedOnServer);
    add(
            "encrypted folder: folder moved in local",
            both(encryptedFolder(), both(dirs({"plain-folder"}), files({"plain-folder/plain-file.txt"}))),
            [](EngineHarness &h) { renameLocal(h, "plain-folder", "enc/plain-folder"); },
            {"content of plain-folder/plain-file.txt"}, {}, changedOnServer);
    add("encrypted folder: file moved out on the other device", encryptedFolder({}, {"secret-notes.txt"}),
        [](EngineHarness &h) {
            OtherClient &other = otherDevice(h);
            QVERIFY(other.renameLocal("enc/secret-notes.txt", "secret-notes.txt"));
            QVERIFY(other.sync());
        },
        {"content of enc/secret-notes.txt"});
    add(
            "encrypted folder: file deleted local", encryptedFolder({}, {"obsolete-file.txt", "kept-file.txt"}),
            [](EngineHarness &h) { h.removeLocal("enc/obsolete-file.txt"); }, {"content of enc/kept-file.txt"},
            [](EngineHarness &h) { QCOMPARE(h.remote().children("enc").size(), 1); }, changedOnServer);
    add(
            "encrypted folder: folder deleted local",
            encryptedFolder({"obsolete-folder"}, {"obsolete-folder/inside-file.txt", "kept-file.txt"}),
            [](EngineHarness &h) { h.removeLocal("enc/obsolete-folder"); }, {"content of enc/kept-file.txt"},
            [](EngineHarness &h) { QCOMPARE(h.remote().children("enc").size(), 1); }, changedOnServer);
    add(
            "encrypted folder: file deleted on the other device",
            encryptedFolder({}, {"obsolete-file.txt", "kept-file.txt"}),
            [](EngineHarness &h) {
                OtherClient &other = otherDevice(h);
                QVERIFY(other.removeLocal("enc/obsolete-file.txt"));
                QVERIFY(other.sync());
            },
            {"content of enc/kept-file.txt"},
            [](EngineHarness &h) { QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/obsolete-file.txt")); });
    add(
            "encrypted folder: conflict with the other device", encryptedFolder({}, {"shared-agenda.txt"}),
            [](EngineHarness &h) {
                OtherClient &other = otherDevice(h);
                other.writeLocal("enc/shared-agenda.txt", "their agenda", 1700000400);
                QVERIFY(other.sync());
                h.writeLocal("enc/shared-agenda.txt", "my agenda", 1700000300);
            },
            {"my agenda", "their agenda"},
            [](EngineHarness &h) {
                QStringList copies;
                SyncOracle::localTree(h.localRoot(), &copies);
                QCOMPARE(copies.size(), 1);
                QVERIFY(copies.first().startsWith("enc/"));
            });

    add("encrypted folder: shared with another user, new files from them", encryptedFolder({"nested-folder"}),
        [](EngineHarness &h) {
            OtherClient &bob = sharedWithBob(h);
            QVERIFY(QFileInfo(bob.localRoot() + "enc/nested-folder").isDir());
            bob.writeLocal("enc/from-bob.txt", "written by bob", 1700000100);
            bob.writeLocal("enc/nested-folder/bobs-notes.txt", "bob's notes", 1700000110);
            QVERIFY(bob.sync());
        },
        {"written by bob", "bob's notes"});
    add(
            "encrypted folder: shared with another user, both change files", encryptedFolder({}, {"shared-plan.txt"}),
            [](EngineHarness &h) {
                OtherClient &bob = sharedWithBob(h);
                QCOMPARE(bob.readLocal("enc/shared-plan.txt"), QByteArray("content of enc/shared-plan.txt"));
                bob.writeLocal("enc/shared-plan.txt", "the plan as bob sees it", 1700000200);
                QVERIFY(bob.sync());
                h.writeLocal("enc/alices-reply.txt", "alice answers", 1700000300);
            },
            {"the plan as bob sees it", "alice answers"},
            [](EngineHarness &h) {
                OtherClient &bob = OtherClient::of(h, QStringLiteral("bob"));
                QVERIFY(bob.sync());
                QCOMPARE(bob.readLocal("enc/alices-reply.txt"), QByteArray("alice answers"));
            },
            changedOnServer);

    const auto dropFile = [](EngineHarness &h, const QByteArray &padding) {
        const FileDrop drop = makeFileDrop(h, "enc", "dropped-by-guest.txt", "dropped content", padding);
        QVERIFY(!drop.entry.isEmpty());
        QVERIFY(E2eeFolders(h.server().model).addFileDrop("enc", drop.serverName, drop.entry));
    };
    add(
            "encrypted folder: a dropped file is merged and downloaded", encryptedFolder({}, {"kept-file.txt"}),
            [dropFile](EngineHarness &h) { dropFile(h, {}); }, {"dropped content", "content of enc/kept-file.txt"},
            [](EngineHarness &h) {
                // The run merges the drop and asks for the run that lists the folder with it.
                QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/dropped-by-guest.txt"));
                QCOMPARE(h.engine().anotherSyncNeeded(), FollowUpNow);
                QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                QCOMPARE(readLocal(h, "enc/dropped-by-guest.txt"), QByteArray("dropped content"));
                const QJsonObject stored
                        = QJsonDocument::fromJson(E2eeFolders(h.server().model).metadata("enc")).object();
                QVERIFY2(stored.value("filedrop").toObject().isEmpty(),
                         QJsonDocument(stored.value("filedrop").toObject()).toJson().constData());
            });
    // Drops lie outside the signature: anyone with the users' public keys can make one, and a
    // few kilobytes can inflate to gigabytes. Past the cap of a metadata reply it is not merged
    // but set aside, which the run says.
    {
        Scenario s{encryptedFolder({}, {"kept-file.txt"}),
                   [dropFile](EngineHarness &h) { dropFile(h, QByteArray(EncryptionHelper::maxUnGzippedSize, ' ')); }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QCOMPARE(runFailures(h),
                     QStringList{"enc: " + UpdateE2eeFolderMetadataJob::setAsideMessage(QStringLiteral("enc"), 1)});
            QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/dropped-by-guest.txt"));
            QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("content of enc/kept-file.txt"));
            const QJsonObject stored = QJsonDocument::fromJson(E2eeFolders(h.server().model).metadata("enc")).object();
            QCOMPARE(stored.value("filedrop").toObject().size(), 1);
        };
        rows.append({"encrypted folder: a dropped file that inflates past the cap is not merged", s});
    }

    // A server that changes what the user's clients wrote: the folder is refused, nothing of the
    // changed document is decrypted, nothing is deleted or written anywhere, and the run says
    // why when said is given. Once the server serves the genuine document again (without the
    // blobs it added, named in the property "forged paths"), the next run syncs. Each document
    // would be taken but for the one check its row names: a forged one names a file of the
    // server's making "planted-file.txt" and leaves out "kept-file.txt".
    const auto tampered = [&rows](const QByteArray &name, std::function<void(EngineHarness &)> tamper,
                                  const QString &said = {}) {
        Scenario s{both(encryptedFolder({}, {"kept-file.txt"}),
                        [](EngineHarness &h) {
                            h.engine().setProperty("first signature", E2eeFolders(h.server().model).signature("enc"));
                            // A genuine second document: the other device adds a file.
                            OtherClient &other = otherDevice(h);
                            other.writeLocal("enc/planted-file.txt", "planted content", 1700000500);
                            QVERIFY(other.sync());
                        }),
                   [tamper](EngineHarness &h) {
                       keepGenuineDocument(h);
                       tamper(h);
                       h.engine().setProperty("children after tamper", int(h.remote().children("enc").size()));
                   }};
        s.succeeds = false;
        s.converges = false;
        s.contents = {"content of enc/kept-file.txt", "planted content"};
        s.check = [said](EngineHarness &h) {
            QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/planted-file.txt"));
            QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("content of enc/kept-file.txt"));
            QCOMPARE(int(h.remote().children("enc").size()), h.engine().property("children after tamper").toInt());
            for (const auto &entry : h.server().log.entries()) {
                QVERIFY2(entry.verb == "PROPFIND" || entry.verb == "GET",
                         qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
                QVERIFY2(!(entry.verb == "GET" && entry.path.startsWith(davPath(h, "enc/"))), qPrintable(entry.path));
            }
            if (!said.isEmpty())
                QVERIFY2(describe(runFailures(h)).contains(said), qPrintable(describe(runFailures(h))));
            for (const QString &path : h.engine().property("forged paths").toStringList())
                h.remote().remove(path);
            serveGenuineDocumentAgain(h, {"content of enc/kept-file.txt", "planted content"});
        };
        rows.append({name, s});
    };
    // "planted-file.txt" with content of the server's choosing: a blob under a new encrypted
    // name and its plain entry (a version-2 file object, or a legacy one's inner object with
    // the IV and tag beside it), encrypted with a content key of the server's own.
    struct ForgedFile
    {
        QString encryptedName;
        QJsonObject entry;
        QByteArray nonce;
        QByteArray tag;
    };
    const auto forgeFile = [](EngineHarness &h) {
        ForgedFile forged;
        const QByteArray fileKey = EncryptionHelper::generateRandom(16);
        forged.nonce = EncryptionHelper::generateRandom(16);
        QByteArray blob;
        [&] {
            QVERIFY(EncryptionHelper::dataEncryption(fileKey, forged.nonce, "the server's bytes", blob, forged.tag));
        }();
        forged.encryptedName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        h.remote().insertFile("enc/" + forged.encryptedName, blob, 1700000700);
        h.engine().setProperty("forged paths",
                               h.engine().property("forged paths").toStringList() << "enc/" + forged.encryptedName);
        forged.entry = {{"key", QString::fromLatin1(fileKey.toBase64())},
                        {"filename", "planted-file.txt"},
                        {"mimetype", "text/plain"}};
        return forged;
    };
    // A version-2 top-level document of the server's making: a metadata key of its own, encrypted
    // for the user's genuine certificate (public, like every user's), the forged file, and the
    // signer's entry beside the user's; signed with the signer's key.
    const auto forgeVersion2 = [forgeFile](EngineHarness &h, const QString &signerId, const QByteArray &signerPem,
                                           const QByteArray &signerKeyPem) {
        auto &e2e = *h.account()->e2e();
        const QByteArray key = EncryptionHelper::generateRandom(16);
        ForgedFile forged = forgeFile(h);
        forged.entry.insert("nonce", QString::fromLatin1(forged.nonce.toBase64()));
        forged.entry.insert("authenticationTag", QString::fromLatin1(forged.tag.toBase64()));
        const QJsonObject encryptedPart{
                {"counter", 100},
                {"files", QJsonObject{{forged.encryptedName, forged.entry}}},
                {"folders", QJsonObject()},
                {"keyChecksums",
                 QJsonArray{QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())}}};
        const QByteArray nonce = EncryptionHelper::generateRandom(16);
        QByteArray tag;
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(
                key, QJsonDocument(encryptedPart).toJson(QJsonDocument::Compact), nonce, tag);
        const auto userKey = EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(),
                                                                       RSA_PKCS1_OAEP_PADDING, e2e, key);
        QVERIFY(!cipherText.isEmpty() && userKey);
        const QJsonObject document{
                {"metadata",
                 QJsonObject{{"ciphertext", QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
                             {"nonce", QString::fromLatin1(nonce.toBase64())},
                             {"authenticationTag", QString::fromLatin1(tag.toBase64())}}},
                {"users",
                 QJsonArray{QJsonObject{{"userId", "alice"},
                                        {"certificate", QString::fromUtf8(e2e.getCertificate().toPem())},
                                        {"encryptedMetadataKey", QString::fromLatin1(*userKey)}},
                            QJsonObject{{"userId", signerId},
                                        {"certificate", QString::fromUtf8(signerPem)},
                                        {"encryptedMetadataKey", QString::fromLatin1(*userKey)}}}},
                {"version", "2.0"}};
        ClientSideEncryption signer;
        signer.setPrivateKey(signerKeyPem);
        signer.setCertificate(QSslCertificate(signerPem));
        const QByteArray signature = signer.generateSignatureCryptographicMessageSyntax(
                FolderMetadata::prepareMetadataForSignature(QJsonDocument(document)).toBase64());
        QVERIFY(!signature.isEmpty());
        // As a writer sends it: base64, in the header.
        QVERIFY(E2eeFolders(h.server().model)
                        .setMetadata("enc", QJsonDocument(document).toJson(), signature.toBase64()));
    };
    tampered("encrypted folder: the server swaps the signature for an older one", [](EngineHarness &h) {
        E2eeFolders folders(h.server().model);
        const QByteArray planted = folders.metadata("enc");
        // The signature the folder had before the other device's change.
        QVERIFY(folders.setMetadata("enc", planted, h.engine().property("first signature").toByteArray()));
    });
    tampered("encrypted folder: the server swaps the metadata key and content for another folder's, under this "
             "folder's signature",
             [](EngineHarness &h) {
                 h.addSyncedDir("other-enc");
                 encryptFolder(h, "other-enc");
                 E2eeFolders folders(h.server().model);
                 const QJsonObject other = QJsonDocument::fromJson(folders.metadata("other-enc")).object();
                 QJsonObject swapped = QJsonDocument::fromJson(folders.metadata("enc")).object();
                 // The user's copy of the other folder's key, and what that key encrypted: that
                 // folder is empty.
                 swapped.insert("users", other.value("users"));
                 swapped.insert("metadata", other.value("metadata"));
                 QVERIFY(folders.setMetadata("enc", QJsonDocument(swapped).toJson(), folders.signature("enc")));
                 // The decoy folder is no part of the row.
                 h.remote().remove("other-enc");
                 QVERIFY(QDir(h.localRoot() + "other-enc").removeRecursively());
                 QVERIFY(h.journal().deleteFileRecord("other-enc", true));
             });
    tampered("encrypted folder: the server signs with a certificate of its own making",
             [forgeVersion2](EngineHarness &h) {
                 const ParvellTest::TestCertificate made = ParvellTest::makeCertificate({});
                 forgeVersion2(h, "mallory", made.certificatePem, made.privateKeyPem);
             });
    tampered("encrypted folder: the server signs with a certificate it signed for the user, listed as another's",
             [forgeVersion2](EngineHarness &h) {
                 QByteArray privateKeyPem;
                 const QByteArray request = ParvellTest::certificateRequest("alice", &privateKeyPem);
                 QString error;
                 QByteArray certificatePem;
                 {
                     QMutexLocker lock(&h.server().model.mutex());
                     certificatePem = h.server().model.e2eeAuthority.sign(request, "alice", &error);
                 }
                 QVERIFY2(!certificatePem.isEmpty(), qPrintable(error));
                 forgeVersion2(h, "mallory", certificatePem, privateKeyPem);
             });
    // A document of the first format, which has neither signature nor checksum, for a folder the
    // journal knows with version 2: a key of the server's own, encrypted for the user's public
    // key, opens it.
    tampered(
            "encrypted folder: the server serves a legacy document it wrote in place of a version 2 one",
            [forgeFile](EngineHarness &h) {
                auto &e2e = *h.account()->e2e();
                const QByteArray key = EncryptionHelper::generateRandom(16);
                const ForgedFile forged = forgeFile(h);
                const auto metadataKey = EncryptionHelper::encryptStringAsymmetric(
                        e2e.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING, e2e, key.toBase64().toBase64());
                const QByteArray encrypted = EncryptionHelper::encryptStringSymmetric(
                        key, QJsonDocument(forged.entry).toJson(QJsonDocument::Compact));
                QVERIFY(metadataKey && !encrypted.isEmpty());
                const QJsonObject file{{"encrypted", QString::fromLatin1(encrypted)},
                                       {"initializationVector", QString::fromLatin1(forged.nonce.toBase64())},
                                       {"authenticationTag", QString::fromLatin1(forged.tag.toBase64())}};
                const QJsonObject document{
                        {"metadata", QJsonObject{{"metadataKey", QString::fromLatin1(*metadataKey)}, {"version", 1}}},
                        {"files", QJsonObject{{forged.encryptedName, file}}}};
                QVERIFY(E2eeFolders(h.server().model).setMetadata("enc", QJsonDocument(document).toJson()));
            },
            QStringLiteral("older version"));

    // Uploads into an encrypted folder by each way of sending: the encrypted form of the file is
    // made as it is sent, a chunk at a time where the file is chunked.
    enum class Sending { SinglePut, ChunkingV1, ChunkingV2 };
    const auto sendBy = [](EngineHarness &h, Sending sending) {
        QVariantMap capabilities = h.server().model.capabilities.toVariantMap();
        if (sending == Sending::ChunkingV1) {
            QVariantMap dav = capabilities.value("dav").toMap();
            dav.remove("chunking");
            capabilities.insert("dav", dav);
        }
        h.account()->setCapabilities(capabilities);
        SyncOptions options = h.engine().syncOptions();
        options._initialChunkSize = sending == Sending::SinglePut ? 10 * 1000 * 1000 : 300 * 1000;
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        h.engine().setSyncOptions(options);
    };
    // The requests that carried content of the file, and how many there must be at least.
    const auto contentPuts = [](EngineHarness &h, Sending sending) {
        const auto puts = h.server().log.find("PUT");
        return std::count_if(puts.cbegin(), puts.cend(), [&h, sending](const auto &entry) {
            switch (sending) {
            case Sending::SinglePut:
                return entry.path.startsWith(davPath(h, "enc/"));
            case Sending::ChunkingV1:
                return entry.path.startsWith(davPath(h, "enc/")) && entry.path.contains("-chunking-");
            case Sending::ChunkingV2:
                return entry.path.startsWith("/remote.php/dav/uploads/");
            }
            return false;
        });
    };
    const std::pair<const char *, Sending> sendings[] = {{"single PUT", Sending::SinglePut},
                                                         {"chunking v1", Sending::ChunkingV1},
                                                         {"chunking v2", Sending::ChunkingV2}};
    // Plain variables, not a structured binding: lambdas capture them (clang 14 cannot).
    for (const auto &[how, sendingBinding] : sendings) {
        const Sending sending = sendingBinding;
        // A new file, and a synced one grown, each in three chunks but for the single PUT; the
        // other device reads both back.
        static const QByteArray created = QByteArray("created in chunks ").repeated(900 * 1000 / 18);
        static const QByteArray grown = QByteArray("grown past a chunk ").repeated(700 * 1000 / 19);
        add(
                QByteArray("encrypted folder: large files uploaded, ") + how, encryptedFolder({}, {"grown.bin"}),
                [sendBy, sending](EngineHarness &h) {
                    sendBy(h, sending);
                    h.server().log.clear();
                    h.writeLocal("enc/created.bin", created, 1700000100);
                    h.writeLocal("enc/grown.bin", grown, 1700000200);
                },
                {created, grown},
                [contentPuts, sending](EngineHarness &h) {
                    QVERIFY(contentPuts(h, sending) >= (sending == Sending::SinglePut ? 2 : 6));
                    OtherClient &other = otherDevice(h);
                    QVERIFY(other.readLocal("enc/created.bin") == created);
                    QVERIFY(other.readLocal("enc/grown.bin") == grown);
                },
                changedOnServer);
    }
    // A synced file rewritten in place while its encrypted form is sent, on a server that keeps
    // whatever arrives: the upload ends soft, the server, its metadata and the journal keep what
    // they had, and the next run sends the final content. Rewritten keeping its size and time
    // only the content tells the change.
    for (const bool newMtime : {true, false}) {
        for (const auto &[how, sendingBinding] : sendings) {
            const Sending sending = sendingBinding;
            // The encrypted form fills the chunks to the last, so that the rewrite comes while the
            // last request's body still carries content.
            const qint64 size = (sending == Sending::SinglePut ? 600 * 1000 : 900 * 1000) - 16;
            const QByteArray synced = QByteArray("synced ").repeated(size / 7 + 1).left(size);
            const QByteArray edited = QByteArray("EDITED ").repeated(size / 7 + 1).left(size);
            const QByteArray rewritten = QByteArray("rewritten ").repeated(size / 10 + 1).left(size);
            constexpr qint64 editedMtime = 1700000900;
            struct Run
            {
                QList<SyncFileItemPtr> items;
                SyncJournalFileRecord before;
                QByteArray metadata;
            };
            auto run = std::make_shared<Run>();
            Scenario s{both(encryptedFolder(),
                            [synced](EngineHarness &h) {
                                h.writeLocal("enc/f.bin", synced, 1700000800);
                                QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                            }),
                       [=](EngineHarness &h) {
                           sendBy(h, sending);
                           QVERIFY(h.journal().getFileRecord(QStringLiteral("enc/f.bin"), &run->before));
                           run->metadata = E2eeFolders(h.server().model).metadata("enc");
                           h.writeLocal("enc/f.bin", edited, editedMtime);
                           h.server().model.verifyChecksums = false;
                           QObject::connect(&h.engine(), &SyncEngine::itemCompleted, &h.engine(),
                                            [run](const SyncFileItemPtr &item) { run->items.append(item); });
                           // The request of the last of three chunks, or the only one.
                           const auto isLast = [sending, folder = davPath(h, "enc/")](const QString &path) {
                               switch (sending) {
                               case Sending::SinglePut:
                                   return path.startsWith(folder);
                               case Sending::ChunkingV1:
                                   return path.startsWith(folder) && path.endsWith("-3-2");
                               case Sending::ChunkingV2:
                                   return path.endsWith("/00003");
                               }
                               return false;
                           };
                           rewriteDuringPut(h, h.localRoot() + "enc/f.bin", rewritten,
                                            newMtime ? editedMtime + 100 : editedMtime, isLast);
                       }};
            s.succeeds = false;
            s.converges = false;
            s.contents = {rewritten};
            s.check = [=](EngineHarness &h) {
                h.server().model.bodyPieceArrived = nullptr;
                const auto item = std::find_if(run->items.cbegin(), run->items.cend(),
                                               [](const SyncFileItemPtr &item) { return item->_file == "enc/f.bin"; });
                QVERIFY(item != run->items.cend());
                QCOMPARE((*item)->_status, SyncFileItem::SoftError);
                QCOMPARE((*item)->_errorString,
                         QStringLiteral("Local file changed during syncing. It will be resumed."));
                QStringList problems;
                const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
                QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
                QVERIFY(clear.find("enc/f.bin") && clear.find("enc/f.bin")->content == synced);
                QCOMPARE(E2eeFolders(h.server().model).metadata("enc"), run->metadata);
                QVERIFY(!E2eeFolders(h.server().model).state("enc")->isLocked());
                verifyJournalKept(h, QStringLiteral("enc/f.bin"), run->before);

                QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors)));
                verifyConverged(h, {rewritten}, nullptr, StaleEtags::Unchecked);
                OtherClient &other = otherDevice(h);
                QVERIFY(other.readLocal("enc/f.bin") == rewritten);
            };
            rows.append({QByteArray("encrypted folder: file rewritten during its upload ")
                                 + (newMtime ? "with a new time, " : "keeping size and time, ") + how,
                         s});
        }
    }

    // A document the user's keys did sign, but not for this folder now: the folder's own older
    // one, or another encrypted folder's. After a run that wrote a later document (with
    // "later-file.txt"), the server serves it; the folder fails, nothing in it is deleted or
    // written anywhere, and a change outside it goes up. Once the server serves the genuine
    // document again, the next run syncs. A later document that this client only read, written
    // by another device, does not count: the server may still roll it back with its writer's
    // lock (the row of the writer that never unlocks).
    const auto misplaced = [&rows](const QByteArray &name, std::function<void(EngineHarness &)> serve) {
        Scenario s{both(both(encryptedFolder({}, {"kept-file.txt"}), files({"plain-notes.txt"})),
                        [](EngineHarness &h) {
                            E2eeFolders folders(h.server().model);
                            h.engine().setProperty("older metadata", folders.metadata("enc"));
                            h.engine().setProperty("older signature", folders.signature("enc"));
                            h.writeLocal("enc/later-file.txt", "later content", 1700000500);
                            QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                        }),
                   [serve](EngineHarness &h) {
                       keepGenuineDocument(h);
                       serve(h);
                       // As a change to what it serves, so that the client reads it.
                       h.remote().touch("enc");
                       h.engine().setProperty("children served", int(h.remote().children("enc").size()));
                       h.writeLocal("plain-notes.txt", "edited outside", 1700000600);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.contents = {"content of enc/kept-file.txt", "later content", "edited outside"};
        s.check = [](EngineHarness &h) {
            QCOMPARE(readLocal(h, "enc/later-file.txt"), QByteArray("later content"));
            QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("content of enc/kept-file.txt"));
            QCOMPARE(int(h.remote().children("enc").size()), h.engine().property("children served").toInt());
            QCOMPARE(h.remote().find("plain-notes.txt")->content, QByteArray("edited outside"));
            for (const auto &entry : h.server().log.entries()) {
                QVERIFY2(entry.verb == "PROPFIND" || entry.verb == "GET"
                                 || (entry.verb == "PUT" && entry.path == davPath(h, "plain-notes.txt")),
                         qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
            }
            const QStringList failures = runFailures(h);
            QVERIFY2(failures.size() == 1 && failures.first().startsWith("enc: ")
                             && failures.first().contains("encrypted folder"),
                     qPrintable(describe(failures)));
            serveGenuineDocumentAgain(h, {"content of enc/kept-file.txt", "later content", "edited outside"});
        };
        rows.append({name, s});
    };
    misplaced("encrypted folder: the server serves the folder's older document with its signature",
              [](EngineHarness &h) {
                  QVERIFY(E2eeFolders(h.server().model)
                                  .setMetadata("enc", h.engine().property("older metadata").toByteArray(),
                                               h.engine().property("older signature").toByteArray()));
              });
    // Counting further than this folder's, so that only its keys tell it apart.
    misplaced("encrypted folder: the server serves another encrypted folder's document with its signature",
              [](EngineHarness &h) {
                  h.addSyncedDir("other-enc");
                  encryptFolder(h, "other-enc");
                  for (int i = 0; h.remote().find("other-enc")->e2ee.counter <= h.remote().find("enc")->e2ee.counter;
                       ++i) {
                      QVERIFY(i < 10);
                      h.writeLocal(QStringLiteral("other-enc/file-%1.txt").arg(i), "elsewhere", 1700000600);
                      QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                  }
                  E2eeFolders folders(h.server().model);
                  QVERIFY(folders.setMetadata("enc", folders.metadata("other-enc"), folders.signature("other-enc")));
                  // The other folder is no part of the row.
                  h.remote().remove("other-enc");
                  QVERIFY(QDir(h.localRoot() + "other-enc").removeRecursively());
                  QVERIFY(h.journal().deleteFileRecord("other-enc", true));
              });

    // Another device of the user writes a file and the folder's document under its lock, and is
    // gone before its unlock; this device syncs meanwhile, reads that document and downloads the
    // file. The server ends the lock at its lifetime with rollback: the document it serves then
    // is older than the one read, and the file it lacks is no deletion: its content is still
    // listed, so it stays here and this device's next edit, in the folder and outside it, names
    // it again, and nothing is left on the server without a name. In the top-level folder and in
    // a nested one.
    // The folder's path on the server, where a nested folder has its encrypted name.
    const auto serverFolder = [serverName](EngineHarness &h, const QString &folder) {
        return folder == QLatin1String("enc") ? folder : serverName(h, folder);
    };
    for (const QString &folder : {QStringLiteral("enc"), QStringLiteral("enc/nested-folder")}) {
        add(
                QByteArray("encrypted folder: a writer that never unlocks, then edits here in the folder and outside, ")
                        + (folder == QLatin1String("enc") ? "top-level folder" : "nested folder"),
                both(encryptedFolder({"nested-folder"}, {"kept-file.txt", "nested-folder/nested-file.txt"}),
                     files({"plain-notes.txt"})),
                [folder, serverFolder](EngineHarness &h) {
                    const QString onServer = serverFolder(h, folder);
                    OtherClient &other = otherDevice(h);
                    const int unlock = h.server().faults.addStatus(
                            "DELETE", E2eeFolders(h.server().model).faultPath("lock", onServer), 503);
                    other.writeLocal(folder + "/unfinished.txt", "never committed", 1700000500);
                    QVERIFY(!other.sync());
                    h.server().faults.remove(unlock);
                    QVERIFY(E2eeFolders(h.server().model).state(onServer)->isLocked());
                    delete &other;
                    QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                    QCOMPARE(readLocal(h, folder + "/unfinished.txt"), QByteArray("never committed"));
                    h.server().model.advanceClock(h.server().model.e2eeLockLifetimeSecs + 1);
                    QVERIFY(!E2eeFolders(h.server().model).state(onServer)->isLocked());
                    QStringList unnamed;
                    SyncOracle::clearTree(h.account(), h.remote(), &unnamed);
                    QCOMPARE(unnamed.size(), 1);
                    h.writeLocal(folder + "/after-the-rollback.txt", "written after the rollback", 1700000600);
                    h.writeLocal("plain-notes.txt", "edited outside", 1700000610);
                },
                {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt", "never committed",
                 "written after the rollback", "edited outside", "a later edit"},
                [folder](EngineHarness &h) {
                    QStringList problems;
                    const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
                    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
                    for (const auto &[path, content] :
                         {std::pair<QString, QByteArray>{folder + "/unfinished.txt", "never committed"},
                          std::pair<QString, QByteArray>{folder + "/after-the-rollback.txt",
                                                         "written after the rollback"}}) {
                        QVERIFY2(clear.find(path), qPrintable(path));
                        QCOMPARE(clear.find(path)->content, content);
                    }
                    QCOMPARE(h.remote().find("plain-notes.txt")->content, QByteArray("edited outside"));
                    // A later edit keeps it named.
                    h.writeLocal(folder + "/later-edit.txt", "a later edit", 1700000700);
                    QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                    problems.clear();
                    SyncOracle::clearTree(h.account(), h.remote(), &problems);
                    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
                    // A device that comes anew reads what this one kept.
                    QCOMPARE(otherDevice(h).readLocal(folder + "/unfinished.txt"), QByteArray("never committed"));
                },
                changedOnServer);
    }

    // The folder's document and signature as they are when the row starts, to be served again
    // later.
    const auto withOlderDocumentKept = [serverFolder](const QString &folder) {
        return both(encryptedFolder({"nested-folder"}, {"kept-file.txt", "nested-folder/nested-file.txt"}),
                    [folder, serverFolder](EngineHarness &h) {
                        E2eeFolders folders(h.server().model);
                        h.engine().setProperty("older metadata", folders.metadata(serverFolder(h, folder)));
                        h.engine().setProperty("older signature", folders.signature(serverFolder(h, folder)));
                    });
    };
    // Another device writes a file into the folder. The server gives this device's discovery
    // the current document, and once this device holds the lock for a file of its own an older
    // genuine one, with its signature (a replay, or a server restored from a backup). The older
    // one counts as no deletion: the commit names the other device's file too and none of its
    // content is removed, so that nothing is lost here, on the server or on the other device.
    // In the top-level folder and in a nested one.
    for (const QString &folder : {QStringLiteral("enc"), QStringLiteral("enc/nested-folder")}) {
        add(
                QByteArray("encrypted folder: the server serves an older document under the lock, ")
                        + (folder == QLatin1String("enc") ? "top-level folder" : "nested folder"),
                withOlderDocumentKept(folder),
                [folder, serverFolder](EngineHarness &h) {
                    const QString onServer = serverFolder(h, folder);
                    OtherClient &other = otherDevice(h);
                    other.writeLocal(folder + "/from-elsewhere.txt", "written elsewhere", 1700000500);
                    QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                    olderDocumentServed = false;
                    Fault replay;
                    replay.verb = "GET";
                    replay.path = E2eeFolders(h.server().model).faultPath("meta-data", onServer);
                    replay.onHit = [&h, onServer, older = h.engine().property("older metadata").toByteArray(),
                                    signature = h.engine().property("older signature").toByteArray()](
                                           const TestServer::ServerRequest &) {
                        E2eeFolders folders(h.server().model);
                        if (!olderDocumentServed && folders.state(onServer)->isLocked())
                            olderDocumentServed = folders.setMetadata(onServer, older, signature);
                    };
                    h.server().faults.add(replay);
                    h.writeLocal(folder + "/written-here.txt", "written here", 1700000600);
                },
                {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt", "written elsewhere",
                 "written here"},
                [folder](EngineHarness &h) {
                    QVERIFY(olderDocumentServed);
                    h.server().faults.clear();
                    QStringList problems;
                    const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
                    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
                    QVERIFY(clear.find(folder + "/from-elsewhere.txt"));
                    QVERIFY(clear.find(folder + "/written-here.txt"));
                    OtherClient &other = OtherClient::of(h);
                    QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                    QCOMPARE(other.readLocal(folder + "/from-elsewhere.txt"), QByteArray("written elsewhere"));
                    QCOMPARE(other.readLocal(folder + "/written-here.txt"), QByteArray("written here"));
                },
                changedOnServer);
    }

    // Another device writes a file into the folder, and this device downloads it. In a later
    // run the server gives this device's discovery the current document, and from then on an
    // older genuine one, to the reads before the lock and under it (a server restored from a
    // backup, or one that replays). An edit written over that one would lack the other
    // device's file, and every client reading the commit would delete it: the item fails for
    // this run, nothing is written, and the lock goes without a commit. The next run reads the
    // older document in discovery too: what it lacks here goes up again with the edit, and
    // nothing is lost here, on the server or on the other device. In the top-level folder and
    // in a nested one.
    for (const QString &folder : {QStringLiteral("enc"), QStringLiteral("enc/nested-folder")}) {
        Scenario s{withOlderDocumentKept(folder), [folder, serverFolder](EngineHarness &h) {
                       const QString onServer = serverFolder(h, folder);
                       OtherClient &other = otherDevice(h);
                       other.writeLocal(folder + "/from-elsewhere.txt", "written elsewhere", 1700000500);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, folder + "/from-elsewhere.txt"), QByteArray("written elsewhere"));
                       olderDocumentServed = false;
                       Fault restored;
                       restored.verb = "GET";
                       restored.path = E2eeFolders(h.server().model).faultPath("meta-data", onServer);
                       // The run's discovery reads the current document.
                       restored.skip = 1;
                       restored.onHit = [&h, onServer, older = h.engine().property("older metadata").toByteArray(),
                                         signature = h.engine().property("older signature").toByteArray()](
                                                const TestServer::ServerRequest &) {
                           olderDocumentServed = E2eeFolders(h.server().model).setMetadata(onServer, older, signature);
                       };
                       h.server().faults.add(restored);
                       // Listed anew, so that discovery reads the folder's document.
                       h.remote().touch(onServer);
                       h.writeLocal(folder + "/written-here.txt", "written here", 1700000600);
                       h.server().log.clear();
                   }};
        s.succeeds = false;
        s.contents = {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt",
                      "written elsewhere", "written here", "a later edit"};
        s.check = [folder, serverFolder](EngineHarness &h) {
            QVERIFY(olderDocumentServed);
            h.server().faults.clear();
            QCOMPARE(runFailures(h),
                     QStringList{folder + "/written-here.txt: " + FolderMetadata::olderThanReadInRunReason()});
            for (const auto &entry : h.server().log.entries()) {
                QVERIFY2(entry.verb != "PUT" && (entry.verb != "POST" || !entry.path.contains("/meta-data/")),
                         qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
            }
            QVERIFY(!E2eeFolders(h.server().model).state(serverFolder(h, folder))->isLocked());
            QCOMPARE(readLocal(h, folder + "/from-elsewhere.txt"), QByteArray("written elsewhere"));

            QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
            QStringList unnamed;
            const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &unnamed);
            for (const auto &[path, content] :
                 {std::pair<QString, QByteArray>{folder + "/from-elsewhere.txt", "written elsewhere"},
                  std::pair<QString, QByteArray>{folder + "/written-here.txt", "written here"}}) {
                QVERIFY2(clear.find(path), qPrintable(path));
                QCOMPARE(clear.find(path)->content, content);
            }
            QCOMPARE(readLocal(h, folder + "/from-elsewhere.txt"), QByteArray("written elsewhere"));
            OtherClient &other = OtherClient::of(h);
            QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            QCOMPARE(other.readLocal(folder + "/from-elsewhere.txt"), QByteArray("written elsewhere"));
            QCOMPARE(other.readLocal(folder + "/written-here.txt"), QByteArray("written here"));
            // The next edit counts past every document read, and removes the content that the
            // one going up again left without a name.
            h.writeLocal(folder + "/later-edit.txt", "a later edit", 1700000700);
            QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
            QStringList problems;
            SyncOracle::clearTree(h.account(), h.remote(), &problems);
            QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
            verifyOtherClient(h, other);
        };
        s.staleEtags = changedOnServer;
        rows.append({QByteArray("encrypted folder: the server serves an older document after discovery read the "
                                "current one, ")
                             + (folder == QLatin1String("enc") ? "top-level folder" : "nested folder"),
                     s});
    }

    // Another device makes a folder with a file in it, and this device downloads both. Then
    // the server serves the older genuine document again, which lacks the folder (a server
    // restored from a backup). The folder held here goes up again, and with it all it holds:
    // The journal records nothing the newer document named (one kept from before such
    // records), so nothing can be carried forward: what else the newer one named would be
    // dropped by an edit over the older one. The edit fails for the run and commits nothing;
    // nothing held here or on the other device is lost.
    {
        Scenario s{withOlderDocumentKept("enc"), [](EngineHarness &h) {
                       OtherClient &other = otherDevice(h);
                       other.writeLocal("enc/made-elsewhere/inside.txt", "inside the folder", 1700000500);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/made-elsewhere/inside.txt"), QByteArray("inside the folder"));
                       const QByteArray folderId = QByteArray::number(h.remote().find("enc")->fileId);
                       QVERIFY(!h.journal().e2EeFolderNamed(folderId).sealedEntries.isEmpty());
                       h.journal().setE2EeFolderNamed(folderId, {});
                       QVERIFY(E2eeFolders(h.server().model)
                                       .setMetadata("enc", h.engine().property("older metadata").toByteArray(),
                                                    h.engine().property("older signature").toByteArray()));
                       h.remote().touch("enc");
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QCOMPARE(runFailures(h), QStringList{"enc/made-elsewhere: " + FolderMetadata::olderThanRecordedReason()});
            QCOMPARE(E2eeFolders(h.server().model).metadata("enc"),
                     h.engine().property("older metadata").toByteArray());
            QCOMPARE(readLocal(h, "enc/made-elsewhere/inside.txt"), QByteArray("inside the folder"));
            QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("content of enc/kept-file.txt"));
            OtherClient &other = OtherClient::of(h);
            other.sync();
            QCOMPARE(other.readLocal("enc/made-elsewhere/inside.txt"), QByteArray("inside the folder"));
        };
        rows.append({"encrypted folder: the server serves an older document that lacks a folder held here, with a "
                     "file in it",
                     s});
    }

    // The folder's document D2 names a file that the earlier D1 lacks or names differently; then
    // the server serves the genuine D1 again for good (a server restored from a backup: the
    // document only, the content stays listed), and a device writes into the folder. What D2
    // named and the server still lists is no deletion: the commit names it again, and no file
    // is lost on any device or on the server.
    const auto serveOlderForGood = [](EngineHarness &h) {
        QVERIFY(E2eeFolders(h.server().model)
                        .setMetadata("enc", h.engine().property("older metadata").toByteArray(),
                                     h.engine().property("older signature").toByteArray()));
        h.remote().touch("enc");
    };
    // Each path is on the server, in the clear through the metadata, on the other device and,
    // where localContent, here; nothing is left without a name.
    const auto nothingLost
            = [](EngineHarness &h, OtherClient &other, const QList<std::pair<QString, QByteArray>> &expected) {
                  QStringList problems;
                  const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
                  QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
                  QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                  for (const auto &[path, content] : expected) {
                      QVERIFY2(clear.find(path), qPrintable(path));
                      QCOMPARE(clear.find(path)->content, content);
                      QCOMPARE(other.readLocal(path), content);
                  }
              };
    const auto writtenElsewhere = [](EngineHarness &h) -> OtherClient & {
        OtherClient &other = otherDevice(h);
        other.writeLocal("enc/from-elsewhere.txt", "written elsewhere", 1700000500);
        [&other] { QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors))); }();
        return other;
    };
    {
        // This device read D2, but the download of the file it names failed.
        Scenario s{withOlderDocumentKept("enc"), [serveOlderForGood, writtenElsewhere](EngineHarness &h) {
                       OtherClient &other = writtenElsewhere(h);
                       SyncJournalFileRecord record;
                       QVERIFY(other.journal().getFileRecord(QStringLiteral("enc/from-elsewhere.txt"), &record));
                       const int failing = h.server().faults.addStatus(
                               "GET", davPath(h, QString::fromUtf8(record._e2eMangledName)), 503);
                       QVERIFY(!h.sync());
                       QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/from-elsewhere.txt"));
                       h.server().faults.remove(failing);
                       serveOlderForGood(h);
                       h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                   }};
        // The failed download waits out its back-off.
        s.succeeds = false;
        s.converges = false;
        s.check = [nothingLost](EngineHarness &h) {
            const QStringList failures = runFailures(h);
            QVERIFY2(failures.size() == 1 && failures.first().startsWith("enc/from-elsewhere.txt: "),
                     qPrintable(describe(failures)));
            nothingLost(h, OtherClient::of(h),
                        {{"enc/from-elsewhere.txt", "written elsewhere"}, {"enc/written-here.txt", "written here"}});
            QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
            QCOMPARE(readLocal(h, "enc/from-elsewhere.txt"), QByteArray("written elsewhere"));
            verifyConverged(h,
                            {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt",
                             "written elsewhere", "written here"},
                            nullptr, StaleEtags::Unchecked);
        };
        rows.append({"encrypted folder: an older document for good after a download of what the newer named "
                     "failed",
                     s});
    }
    // The file of D2 is a placeholder here, which does not go up again.
    for (const auto &[modeName, mode] : {std::pair{"suffix", Vfs::WithSuffix}, std::pair{"xattr", Vfs::XAttr}}) {
        const QString placeholder
                = mode == Vfs::WithSuffix ? "enc/from-elsewhere.txt.parvell" : "enc/from-elsewhere.txt";
        Scenario s{withOlderDocumentKept("enc"), [serveOlderForGood, writtenElsewhere, placeholder](EngineHarness &h) {
                       writtenElsewhere(h);
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QVERIFY(QFileInfo::exists(h.localRoot() + placeholder));
                       serveOlderForGood(h);
                       h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                   }};
        s.vfs = mode;
        // The oracle compares hydrated files only: the placeholder is looked at here.
        s.converges = false;
        s.check = [nothingLost, placeholder](EngineHarness &h) {
            QVERIFY(QFileInfo::exists(h.localRoot() + placeholder));
            nothingLost(h, OtherClient::of(h),
                        {{"enc/from-elsewhere.txt", "written elsewhere"}, {"enc/written-here.txt", "written here"}});
            QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
            QVERIFY(QFileInfo::exists(h.localRoot() + placeholder));
        };
        rows.append({QByteArray("encrypted folder: an older document for good, what the newer named a ") + modeName
                             + " placeholder here",
                     s});
    }
    {
        // The other device rewrote a file after D1, under a new name and key, and its old
        // content went; this device edits it too, and may not replace what it has not seen.
        Scenario s{withOlderDocumentKept("enc"), [serveOlderForGood](EngineHarness &h) {
                       OtherClient &other = otherDevice(h);
                       other.writeLocal("enc/kept-file.txt", "rewritten elsewhere", 1700000500);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("rewritten elsewhere"));
                       serveOlderForGood(h);
                       h.writeLocal("enc/kept-file.txt", "edited here", 1700000600);
                       h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                   }};
        s.contents = {"edited here", "content of enc/nested-folder/nested-file.txt", "written here"};
        s.check = [nothingLost](EngineHarness &h) {
            nothingLost(h, OtherClient::of(h),
                        {{"enc/kept-file.txt", "edited here"}, {"enc/written-here.txt", "written here"}});
        };
        s.staleEtags = changedOnServer;
        rows.append({"encrypted folder: an older document for good, a file the newer one rewrote edited here", s});
    }
    {
        // A device new to the folder takes D1 as the folder's document and writes over it; the
        // device that holds the file D2 named keeps it, and its next edit names it again.
        Scenario s{withOlderDocumentKept("enc"), [serveOlderForGood, writtenElsewhere](EngineHarness &h) {
                       delete &writtenElsewhere(h);
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/from-elsewhere.txt"), QByteArray("written elsewhere"));
                       serveOlderForGood(h);
                       OtherClient &newDevice = OtherClient::of(h);
                       QVERIFY2(newDevice.sync(), qPrintable(describe(newDevice.failedItems + newDevice.syncErrors)));
                       newDevice.writeLocal("enc/from-the-new-device.txt", "from the new device", 1700000550);
                       QVERIFY2(newDevice.sync(), qPrintable(describe(newDevice.failedItems + newDevice.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/from-elsewhere.txt"), QByteArray("written elsewhere"));
                       h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                   }};
        s.contents = {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt",
                      "written elsewhere", "from the new device", "written here"};
        s.check = [nothingLost](EngineHarness &h) {
            nothingLost(h, OtherClient::of(h),
                        {{"enc/from-elsewhere.txt", "written elsewhere"},
                         {"enc/from-the-new-device.txt", "from the new device"},
                         {"enc/written-here.txt", "written here"}});
        };
        s.staleEtags = changedOnServer;
        rows.append({"encrypted folder: an older document for good, taken as current by a new device that writes", s});
    }

    // The server gives this device's discovery the older D1 once, and the current document
    // from then on. Of what D1 lacks, what a newer document read here named and the server
    // still lists stays; what the other device deleted since goes here too, as the document
    // under the lock counts past the one read and still lacks it, and does not come back.
    {
        Scenario s{withOlderDocumentKept("enc"), [](EngineHarness &h) {
                       OtherClient &other = otherDevice(h);
                       other.writeLocal("enc/from-elsewhere.txt", "written elsewhere", 1700000500);
                       other.writeLocal("enc/deleted-elsewhere.txt", "deleted elsewhere", 1700000500);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/deleted-elsewhere.txt"), QByteArray("deleted elsewhere"));
                       QVERIFY(other.removeLocal("enc/deleted-elsewhere.txt"));
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       E2eeFolders folders(h.server().model);
                       const QString path = folders.faultPath("meta-data", "enc");
                       Fault older;
                       older.verb = "GET";
                       older.path = path;
                       older.times = 1;
                       older.onHit = [&h, metadata = h.engine().property("older metadata").toByteArray(),
                                      signature = h.engine().property("older signature").toByteArray()](
                                             const TestServer::ServerRequest &) {
                           E2eeFolders(h.server().model).setMetadata("enc", metadata, signature);
                       };
                       Fault current;
                       current.verb = "GET";
                       current.path = path;
                       current.onHit = [&h, metadata = folders.metadata("enc"),
                                        signature = folders.signature("enc")](const TestServer::ServerRequest &) {
                           E2eeFolders(h.server().model).setMetadata("enc", metadata, signature);
                       };
                       h.server().faults.add(older);
                       h.server().faults.add(current);
                       h.remote().touch("enc");
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QCOMPARE(runFailures(h),
                     QStringList{"enc/deleted-elsewhere.txt: The file was deleted on the server since it was last "
                                 "synced; it is not uploaded again."});
            h.server().faults.clear();
            QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/deleted-elsewhere.txt"));
            QCOMPARE(readLocal(h, "enc/from-elsewhere.txt"), QByteArray("written elsewhere"));
            QStringList problems;
            const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
            QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
            QVERIFY(!clear.find("enc/deleted-elsewhere.txt"));
            OtherClient &other = OtherClient::of(h);
            QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            QVERIFY(!QFileInfo::exists(other.localRoot() + "enc/deleted-elsewhere.txt"));
            QCOMPARE(other.readLocal("enc/from-elsewhere.txt"), QByteArray("written elsewhere"));
            verifyConverged(h,
                            {"content of enc/kept-file.txt", "content of enc/nested-folder/nested-file.txt",
                             "written elsewhere"},
                            nullptr, StaleEtags::Unchecked);
        };
        rows.append({"encrypted folder: an older document once to discovery, a file deleted on the other device "
                     "since",
                     s});
    }

    // The user deletes the top-level encrypted folder: its content goes and its flag is cleared,
    // but the server keeps the folder itself (for a share, or by a policy). Nothing is recorded
    // of the folder's documents any more, and it is a plain folder in the journal as on the
    // server. The folder is made again under its name and encrypted: the same file id, with a
    // document that counts from the start under a new key, which syncs like any. A file beside
    // it keeps the deletion from being one of every file.
    add(
            "encrypted folder: deleted, the server keeps the folder, made and encrypted again",
            both(encryptedFolder({}, {"old-file.txt"}), files({"beside.txt"})),
            [](EngineHarness &h) {
                const QByteArray folderId = QByteArray::number(h.remote().find("enc")->fileId);
                QVERIFY(h.journal().e2EeFolderState(folderId).counter > 0);
                h.server().faults.addStatus("DELETE", davPath(h, "enc"), 403);
                h.removeLocal("enc");
                QVERIFY(!h.sync());
                QVERIFY(h.remote().contains("enc"));
                QVERIFY(!h.remote().find("enc")->encrypted);
                QCOMPARE(h.remote().children("enc"), QStringList());
                const SyncJournalDb::E2EeFolderState recorded = h.journal().e2EeFolderState(folderId);
                QCOMPARE(recorded.counter, quint64(0));
                QVERIFY(recorded.keyChecksums.isEmpty());
                SyncJournalFileRecord record;
                QVERIFY(h.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
                QVERIFY(!record.isE2eEncrypted());

                h.mkdirLocal("enc");
                QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
                encryptFolder(h, "enc");
                h.writeLocal("enc/new-file.txt", "after the new encryption", 1700000700);
            },
            {"after the new encryption"},
            [](EngineHarness &h) {
                QCOMPARE(h.remote().children("enc").size(), 1);
                // Another device of the user reads the folder encrypted again.
                OtherClient &other = otherDevice(h);
                QCOMPARE(other.readLocal("enc/new-file.txt"), QByteArray("after the new encryption"));
            },
            changedOnServer);

    // The other device deletes the top-level encrypted folder and the server keeps the folder:
    // this device still knows the folder's documents when the user encrypts it again, through
    // the settings page (which names it as its listing does) or the file manager (by the
    // record's digits). Either way the new document, counting from the start, syncs, and the
    // files the other device deleted go here too.
    for (const auto &[caller, idForm] :
         {std::pair{"the settings page", FolderIdForm::Listing}, std::pair{"the file manager", FolderIdForm::Record}}) {
        const FolderIdForm form = idForm;
        add(
                QByteArray(
                        "encrypted folder: deleted on the other device, the server keeps the folder, encrypted again "
                        "through ")
                        + caller,
                both(encryptedFolder({}, {"old-file.txt", "second-file.txt"}), files({"beside.txt"})),
                [form](EngineHarness &h) {
                    const QByteArray folderId = QByteArray::number(h.remote().find("enc")->fileId);
                    OtherClient &other = otherDevice(h);
                    h.server().faults.addStatus("DELETE", davPath(h, "enc"), 403);
                    QVERIFY(other.removeLocal("enc"));
                    QVERIFY(!other.sync());
                    h.server().faults.clear();
                    // That device is set up anew before it reads the folder again.
                    delete &other;
                    QVERIFY(!h.remote().find("enc")->encrypted);
                    QCOMPARE(h.remote().children("enc"), QStringList());
                    QVERIFY(h.journal().e2EeFolderState(folderId).counter > 1);

                    encryptFolder(h, "enc", form);
                    h.writeLocal("enc/new-file.txt", "after the new encryption", 1700000700);
                },
                {"after the new encryption"},
                [](EngineHarness &h) {
                    QCOMPARE(h.remote().children("enc").size(), 1);
                    QCOMPARE(otherDevice(h).readLocal("enc/new-file.txt"), QByteArray("after the new encryption"));
                },
                changedOnServer);
    }

    // A folder this device knows as plain, encrypted and filled on the other device: it is read
    // as the top-level encrypted folder it now is, not as one nested in the sync root.
    add(
            "encrypted folder: a plain folder synced here is encrypted on the other device", plainFolderEnc,
            [](EngineHarness &h) {
                OtherClient &other = otherDevice(h);
                encryptFolder(h, other, "enc");
                other.writeLocal("enc/from-other.txt", "written on the other device", 1700000700);
                QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            },
            {"written on the other device"},
            [](EngineHarness &h) {
                QCOMPARE(readLocal(h, "enc/from-other.txt"), QByteArray("written on the other device"));
                SyncJournalFileRecord record;
                QVERIFY(h.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
                QVERIFY(record.isE2eEncrypted());
            });

    // This device deletes the top-level encrypted folder and the server keeps the folder (its
    // content goes, its flag is cleared); the folder stays deleted here, or the user makes it
    // again, empty. The other device, which has not synced since the deletion, encrypts the
    // folder again, with files or without. This device reads the folder as the encrypted folder
    // it is again, and a file written here then goes up encrypted.
    for (const auto &[madeAgain, withFiles] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
        const bool made = madeAgain;
        const bool filled = withFiles;
        add(
                QByteArray("encrypted folder: deleted here, the server keeps the folder, ")
                        + (made ? "made again here" : "not made again here") + ", encrypted again on the other device "
                        + (filled ? "with files" : "without files"),
                both(encryptedFolder({}, {"old-file.txt"}), files({"beside.txt"})),
                [made, filled](EngineHarness &h) {
                    OtherClient &other = otherDevice(h);
                    h.server().faults.addStatus("DELETE", davPath(h, "enc"), 403);
                    h.removeLocal("enc");
                    QVERIFY(!h.sync());
                    h.server().faults.clear();
                    QVERIFY(h.remote().contains("enc"));
                    QVERIFY(!h.remote().find("enc")->encrypted);
                    QCOMPARE(h.remote().children("enc"), QStringList());
                    if (made) {
                        h.mkdirLocal("enc");
                        QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
                    }

                    encryptFolder(h, other, "enc");
                    if (filled) {
                        other.writeLocal("enc/from-other.txt", "written on the other device", 1700000700);
                        other.writeLocal("enc/inner/nested.txt", "nested on the other device", 1700000700);
                    }
                    QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                },
                filled ? QList<QByteArray>{"written on the other device", "nested on the other device", "written here"}
                       : QList<QByteArray>{"written here"},
                [filled](EngineHarness &h) {
                    QVERIFY(h.remote().find("enc")->encrypted);
                    SyncJournalFileRecord record;
                    QVERIFY(h.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
                    QVERIFY(record.isE2eEncrypted());
                    if (filled) {
                        QCOMPARE(readLocal(h, "enc/from-other.txt"), QByteArray("written on the other device"));
                        QCOMPARE(readLocal(h, "enc/inner/nested.txt"), QByteArray("nested on the other device"));
                    }
                    h.writeLocal("enc/written-here.txt", "written here", 1700000800);
                    QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                    QVERIFY2(clearOnServer(h).isEmpty(), qPrintable(describe(clearOnServer(h))));
                    OtherClient &other = otherDevice(h);
                    QCOMPARE(other.readLocal("enc/written-here.txt"), QByteArray("written here"));
                },
                changedOnServer);
    }

    // A plain folder held here is emptied and encrypted on the other device while this device is
    // away. The first document read of it takes nothing as deleted: the file held here stays and
    // goes up encrypted, beside what the other device wrote.
    add(
            "encrypted folder: a plain folder with a file held here is emptied and encrypted on the other device",
            both(plainFolderEnc, files({"enc/held.txt"})),
            [](EngineHarness &h) {
                OtherClient &other = otherDevice(h);
                QVERIFY(other.removeLocal("enc/held.txt"));
                QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                {
                    // The user empties the trash bin, where the file went in clear.
                    QMutexLocker lock(&h.server().model.mutex());
                    h.server().model.user(h.server().model.defaultUserId)->trashBin.clear();
                }
                encryptFolder(h, other, "enc");
                other.writeLocal("enc/from-other.txt", "written on the other device", 1700000700);
                QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            },
            {"content of enc/held.txt", "written on the other device"},
            [](EngineHarness &h) {
                QCOMPARE(readLocal(h, "enc/held.txt"), QByteArray("content of enc/held.txt"));
                QCOMPARE(readLocal(h, "enc/from-other.txt"), QByteArray("written on the other device"));
                QVERIFY2(clearOnServer(h).isEmpty(), qPrintable(describe(clearOnServer(h))));
                QVERIFY(!h.remote().contains("enc/held.txt"));
                OtherClient &other = otherDevice(h);
                QCOMPARE(other.readLocal("enc/held.txt"), QByteArray("content of enc/held.txt"));
            },
            changedOnServer);

    // The same with the file a placeholder here: it holds no content of the user's, and the
    // other device deleted its file before it encrypted the folder: the placeholder goes as that
    // deletion, which asks nothing of the server, and stays gone.
    for (const auto &[modeName, mode] : {std::pair{"suffix", Vfs::WithSuffix}, std::pair{"xattr", Vfs::XAttr}}) {
        Scenario s{[plainFolderEnc](EngineHarness &h) {
                       plainFolderEnc(h);
                       h.remote().insertFile("enc/held.txt", "never downloaded", 1700000700);
                       QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                   },
                   [](EngineHarness &h) {
                       OtherClient &other = otherDevice(h);
                       QVERIFY(other.removeLocal("enc/held.txt"));
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       encryptFolder(h, other, "enc");
                       other.writeLocal("enc/from-other.txt", "written on the other device", 1700000800);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       h.server().log.clear();
                   }};
        s.vfs = mode;
        // Placeholders on both sides: looked at here.
        s.converges = false;
        const QString suffix = mode == Vfs::WithSuffix ? ".parvell" : "";
        s.check = [suffix](EngineHarness &h) {
            for (int run = 1; run <= 2; ++run) {
                if (run == 2)
                    QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
                const auto local = SyncOracle::localTree(h.localRoot());
                QVERIFY2(!local.contains("enc/held.txt" + suffix), qPrintable(describe(local.keys())));
                QVERIFY2(local.contains("enc/from-other.txt" + suffix), qPrintable(describe(local.keys())));
                for (const QString &name :
                     {QStringLiteral("enc/held.txt"), QString(QStringLiteral("enc/held.txt") + suffix)}) {
                    SyncJournalFileRecord record;
                    QVERIFY(h.journal().getFileRecord(name, &record));
                    QVERIFY2(!record.isValid(), qPrintable(name));
                }
                QCOMPARE(h.server().log.count("DELETE"), 0);
                QCOMPARE(h.server().log.count("PUT"), 0);
            }
            QVERIFY(h.remote().find("enc")->encrypted);
        };
        rows.append({QByteArray("encrypted folder: a plain folder with a ") + modeName
                             + " placeholder held here is emptied and encrypted on the other device",
                     s});
    }

    // A hostile server flags a plain folder encrypted and serves the genuine document of another
    // encrypted folder for it. That document names nothing the folder holds: it is refused, and
    // nothing is deleted, locked or written, neither the plain files nor the other folder's keys
    // in a document of this folder. With files in the folder, and with an empty one that a file
    // is written into.
    for (const bool filled : {true, false}) {
        Scenario s{both(encryptedFolder({}, {"kept-file.txt"}),
                        filled ? files({"plain-dir/a.txt", "plain-dir/b.txt"})
                               : Step([](EngineHarness &h) { h.addSyncedDir("plain-dir"); })),
                   [](EngineHarness &h) {
                       h.remote().find("plain-dir")->encrypted = true;
                       E2eeFolders folders(h.server().model);
                       QVERIFY(folders.setMetadata("plain-dir", folders.metadata("enc"), folders.signature("enc")));
                       h.remote().touch("plain-dir");
                       h.writeLocal("plain-dir/written-here.txt", "written here", 1700000600);
                       h.server().log.clear();
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [filled](EngineHarness &h) {
            const QStringList failures = runFailures(h);
            QVERIFY2(failures.size() == 1
                             && failures.first()
                                     == QStringLiteral("plain-dir: ") + FolderMetadata::foreignDocumentReason(),
                     qPrintable(describe(failures)));
            for (const auto &entry : h.server().log.entries()) {
                QVERIFY2(entry.verb == "PROPFIND" || entry.verb == "GET",
                         qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
            }
            E2eeFolders folders(h.server().model);
            QCOMPARE(folders.metadata("plain-dir"), folders.metadata("enc"));
            QCOMPARE(readLocal(h, "plain-dir/written-here.txt"), QByteArray("written here"));
            if (filled) {
                for (const QString &path : {QStringLiteral("plain-dir/a.txt"), QStringLiteral("plain-dir/b.txt")}) {
                    const QByteArray content = "content of " + path.toUtf8();
                    QCOMPARE(readLocal(h, path), content);
                    QVERIFY(h.remote().find(path));
                    QCOMPARE(h.remote().find(path)->content, content);
                }
            }
        };
        rows.append({QByteArray("encrypted folder: the server flags a plain folder encrypted and serves another "
                                "folder's document, ")
                             + (filled ? "the folder holds files" : "the folder is empty, a file is written in it"),
                     s});
    }

    // The other device deletes the encrypted folder, the server keeps it unflagged and empty, and
    // the other device encrypts it again and writes into it. This device, which holds the old
    // keys' state, takes the new document signed by the user's own certificate as the folder
    // encrypted anew: its file held here is no deletion and goes up again, the new file arrives.
    // Where this device synced while the server showed the folder plain, that sync failed the
    // folder with the cause and the way out, and sent nothing up in clear.
    for (const bool syncedBetween : {false, true}) {
        add(
                QByteArray("encrypted folder: deleted and encrypted again on the other device, ")
                        + (syncedBetween ? "this device synced in between" : "this device did not sync in between"),
                both(encryptedFolder({}, {"old-file.txt"}), files({"beside.txt"})),
                [syncedBetween](EngineHarness &h) {
                    OtherClient &other = otherDevice(h);
                    h.server().faults.addStatus("DELETE", davPath(h, "enc"), 403);
                    QVERIFY(other.removeLocal("enc"));
                    QVERIFY(!other.sync());
                    h.server().faults.clear();
                    QVERIFY(h.remote().contains("enc"));
                    QVERIFY(!h.remote().find("enc")->encrypted);
                    QCOMPARE(h.remote().children("enc"), QStringList());
                    if (syncedBetween) {
                        h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                        QVERIFY(!h.sync());
                        const QStringList failures = runFailures(h);
                        QVERIFY2(failures.size() == 1 && failures.first().startsWith("enc: ")
                                         && failures.first().contains("as not encrypted")
                                         && failures.first().contains("encrypted again"),
                                 qPrintable(describe(failures)));
                        QCOMPARE(h.remote().children("enc"), QStringList());
                        QVERIFY(!h.remote().find("enc")->encrypted);
                    }
                    QVERIFY(QDir().mkpath(other.localRoot() + "enc"));
                    QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                    encryptFolder(h, other, "enc");
                    other.writeLocal("enc/from-other.txt", "written on the other device", 1700000700);
                    QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                },
                syncedBetween ? QList<QByteArray>{"written on the other device", "content of enc/old-file.txt",
                                                  "written here"}
                              : QList<QByteArray>{"written on the other device", "content of enc/old-file.txt"},
                [syncedBetween](EngineHarness &h) {
                    QCOMPARE(readLocal(h, "enc/from-other.txt"), QByteArray("written on the other device"));
                    QCOMPARE(readLocal(h, "enc/old-file.txt"), QByteArray("content of enc/old-file.txt"));
                    QVERIFY2(clearOnServer(h).isEmpty(), qPrintable(describe(clearOnServer(h))));
                    OtherClient &other = otherDevice(h);
                    QCOMPARE(other.readLocal("enc/old-file.txt"), QByteArray("content of enc/old-file.txt"));
                    if (syncedBetween)
                        QCOMPARE(other.readLocal("enc/written-here.txt"), QByteArray("written here"));
                },
                changedOnServer);
    }

    // The server loses the document of an encrypted folder whose document this device read (an
    // empty folder, so that no record below it tells): an upload into it takes no 404 or empty
    // answer for a new folder. It fails with what the server did; nothing is locked or written.
    for (const int status : {404, 200}) {
        Scenario s{encryptedFolder(), [status](EngineHarness &h) {
                       QVERIFY(E2eeFolders(h.server().model).setMetadata("enc", {}, {}));
                       if (status == 200)
                           h.server().faults.addStatus(
                                   "GET", E2eeFolders(h.server().model).faultPath("meta-data", "enc"), 200, {});
                       h.writeLocal("enc/new.txt", "written here", 1700000600);
                       h.server().log.clear();
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            const QStringList failures = runFailures(h);
            QVERIFY2(failures == QStringList{QStringLiteral("enc/new.txt: ") + FolderMetadata::noDocumentReason()},
                     qPrintable(describe(failures)));
            for (const auto &entry : h.server().log.entries()) {
                QVERIFY2(entry.verb == "PROPFIND" || entry.verb == "GET",
                         qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
            }
            QVERIFY(E2eeFolders(h.server().model).metadata("enc").isEmpty());
            QCOMPARE(h.remote().children("enc"), QStringList());
            QCOMPARE(readLocal(h, "enc/new.txt"), QByteArray("written here"));
        };
        rows.append({QByteArray("encrypted folder: the server loses the document read of an empty folder, an upload "
                                "into it gets ")
                             + (status == 404 ? "a 404" : "an empty answer"),
                     s});
    }

    // A folder the sync makes in an encrypted folder is encrypted by the sync, which names it by
    // the digits of the file id the server answered; what it records of the folder's first
    // document is found under the id the listings give, which discovery asks by.
    add(
            "encrypted folder: a folder made in it is known by its listed id", encryptedFolder(),
            [](EngineHarness &h) { h.mkdirLocal("enc/made-here"); }, {},
            [](EngineHarness &h) {
                SyncJournalFileRecord record;
                QVERIFY(h.journal().getFileRecord(QStringLiteral("enc/made-here"), &record) && record.isValid());
                const TestServer::RemoteItem *made = h.remote().find(record.e2eMangledName());
                QVERIFY(made && made->encrypted);
                QVERIFY(h.journal().e2EeFolderState(QByteArray::number(made->fileId)).counter > 0);
            },
            changedOnServer);

    // A nested folder left in a legacy version below its top-level folder, which a client
    // migrated: the document a legacy client of the user wrote, with the folder's items, under a
    // key of its own; the journal knows the folder in that version.
    const auto leaveNestedInLegacy = [](EngineHarness &h, double version) {
        SyncJournalFileRecord record;
        QVERIFY(h.journal().getFileRecord(QStringLiteral("enc/nested-folder"), &record) && record.isValid());
        const QString serverPath = QString::fromUtf8(record._e2eMangledName);
        EncryptedFolderMetadataHandler reader(h.account(), serverPath, QStringLiteral("/"), nullptr,
                                              QStringLiteral("enc"));
        QSignalSpy fetched(&reader, &EncryptedFolderMetadataHandler::fetchFinished);
        reader.fetchMetadata(EncryptedFolderMetadataHandler::NonEmptyMetadata);
        QVERIFY(fetched.wait() || !fetched.isEmpty());
        QCOMPARE(fetched.first().first().toInt(), 200);

        auto &e2e = *h.account()->e2e();
        const QByteArray key = EncryptionHelper::generateRandom(16);
        const auto metadataKey = EncryptionHelper::encryptStringAsymmetric(
                e2e.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING, e2e, key.toBase64().toBase64());
        QVERIFY(metadataKey);
        QJsonObject files;
        QStringList encryptedNames;
        for (const FolderMetadata::EncryptedFile &file : reader.folderMetadata()->files()) {
            const QJsonObject inner{{"key", QString::fromLatin1(file.encryptionKey.toBase64())},
                                    {"filename", file.originalFilename},
                                    {"mimetype", QString::fromUtf8(file.mimetype)}};
            files.insert(
                    file.encryptedFilename,
                    QJsonObject{{"encrypted",
                                 QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(
                                         key, QJsonDocument(inner).toJson(QJsonDocument::Compact)))},
                                {"initializationVector", QString::fromLatin1(file.initializationVector.toBase64())},
                                {"authenticationTag", QString::fromLatin1(file.authenticationTag.toBase64())}});
            encryptedNames.append(file.encryptedFilename);
        }
        QVERIFY(!files.isEmpty());
        // The checksum of version 1.2, which binds the key to the names and the mnemonic.
        encryptedNames.sort();
        QCryptographicHash checksum(QCryptographicHash::Sha256);
        checksum.addData(e2e.getMnemonic().remove(QLatin1Char(' ')).toUtf8());
        checksum.addData(encryptedNames.join(QString()).toUtf8());
        checksum.addData(*metadataKey);
        const QJsonObject document{{"metadata",
                                    QJsonObject{{"metadataKey", QString::fromLatin1(*metadataKey)},
                                                {"version", version},
                                                {"checksum", QString::fromLatin1(checksum.result().toHex())}}},
                                   {"files", files}};
        QVERIFY(E2eeFolders(h.server().model).setMetadata(serverPath, QJsonDocument(document).toJson()));
        h.remote().touch(serverPath);
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QVERIFY(h.journal().setFileRecord(record));
        h.engine().setProperty("legacy document", QJsonDocument(document).toJson());
        h.engine().setProperty("nested server path", serverPath);
    };
    {
        Scenario s{encryptedFolder({"nested-folder"}, {"nested-folder/inside-file.txt"}),
                   [leaveNestedInLegacy](EngineHarness &h) { leaveNestedInLegacy(h, 1.2); }};
        s.contents = {"content of enc/nested-folder/inside-file.txt"};
        s.check = [](EngineHarness &h) {
            E2eeFolders folders(h.server().model);
            const QString serverPath = h.engine().property("nested server path").toString();
            const QJsonObject migrated = QJsonDocument::fromJson(folders.metadata(serverPath)).object();
            QCOMPARE(migrated.value("version").toString(), QStringLiteral("2.0"));
            QVERIFY(!folders.signature(serverPath).isEmpty());
            QVERIFY(!folders.state("enc")->isLocked());
            QCOMPARE(readLocal(h, "enc/nested-folder/inside-file.txt"),
                     QByteArray("content of enc/nested-folder/inside-file.txt"));
            // Another device of the user reads the migrated folder.
            OtherClient &other = otherDevice(h);
            QCOMPARE(other.readLocal("enc/nested-folder/inside-file.txt"),
                     QByteArray("content of enc/nested-folder/inside-file.txt"));
        };
        rows.append({"encrypted folder: a nested folder left in version 1.2 below a migrated one is migrated", s});
    }
    // Version 1.0 has no checksum: whoever knows the user's public key can write one.
    {
        Scenario s{encryptedFolder({"nested-folder"}, {"nested-folder/inside-file.txt"}),
                   [leaveNestedInLegacy](EngineHarness &h) { leaveNestedInLegacy(h, 1.0); }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            const QString serverPath = h.engine().property("nested server path").toString();
            QCOMPARE(E2eeFolders(h.server().model).metadata(serverPath),
                     h.engine().property("legacy document").toByteArray());
            QCOMPARE(readLocal(h, "enc/nested-folder/inside-file.txt"),
                     QByteArray("content of enc/nested-folder/inside-file.txt"));
            QVERIFY2(describe(runFailures(h)).contains("without a checksum"), qPrintable(describe(runFailures(h))));
        };
        rows.append({"encrypted folder: a nested folder left in version 1.0 below a migrated one is refused", s});
    }

    // A document this client cannot write again (a user whose certificate nothing can encrypt
    // to): nothing is sent, the item fails, the lock is let go with rollback, and the server keeps
    // the document as it was. An empty one stored would lose every key of the folder.
    {
        Scenario s{encryptedFolder({}, {"kept-file.txt"}), [](EngineHarness &h) {
                       E2eeFolders folders(h.server().model);
                       QJsonObject document = QJsonDocument::fromJson(folders.metadata("enc")).object();
                       QJsonArray users = document.value("users").toArray();
                       users.append(QJsonObject{{"userId", "carol"},
                                                {"certificate", "no certificate"},
                                                {"encryptedMetadataKey", "no key"}});
                       document.insert("users", users);
                       // Signed by the user, as another device of hers would.
                       const QByteArray signature = h.account()->e2e()->generateSignatureCryptographicMessageSyntax(
                               FolderMetadata::prepareMetadataForSignature(QJsonDocument(document)).toBase64());
                       QVERIFY(!signature.isEmpty());
                       const QByteArray stored = QJsonDocument(document).toJson();
                       QVERIFY(folders.setMetadata("enc", stored, signature.toBase64()));
                       h.engine().setProperty("stored metadata", stored);
                       h.writeLocal("enc/new-notes.txt", "new notes", 1700000800);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            E2eeFolders folders(h.server().model);
            QCOMPARE(folders.metadata("enc"), h.engine().property("stored metadata").toByteArray());
            QVERIFY(!folders.state("enc")->isLocked());
            QCOMPARE(h.remote().children("enc").size(), 1);
            QCOMPARE(readLocal(h, "enc/new-notes.txt"), QByteArray("new notes"));
            QCOMPARE(readLocal(h, "enc/kept-file.txt"), QByteArray("content of enc/kept-file.txt"));
            for (const auto &entry : h.server().log.entries())
                QVERIFY2(!entry.path.contains("/meta-data/") || entry.verb == "GET", qPrintable(entry.path));
        };
        rows.append({"encrypted folder: metadata that cannot be written again is not sent", s});
    }
    return rows;
}

// What this device verified of an encrypted folder (its counters, every key it saw, what its
// newest document named) only grows, whatever the server serves later.
QList<std::pair<QByteArray, Scenario>> encryptedRecordScenarios()
{
    QList<std::pair<QByteArray, Scenario>> rows;
    // The folder's path on the server, where a nested folder has its encrypted name.
    const auto serverFolder = [](EngineHarness &h, const QString &folder) {
        if (folder == QLatin1String("enc"))
            return folder;
        SyncJournalFileRecord record;
        [&] { QVERIFY(h.journal().getFileRecord(folder, &record) && record.isValid()); }();
        return QString::fromUtf8(record._e2eMangledName);
    };
    const auto keepDocument = [](EngineHarness &h, const QString &onServer, const char *as) {
        E2eeFolders folders(h.server().model);
        h.engine().setProperty(QByteArray(QByteArray(as) + " metadata"), folders.metadata(onServer));
        h.engine().setProperty(QByteArray(QByteArray(as) + " signature"), folders.signature(onServer));
    };
    const auto serveKept = [](EngineHarness &h, const QString &onServer, const char *as) {
        QVERIFY(E2eeFolders(h.server().model)
                        .setMetadata(onServer,
                                     h.engine().property(QByteArray(QByteArray(as) + " metadata")).toByteArray(),
                                     h.engine().property(QByteArray(QByteArray(as) + " signature")).toByteArray()));
        h.remote().touch(onServer);
    };
    const auto noUpload = [](EngineHarness &h) {
        for (const auto &entry : h.server().log.entries()) {
            QVERIFY2(entry.verb != "PUT" && (entry.verb == "GET" || !entry.path.contains("/meta-data/")),
                     qPrintable(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path));
        }
    };

    // The other device deletes "enc" (the server keeps it, plain and empty), encrypts it again
    // under a new key and writes into it, and both devices sync under that key; then one file
    // is deleted and one edited there. The server then serves the document of the folder's
    // earlier encryption, signed by the user, and lists its content again (restored from a
    // backup, or replayed). Both devices refuse it as older: nothing deleted comes back, no edit
    // is replaced, and nothing is written under the earlier key, for its users (Bob, whom the
    // new key does not list, among them). When the server
    // then serves an older document of the new key, nothing is lost either.
    {
        Scenario s{both(encryptedFolder({}, {"old-file.txt"}), files({"beside.txt"})),
                   [keepDocument](EngineHarness &h) {
                       // A user of the earlier key only.
                       sharedWithBob(h);
                       keepDocument(h, "enc", "earlier key");
                       QList<std::pair<QString, QByteArray>> earlierContent;
                       for (const QString &name : h.remote().children("enc"))
                           earlierContent.append({name, h.remote().find("enc/" + name)->content});
                       OtherClient &other = otherDevice(h);
                       h.server().faults.addStatus("DELETE", davPath(h, "enc"), 403);
                       QVERIFY(other.removeLocal("enc"));
                       QVERIFY(!other.sync());
                       h.server().faults.clear();
                       QVERIFY(QDir().mkpath(other.localRoot() + "enc"));
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       encryptFolder(h, other, "enc");
                       other.writeLocal("enc/edited.txt", "written under the new key", 1700000700);
                       other.writeLocal("enc/deleted.txt", "deleted under the new key", 1700000700);
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       keepDocument(h, "enc", "new key");
                       other.writeLocal("enc/edited.txt", "edited under the new key", 1700000800);
                       QVERIFY(other.removeLocal("enc/deleted.txt"));
                       QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       QCOMPARE(readLocal(h, "enc/edited.txt"), QByteArray("edited under the new key"));
                       QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/deleted.txt"));

                       {
                           QMutexLocker lock(&h.server().model.mutex());
                           for (const auto &[name, content] : std::as_const(earlierContent))
                               h.remote().insertFile("enc/" + name, content);
                       }
                       QVERIFY(E2eeFolders(h.server().model)
                                       .setMetadata("enc", h.engine().property("earlier key metadata").toByteArray(),
                                                    h.engine().property("earlier key signature").toByteArray()));
                       h.remote().touch("enc");
                       h.writeLocal("enc/written-here.txt", "written here", 1700000900);
                       h.server().log.clear();
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [noUpload, serveKept](EngineHarness &h) {
            const QString failures = describe(runFailures(h));
            QVERIFY2(failures.contains("from before it was encrypted again"), qPrintable(failures));
            noUpload(h);
            QCOMPARE(readLocal(h, "enc/edited.txt"), QByteArray("edited under the new key"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "enc/deleted.txt"));
            QCOMPARE(readLocal(h, "enc/written-here.txt"), QByteArray("written here"));
            OtherClient &other = OtherClient::of(h);
            QVERIFY(!other.sync());
            QVERIFY2(describe(other.syncErrors + other.failedItems).contains("from before it was encrypted again"),
                     qPrintable(describe(other.syncErrors + other.failedItems)));
            QCOMPARE(other.readLocal("enc/edited.txt"), QByteArray("edited under the new key"));
            QVERIFY(!QFileInfo::exists(other.localRoot() + "enc/deleted.txt"));

            // An older document of the new key, once the earlier key's content is gone again.
            {
                QMutexLocker lock(&h.server().model.mutex());
                for (const QString &name : h.remote().children("enc")) {
                    if (h.remote().find("enc/" + name)->content.contains("old-file"))
                        h.remote().remove("enc/" + name);
                }
            }
            serveKept(h, "enc", "new key");
            syncPastBackOff(h);
            QCOMPARE(readLocal(h, "enc/edited.txt"), QByteArray("edited under the new key"));
            QCOMPARE(readLocal(h, "enc/written-here.txt"), QByteArray("written here"));
            other.sync();
            QCOMPARE(other.readLocal("enc/edited.txt"), QByteArray("edited under the new key"));
        };
        rows.append({"encrypted folder: the document of its earlier encryption served after it was encrypted anew", s});
    }

    // The server counts two past the document it serves (locks let go plainly without a write):
    // the lock the document's counter gives and the one retry are refused. The item says why,
    // and the next run counts past both and writes.
    {
        Scenario s{encryptedFolder(), [](EngineHarness &h) {
                       h.remote().find("enc")->e2ee.counter += 2;
                       h.writeLocal("enc/after-the-releases.txt", "written after", 1700000100);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QCOMPARE(runFailures(h), QStringList{"enc/after-the-releases.txt: " + FolderMetadata::lockRefusedReason()});
            QVERIFY2(syncPastBackOff(h), qPrintable(describe(runFailures(h))));
            QCOMPARE(otherDevice(h).readLocal("enc/after-the-releases.txt"), QByteArray("written after"));
            verifyConverged(h, {"written after"}, nullptr, StaleEtags::Unchecked);
        };
        rows.append({"encrypted folder: the server counts two past the document, a file written here", s});
    }

    // Another device commits one, two or three times after the document D1; this device reads
    // the newest. Then the server serves D1 for good while its own counter stays (restored from
    // a backup of the documents), and this device writes a file: its lock counts past every
    // document read here, its commit names what the newer document named, and the other device
    // takes it.
    for (const int behind : {1, 2, 3}) {
        Scenario s{encryptedFolder({}, {"kept-file.txt"}), [behind, keepDocument, serveKept](EngineHarness &h) {
                       keepDocument(h, "enc", "older");
                       OtherClient &other = otherDevice(h);
                       for (int i = 1; i <= behind; ++i) {
                           other.writeLocal(QStringLiteral("enc/from-elsewhere-%1.txt").arg(i),
                                            "written elsewhere " + QByteArray::number(i), 1700000500 + i);
                           QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       }
                       QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
                       serveKept(h, "enc", "older");
                       h.writeLocal("enc/written-here.txt", "written here", 1700000600);
                   }};
        s.converges = false;
        s.check = [behind](EngineHarness &h) {
            QStringList problems;
            const TestServer::RemoteTree clear = SyncOracle::clearTree(h.account(), h.remote(), &problems);
            QVERIFY(clear.find("enc/written-here.txt"));
            OtherClient &other = OtherClient::of(h);
            QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            QCOMPARE(other.readLocal("enc/written-here.txt"), QByteArray("written here"));
            for (int i = 1; i <= behind; ++i) {
                const QString path = QStringLiteral("enc/from-elsewhere-%1.txt").arg(i);
                QVERIFY2(clear.find(path), qPrintable(path));
                QCOMPARE(other.readLocal(path), "written elsewhere " + QByteArray::number(i));
                QCOMPARE(readLocal(h, path), "written elsewhere " + QByteArray::number(i));
            }
            // The other device writes again, and this one takes it.
            other.writeLocal("enc/later.txt", "later", 1700000700);
            QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
            QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
            QCOMPARE(readLocal(h, "enc/later.txt"), QByteArray("later"));
        };
        rows.append({QByteArray("encrypted folder: the server restored ") + QByteArray::number(behind)
                             + (behind == 1 ? " commit" : " commits") + " behind, a file written here",
                     s});
    }

    // The newer document D2 names a file of the other device that this device holds as no
    // plain content: its download failed, or it is a placeholder. Neither device records what
    // D2 named (journals from before such records). The server then serves D1 for good and this
    // device writes into the folder: an edit over D1 would drop the file, so it waits for the
    // run and commits nothing; the file stays on the other device and its content on the
    // server, and the placeholder stays here.
    for (const QString &folder : {QStringLiteral("enc"), QStringLiteral("enc/nested-folder")}) {
        for (const auto &[modeName, vfsMode] :
             {std::pair{"a failed download", Vfs::Off}, std::pair{"a suffix placeholder", Vfs::WithSuffix},
              std::pair{"a xattr placeholder", Vfs::XAttr}}) {
            // clang 14 cannot capture a structured binding.
            const Vfs::Mode mode = vfsMode;
            const QString file = folder + "/from-elsewhere.txt";
            const QString local = mode == Vfs::WithSuffix ? file + ".parvell" : file;
            Scenario s{encryptedFolder({"nested-folder"}, {"kept-file.txt", "nested-folder/nested-file.txt"}),
                       [=](EngineHarness &h) {
                           const QString onServer = serverFolder(h, folder);
                           keepDocument(h, onServer, "older");
                           OtherClient &other = otherDevice(h);
                           other.writeLocal(file, "written elsewhere", 1700000500);
                           QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                           int failing = -1;
                           if (mode == Vfs::Off) {
                               SyncJournalFileRecord record;
                               QVERIFY(other.journal().getFileRecord(file, &record));
                               failing = h.server().faults.addStatus(
                                       "GET", davPath(h, QString::fromUtf8(record._e2eMangledName)), 503);
                           }
                           QCOMPARE(h.sync(), mode != Vfs::Off);
                           if (failing >= 0)
                               h.server().faults.remove(failing);
                           QCOMPARE(QFileInfo::exists(h.localRoot() + local), mode != Vfs::Off);
                           const QByteArray folderId = QByteArray::number(h.remote().find(onServer)->fileId);
                           h.journal().deleteE2EeFolderNamed(folderId);
                           other.journal().deleteE2EeFolderNamed(folderId);
                           serveKept(h, onServer, "older");
                           h.writeLocal(folder + "/written-here.txt", "written here", 1700000600);
                           h.server().log.clear();
                       }};
            s.vfs = mode;
            s.succeeds = false;
            s.converges = false;
            s.check = [=](EngineHarness &h) {
                const QStringList failures = runFailures(h);
                QVERIFY2(failures.contains(folder + "/written-here.txt: " + FolderMetadata::olderThanRecordedReason()),
                         qPrintable(describe(failures)));
                noUpload(h);
                const QString onServer = serverFolder(h, folder);
                QCOMPARE(E2eeFolders(h.server().model).metadata(onServer),
                         h.engine().property("older metadata").toByteArray());
                QCOMPARE(QFileInfo::exists(h.localRoot() + local), mode != Vfs::Off);
                QCOMPARE(readLocal(h, folder + "/written-here.txt"), QByteArray("written here"));
                OtherClient &other = OtherClient::of(h);
                other.sync();
                QCOMPARE(other.readLocal(file), QByteArray("written elsewhere"));
                QCOMPARE(E2eeFolders(h.server().model).metadata(onServer),
                         h.engine().property("older metadata").toByteArray());
                // Its content is still listed.
                SyncJournalFileRecord record;
                QVERIFY(other.journal().getFileRecord(file, &record) && record.isValid());
                QVERIFY(h.remote().contains(QString::fromUtf8(record._e2eMangledName)));
            };
            rows.append({QByteArray("encrypted folder: an older document for good, nothing recorded of the newer, ")
                                 + (folder == QLatin1String("enc") ? "top-level folder, " : "nested folder, ")
                                 + modeName,
                         s});
        }
    }

    // What a folder's newest document named holds its files' keys: it goes with the folder,
    // deleted here or on the other device.
    for (const bool here : {true, false}) {
        Scenario s{encryptedFolder({"nested-folder"}, {"nested-folder/nested-file.txt"}), [here](EngineHarness &h) {
                       SyncJournalFileRecord record;
                       QVERIFY(h.journal().getFileRecord(QStringLiteral("enc/nested-folder"), &record));
                       const QByteArray folderId = record.numericFileId();
                       QVERIFY(!h.journal().e2EeFolderNamed(folderId).sealedEntries.isEmpty());
                       h.engine().setProperty("nested folder id", folderId);
                       if (here) {
                           QVERIFY(QDir(h.localRoot() + "enc/nested-folder").removeRecursively());
                       } else {
                           OtherClient &other = otherDevice(h);
                           QVERIFY(other.removeLocal("enc/nested-folder"));
                           QVERIFY2(other.sync(), qPrintable(describe(other.failedItems + other.syncErrors)));
                       }
                   }};
        s.check = [](EngineHarness &h) {
            const QByteArray folderId = h.engine().property("nested folder id").toByteArray();
            QVERIFY(h.journal().e2EeFolderNamed(folderId).sealedEntries.isEmpty());
            QVERIFY(h.journal().e2EeFolderLeftovers(folderId).isEmpty());
        };
        s.staleEtags = changedOnServer;
        rows.append({QByteArray("encrypted folder: a nested folder deleted ") + (here ? "here" : "on the other device")
                             + ", what its document named goes with it",
                     s});
    }
    return rows;
}

} // namespace

class TestE2ESync : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;

private Q_SLOTS:
    void init() { ConfigFile().setPromptDeleteFiles(false); }

    void scenarios_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : allScenarios())
            QTest::newRow(name.constData()) << scenario;
    }
    void scenarios()
    {
        QFETCH(Scenario, scenario);
        EngineHarness h;
        runScenario(h, scenario);
    }

    // Each row with the file system's birth times and with none.
    void folderIdentity_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<bool>("birthTimesHidden");
        for (const auto &[name, make] : folderIdentityScenarios()) {
            QTest::newRow(name.constData()) << make(true) << false;
            QTest::newRow(QByteArray(name + ", no birth times").constData()) << make(false) << true;
        }
    }
    void folderIdentity()
    {
        QFETCH(Scenario, scenario);
        QFETCH(bool, birthTimesHidden);
        EngineHarness h;
        if (birthTimesHidden)
            h.hideBirthTimes();
        else if (!h.fileSystemGivesBirthTimes())
            QSKIP("The file system gives no birth times: the row runs without them only");
        runScenario(h, scenario);
    }

    void encrypted_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : encryptedScenarios())
            QTest::newRow(name.constData()) << scenario;
    }
    void encrypted() { scenarios(); }

    void encryptedRecord_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : encryptedRecordScenarios())
            QTest::newRow(name.constData()) << scenario;
    }
    void encryptedRecord() { scenarios(); }

    // A second device of the user gets the keys as a user does: the first device's key set-up
    // shows the words, the second downloads the wrapped key and unwraps it with them. Then both
    // change the encrypted folder, each change reaches the other, and the trees agree.
    void encryptedSecondDeviceRestoredFromMnemonic()
    {
        // Kept until the test object goes: the key store's bus connection ends the process when
        // its bus goes away under it.
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        EngineHarness h;
        setUpRow(h, {{}, [](EngineHarness &) {}});
        h.server().model.setEndToEndEncryption(QStringLiteral("2.0"));
        h.account()->setCapabilities(h.server().model.capabilities.toVariantMap());

        // The words the first device's set-up showed, typed on the second.
        struct Prompter : EncryptionPrompter
        {
            std::optional<QString> answer;
            int asked = 0;
            std::optional<QString> askMnemonic(const QString &, const QString &, const QString &) override
            {
                ++asked;
                return answer;
            }
            std::optional<QString> askTokenPin(QWidget *) override { return std::nullopt; }
            void showInvalidTokenPin(QWidget *) override { }
        } first, second;
        const auto setUp = [](const AccountPtr &account, EncryptionPrompter *prompter) {
            account->setE2eEncryptionKeysGenerationAllowed(true);
            account->setAskUserForMnemonic(true);
            account->e2e()->setPrompter(prompter);
            QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
            account->e2e()->initialize(nullptr);
            QVERIFY(!finished.isEmpty() || finished.wait(120000));
            QVERIFY(account->e2e()->isInitialized());
        };
        setUp(h.account(), &first);
        if (QTest::currentTestFailed())
            return;
        const QString words = h.account()->e2e()->getMnemonic();
        QCOMPARE(words.split(QLatin1Char(' ')).size(), 12);
        QCOMPARE(first.asked, 0);

        h.addSyncedDir("enc");
        encryptFolder(h, "enc");
        h.writeLocal("enc/first-device-notes.txt", "written on the first device", 1700000100);
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));

        OtherClient &other = OtherClient::withoutKeys(h);
        second.answer = words;
        setUp(other.account(), &second);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(second.asked, 1);
        QCOMPARE(other.account()->e2e()->getPrivateKey(), h.account()->e2e()->getPrivateKey());

        QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors)));
        QCOMPARE(other.readLocal("enc/first-device-notes.txt"), QByteArray("written on the first device"));
        other.writeLocal("enc/second-device-notes.txt", "written on the second device", 1700000200);
        other.writeLocal("enc/first-device-notes.txt", "edited on the second device", 1700000300);
        QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors)));
        h.writeLocal("enc/another-first-device-file.txt", "more from the first device", 1700000400);
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        QCOMPARE(readLocal(h, "enc/second-device-notes.txt"), QByteArray("written on the second device"));
        QCOMPARE(readLocal(h, "enc/first-device-notes.txt"), QByteArray("edited on the second device"));
        verifyConverged(h,
                        {"written on the second device", "edited on the second device", "more from the first device"},
                        changedOnServer);
        verifyOtherClient(h, other);
        QCOMPARE(other.readLocal("enc/another-first-device-file.txt"), QByteArray("more from the first device"));
    }

    // A second device's first sync of an encrypted folder sends about one request a file, a few
    // more a folder: the downloads from one folder share one read of its document, and none
    // lists the folder again. Every file arrives whole.
    void encryptedSecondDeviceFirstSyncSendsARequestAFile()
    {
        EngineHarness h;
        QStringList paths;
        for (int i = 0; i < 40; ++i)
            paths.append(QStringLiteral("report-%1.txt").arg(i));
        for (int i = 0; i < 20; ++i)
            paths.append(QStringLiteral("nested/notes-%1.txt").arg(i));
        setUpRow(h, {encryptedFolder({"nested"}, paths), [](EngineHarness &) {}});
        if (QTest::currentTestFailed())
            return;
        OtherClient &other = OtherClient::of(h);
        h.server().log.clear();
        QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors + other.failedItems)));
        for (const QString &path : std::as_const(paths))
            QCOMPARE(other.readLocal("enc/" + path), "content of enc/" + path.toUtf8());

        // The sync root, "enc" and "enc/nested"; the nested folder's document needs that of
        // "enc" for its keys, listed and read once more for each read of the nested one.
        const int folders = 3;
        QStringList requests;
        for (const auto &entry : h.server().log.entries())
            requests.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
        QVERIFY2(requests.size() <= paths.size() + 5 * folders, qPrintable(describe(requests)));
        QVERIFY2(h.server().log.count("PROPFIND") <= 2 * folders, qPrintable(describe(requests)));
        QVERIFY2(h.server().log.count("GET", QStringLiteral("/meta-data/")) <= 2 * folders,
                 qPrintable(describe(requests)));
    }

    // A drop that never merges: one that does not decrypt, one without its nonce, one filed
    // under the server name of a file the folder holds. Each device sets it aside and says so
    // once, naming the folder; a good drop beside it is merged, and the folder's files then go
    // both ways as if there were no drop.
    void encryptedFileDropSetAside_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("folder"); // where it is dropped
        QTest::addColumn<int>("vfs"); // the first device's mode: what comes down are placeholders
        for (const char *folder : {"enc", "enc/nested"}) {
            for (const char *drop : {"not decrypting", "without nonce", "under a listed name"}) {
                QTest::addRow("%s, in %s", drop, folder)
                        << QString::fromLatin1(drop) << QString::fromLatin1(folder) << int(Vfs::Off);
            }
        }
        QTest::addRow("not decrypting, in enc/nested, suffix placeholders") << "not decrypting"
                                                                            << "enc/nested" << int(Vfs::WithSuffix);
        QTest::addRow("under a listed name, in enc, xattr placeholders") << "under a listed name"
                                                                         << "enc" << int(Vfs::XAttr);
    }
    void encryptedFileDropSetAside()
    {
        QFETCH(QString, drop);
        QFETCH(QString, folder);
        QFETCH(int, vfs);
        EngineHarness h;
        Scenario start{encryptedFolder({"nested"}, {"kept.txt", "nested/kept.txt"}), [](EngineHarness &) {}};
        start.vfs = Vfs::Mode(vfs);
        setUpRow(h, start);
        if (QTest::currentTestFailed())
            return;
        // What came down here: the file, or its placeholder.
        const auto cameDown = [&h, vfs](const QString &path, const QByteArray &content) {
            if (vfs == int(Vfs::Off))
                QCOMPARE(readLocal(h, path), content);
            else
                QVERIFY2(QFileInfo::exists(h.localRoot() + path + (vfs == int(Vfs::WithSuffix) ? ".parvell" : "")),
                         qPrintable(path));
        };
        SyncJournalFileRecord kept;
        QVERIFY(h.journal().getFileRecord(folder + "/kept.txt", &kept) && kept.isValid());
        const QString serverFolder = TestServer::RemoteTree::parentOf(kept._e2eMangledName);
        FileDrop made = makeFileDrop(h, serverFolder, "dropped.txt", "dropped content", {},
                                     drop == "under a listed name" ? kept._e2eMangledName.mid(serverFolder.size() + 1)
                                                                   : QString());
        QVERIFY(!made.entry.isEmpty());
        if (drop == "not decrypting")
            made.entry.insert("ciphertext", QString::fromLatin1(QByteArray(64, 'x').toBase64()));
        else if (drop == "without nonce")
            made.entry.remove("nonce");
        QVERIFY(E2eeFolders(h.server().model).addFileDrop(serverFolder, made.serverName, made.entry));
        const FileDrop good = makeFileDrop(h, serverFolder, "dropped-good.txt", "good dropped content");
        QVERIFY(E2eeFolders(h.server().model).addFileDrop(serverFolder, good.serverName, good.entry));
        const QStringList told{folder + ": " + UpdateE2eeFolderMetadataJob::setAsideMessage(folder, 1)};

        // The run that meets the drop says so and is no success; the next takes the folder
        // without it.
        h.writeLocal(folder + "/from-first.txt", "written on the first device", 1700000100);
        QVERIFY(!h.sync());
        QCOMPARE(runFailures(h), told);
        QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
        QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));

        // A device joining now: the same once, then every file.
        OtherClient &other = OtherClient::of(h);
        QVERIFY(!other.sync());
        QCOMPARE(other.failedItems, told);
        QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors + other.failedItems)));
        QVERIFY2(other.failedItems.isEmpty(), qPrintable(describe(other.failedItems)));
        for (const QString &path : {QStringLiteral("enc/kept.txt"), QStringLiteral("enc/nested/kept.txt")})
            QCOMPARE(other.readLocal(path), "content of " + path.toUtf8());
        QCOMPARE(other.readLocal(folder + "/from-first.txt"), QByteArray("written on the first device"));
        QCOMPARE(other.readLocal(folder + "/dropped-good.txt"), QByteArray("good dropped content"));
        QVERIFY(!QFileInfo::exists(other.localRoot() + folder + "/dropped.txt"));

        other.writeLocal(folder + "/from-second.txt", "written on the second device", 1700000200);
        other.writeLocal(folder + "/kept.txt", "edited on the second device", 1700000300);
        QVERIFY2(other.sync(), qPrintable(describe(other.syncErrors + other.failedItems)));
        QVERIFY2(other.failedItems.isEmpty(), qPrintable(describe(other.failedItems)));
        QVERIFY2(h.sync(), qPrintable(describe(runFailures(h))));
        QVERIFY2(runFailures(h).isEmpty(), qPrintable(describe(runFailures(h))));
        cameDown(folder + "/from-second.txt", "written on the second device");
        QCOMPARE(readLocal(h, folder + "/kept.txt"), QByteArray("edited on the second device"));
        cameDown(folder + "/dropped-good.txt", "good dropped content");
        QVERIFY(!QFileInfo::exists(h.localRoot() + folder + "/dropped.txt"));
        QVERIFY(!QFileInfo::exists(h.localRoot() + folder + "/dropped.txt.parvell"));

        // Left in the document as it came, for whoever else it was meant for.
        const QJsonObject stored
                = QJsonDocument::fromJson(E2eeFolders(h.server().model).metadata(serverFolder)).object();
        QCOMPARE(stored.value("filedrop").toObject().keys(), QStringList{made.serverName});
        QCOMPARE(stored.value("filedrop").toObject().value(made.serverName).toObject(), made.entry);
    }

    // A folder shared with a user whom its metadata does not name: their client decrypts
    // nothing, and deletes or writes nothing, on the server or on the owner's side.
    void encryptedFolderSharedWithoutItsKeyIsRefused()
    {
        EngineHarness h;
        setUpRow(h, {encryptedFolder({"plans"}, {"private-plan.txt", "plans/details.txt"}), [](EngineHarness &) {}});
        if (QTest::currentTestFailed())
            return;
        const QString bob = QStringLiteral("bob");
        TestServer::RemoteTree before;
        {
            QMutexLocker lock(&h.server().model.mutex());
            h.server().model.addUser(bob, QStringLiteral("bobs-secret"), QStringLiteral("Bob Example"));
            QVERIFY(h.server().model.mountShare(h.server().model.defaultUserId, QStringLiteral("enc"), bob));
            before = h.remote();
        }
        OtherClient &other = OtherClient::of(h, bob);
        // Each run fails as such, and the next alike.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(!other.sync());
            QVERIFY2(other.failedItems.size() == 1 && other.failedItems.first().startsWith("enc: ")
                             && other.failedItems.first().size() > 5,
                     qPrintable(describe(other.failedItems + other.syncErrors)));
        }
        QStringList decrypted;
        const QMap<QString, LocalEntry> local = SyncOracle::localTree(other.localRoot());
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (it->content.startsWith("content of "))
                decrypted.append(it.key());
        }
        QVERIFY2(decrypted.isEmpty(), qPrintable(describe(decrypted)));
        QVERIFY(!QFileInfo::exists(other.localRoot() + "enc/private-plan.txt"));
        {
            QMutexLocker lock(&h.server().model.mutex());
            QCOMPARE(h.remote().allPaths(), before.allPaths());
            for (const QString &path : before.allPaths())
                QVERIFY2(h.remote().find(path)->content == before.find(path)->content, qPrintable(path));
        }
        verifyConverged(h, {"content of enc/private-plan.txt", "content of enc/plans/details.txt"}, changedOnServer);
    }

    // A run that stopped under a folder lock left its token in the journal: the next run has
    // the server roll back what was left unfinished under it before discovery reads any folder,
    // or it would take the unfinished document for the folder's state.
    void leftOverLockIsReleasedBeforeDiscovery()
    {
        EngineHarness h;
        setUpRow(h, {encryptedFolder({}, {"kept-file.txt"}), [](EngineHarness &) {}});
        if (QTest::currentTestFailed())
            return;
        auto *lock = new LockEncryptFolderApiJob(h.account(), QByteArray::number(h.remote().find("enc")->fileId),
                                                 &h.journal());
        QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(locked.wait());
        QCOMPARE(h.journal().e2EeLockedFolders().size(), 1);

        const auto gate = std::make_shared<TestServer::ReplyGate>();
        h.server().faults.addActions("DELETE", E2eeFolders(h.server().model).faultPath("lock", "enc"), {.gate = gate},
                                     1);
        h.server().log.clear();
        bool discoveryBeforeAnswer = false;
        QObject context;
        connect(&h.engine(), &SyncEngine::transmissionProgress, &context, [&](const ProgressInfo &progress) {
            if (progress.status() == ProgressInfo::Discovery && !gate->isOpen())
                discoveryBeforeAnswer = true;
        });
        h.engine().startSync();
        QTRY_COMPARE(h.server().log.count("DELETE", QStringLiteral("/lock/")), 1);
        const int listingsBeforeAnswer = h.server().log.count("PROPFIND");
        gate->open();
        QVERIFY(h.waitForFinished());
        QVERIFY2(h.lastSuccess, qPrintable(describe(h.syncErrors)));
        QVERIFY(!discoveryBeforeAnswer);
        QCOMPARE(listingsBeforeAnswer, 0);
        QCOMPARE(h.journal().e2EeLockedFolders().size(), 0);
        QVERIFY(!E2eeFolders(h.server().model).state("enc")->isLocked());
        verifyConverged(h, {"content of enc/kept-file.txt"}, nullptr, StaleEtags::Unchecked);
    }

    // The user moves a folder the engine downloads into (mv incoming archive/incoming), while
    // the downloads run or after they broke off. No download reports a failure it did not
    // have, the next run brings the files to the new place, and no temporary file is left.
    void localFolderMovedUnderDownloads_data()
    {
        QTest::addColumn<bool>("syncedBefore"); // else the run makes the folder
        QTest::addColumn<bool>("whileRunning"); // else between the runs, after the bodies broke off
        QTest::addColumn<bool>("birthTimesHidden");
        for (const bool hidden : {false, true}) {
            const auto name = [hidden](const char *row) {
                return QByteArray(QByteArray(row) + (hidden ? ", no birth times" : ""));
            };
            QTest::newRow(name("new folder, moved while its downloads run").constData()) << false << true << hidden;
            QTest::newRow(name("synced folder, moved while its downloads run").constData()) << true << true << hidden;
            QTest::newRow(name("moved after its downloads broke off").constData()) << false << false << hidden;
        }
    }
    void localFolderMovedUnderDownloads()
    {
        QFETCH(bool, syncedBefore);
        QFETCH(bool, whileRunning);
        QFETCH(bool, birthTimesHidden);
        const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
        // Several pieces of a reply each: the move lands between two of them.
        const auto body
                = [](const QString &name) { return QByteArray("content of " + name.toUtf8() + ' ').repeated(60000); };
        EngineHarness h;
        if (birthTimesHidden)
            h.hideBirthTimes();
        else if (!h.fileSystemGivesBirthTimes())
            QSKIP("The file system gives no birth times: the row runs without them only");
        setUpRow(h,
                 {dirs(syncedBefore ? QStringList{"archive", "incoming"} : QStringList{"archive"}),
                  [&](EngineHarness &h) {
                      for (const QString &name : names)
                          h.remote().insertFile(QStringLiteral("incoming/") + name, body(name), 1700000100);
                  }});
        if (QTest::currentTestFailed())
            return;
        FaultActions downloads;
        if (whileRunning) {
            downloads.bodyDelayMs = 20; // a slow server
        } else {
            downloads.drop = FaultActions::Drop::InBody;
            downloads.dropAfterBodyBytes = 300000;
        }
        h.server().faults.addActions("GET", davPath(h, QStringLiteral("incoming")) + QStringLiteral("/*"), downloads);
        bool moved = false;
        const auto move = [&] {
            moved = true;
            renameLocal(h, QStringLiteral("incoming"), QStringLiteral("archive/incoming"));
        };
        QObject context;
        if (whileRunning) {
            connect(&h.engine(), &SyncEngine::transmissionProgress, &context, [&](const ProgressInfo &progress) {
                if (!moved && progress.status() == ProgressInfo::Propagation && progress.completedSize() > 0)
                    move();
            });
        }
        QStringList failures;
        connect(&h.engine(), &SyncEngine::itemCompleted, &context, [&failures](const SyncFileItemPtr &item) {
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus
                && item->_status != SyncFileItem::FileIgnored)
                failures.append(item->_file + QStringLiteral(": ") + item->_errorString);
        });

        QVERIFY(!h.sync());
        h.server().faults.clear();
        if (whileRunning) {
            QVERIFY(moved);
            QStringList expected;
            for (const QString &name : names)
                expected.append(QStringLiteral("incoming/") + name
                                + QStringLiteral(": The folder of the file was moved or deleted while the file "
                                                 "was downloaded."));
            failures.sort();
            QCOMPARE(failures, expected);
        } else {
            move();
        }

        // Without birth times the empty folder moved is told from a new one by the server's
        // listing, which holds files this client never saw; the temporary files of broken-off
        // downloads tell it moved.
        const bool notMoved = birthTimesHidden && whileRunning;
        failures.clear();
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        QVERIFY2(failures.isEmpty(), qPrintable(describe(failures)));
        // Not moved, the files stay where the server has them and the new folder goes up empty.
        const QString folder = notMoved ? QStringLiteral("incoming/") : QStringLiteral("archive/incoming/");
        QList<QByteArray> contents;
        for (const QString &name : names) {
            QCOMPARE(readLocal(h, folder + name), body(name));
            contents.append(body(name));
        }
        if (notMoved) {
            QVERIFY(h.remote().contains(QStringLiteral("archive/incoming")));
            QCOMPARE(h.remote().children(QStringLiteral("archive/incoming")), QStringList());
        }
        QStringList temporary;
        QDirIterator it(h.localRoot(), {QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            temporary.append(it.next());
        QVERIFY2(temporary.isEmpty(), qPrintable(describe(temporary)));
        verifyConverged(h, contents, changedOnServer);
    }

    // A folder the server would not list in a run is listed by the next, however deep it lies:
    // the folders above it keep no etag of the run that left it out.
    void folderListingRefused()
    {
        EngineHarness h;
        setUpRow(h, {dirs({"x", "x/y"}), [](EngineHarness &h) {
                         h.remote().insertFile("x/y/remote/f.txt", "theirs", 1700000900);
                     }});
        if (QTest::currentTestFailed())
            return;
        h.server().faults.addStatus("PROPFIND", davPath(h, QStringLiteral("x/y/remote")), 503);
        h.sync(); // left out, with a message
        QVERIFY(!QFileInfo::exists(h.localRoot() + "x/y/remote/f.txt"));
        h.server().faults.clear();
        QVERIFY2(syncPastBackOff(h), qPrintable(describe(h.syncErrors)));
        QCOMPARE(readLocal(h, "x/y/remote/f.txt"), "theirs");
        verifyConverged(h, {"theirs"});
    }

    // Other servers word the same answers otherwise: a run against each form syncs both ways
    // and then finds nothing to do, as against the server's own words.
    void otherServerForms_data()
    {
        using Forms = TestServer::DavForms;
        QTest::addColumn<Forms>("forms");
        QTest::addColumn<bool>("loopback"); // through Qt's own HTTP stack rather than in process
        const auto with = [](const std::function<void(Forms &)> &set) {
            Forms forms;
            set(forms);
            return forms;
        };
        QTest::newRow("own words") << Forms() << false;
        QTest::newRow("upper-case prefix") << with([](Forms &f) { f.prefix = Forms::Prefix::Upper; }) << false;
        QTest::newRow("default namespace") << with([](Forms &f) { f.prefix = Forms::Prefix::Default; }) << false;
        QTest::newRow("live property prefix")
                << with([](Forms &f) { f.prefix = Forms::Prefix::LiveProperties; }) << false;
        QTest::newRow("weak etags") << with([](Forms &f) { f.weakEtags = true; }) << false;
        QTest::newRow("quotes as entities") << with([](Forms &f) { f.quotesAsEntities = true; }) << false;
        QTest::newRow("lower-case escapes") << with([](Forms &f) { f.lowerCaseEscapes = true; }) << false;
        QTest::newRow("everything escaped")
                << with([](Forms &f) { f.escapeEverything = f.lowerCaseEscapes = true; }) << false;
        QTest::newRow("folders without slash") << with([](Forms &f) { f.folderHrefsWithoutSlash = true; }) << false;
        QTest::newRow("folder redirected to its slash")
                << with([](Forms &f) { f.redirectFolderWithoutSlash = true; }) << false;
        QTest::newRow("strict request targets") << with([](Forms &f) { f.strictRequestTargets = true; }) << false;
        QTest::newRow("strict request targets over loopback")
                << with([](Forms &f) { f.strictRequestTargets = true; }) << true;
        QTest::newRow("own words over loopback") << Forms() << true;
        QTest::newRow("gzip") << with([](Forms &f) { f.gzip = true; }) << true;
        QTest::newRow("gzip and weak etags") << with([](Forms &f) { f.gzip = f.weakEtags = true; }) << true;
    }
    void otherServerForms()
    {
        QFETCH(TestServer::DavForms, forms);
        QFETCH(bool, loopback);
        Scenario scenario;
        scenario.change = [forms](EngineHarness &h) {
            h.server().model.davForms = forms;
            h.remote().insertDirectory(QStringLiteral("Sub dir"));
            h.remote().insertDirectory(QStringLiteral("Sub dir/deeper"));
            h.remote().insertFile(QStringLiteral("Sub dir/a b~c+d&e'f(1)%.txt"), "one", 1700000100);
            h.remote().insertFile(QStringLiteral("Sub dir/deeper/\u00e9t\u00e9.txt"), "two", 1700000200);
            h.remote().insertFile(QStringLiteral("top.txt"), "three", 1700000300);
            h.mkdirLocal(QStringLiteral("local dir"));
            h.writeLocal(QStringLiteral("local dir/x~y+z.txt"), "four");
            h.writeLocal(QStringLiteral("up.txt"), "five");
            // Characters a URL gives a meaning of its own, and escapes that are a name's text.
            h.remote().insertFile(QStringLiteral("Sub dir/#1 ?x;y=z %41.txt"), "six", 1700000400);
            h.writeLocal(QStringLiteral("local dir/#2 ;p=r %2F %25.txt"), "seven");
            h.remote().insertFile(QStringLiteral("Sub dir/[draft] notes.txt"), "eight", 1700000500);
            h.writeLocal(QStringLiteral("local dir/[v2].txt"), "nine");
        };
        scenario.contents = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
        EngineHarness h(loopback ? EngineHarness::Front::Loopback : EngineHarness::Front::InProcess);
        setUpRow(h, scenario);
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        if (forms.gzip) {
            // So the downloads did come compressed.
            const auto gets = h.server().log.find("GET");
            QVERIFY(!gets.isEmpty());
            for (const auto &get : gets)
                QVERIFY(get.header("Accept-Encoding").contains("gzip"));
        }
        verifyConverged(h, scenario.contents, madeOnServer);
        if (QTest::currentTestFailed())
            return;

        // A move names its destination in a header, a deletion its item by the URL alone.
        renameLocal(h, QStringLiteral("Sub dir/a b~c+d&e'f(1)%.txt"), QStringLiteral("Sub dir/deeper/#3 [x] 100%.txt"));
        renameLocal(h, QStringLiteral("local dir"), QStringLiteral("local dir [2] #"));
        h.removeLocal(QStringLiteral("Sub dir/#1 ?x;y=z %41.txt"));
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        QVERIFY(!h.remote().find(QStringLiteral("Sub dir/#1 ?x;y=z %41.txt")));
        QCOMPARE(h.remote().find(QStringLiteral("Sub dir/deeper/#3 [x] 100%.txt"))->content, QByteArray("one"));
        QCOMPARE(h.remote().find(QStringLiteral("local dir [2] #/#2 ;p=r %2F %25.txt"))->content, QByteArray("seven"));
        verifyConverged(h, {"one", "two", "three", "four", "five", "seven", "eight", "nine"}, changedOnServer);
    }

    // A listing whose names climb out of the folder or hide a separator writes nothing outside
    // the sync root, whatever becomes of the run.
    void hostileServerNames_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("discovered"); // the item the run makes of it
        // The control: the edited listing does reach the client.
        QTest::newRow("a harmless name") << QByteArray("safe") << "safe";
        QTest::newRow("dot-dot segments") << QByteArray("victim/../../../evil") << "";
        QTest::newRow("encoded separators") << QByteArray("victim%2F..%2F..%2F..%2Fevil") << "";
        QTest::newRow("dot-dot as the name") << QByteArray("..") << "";
        QTest::newRow("encoded dot-dot as the name") << QByteArray("%2E%2E") << "";
    }
    void hostileServerNames()
    {
        QFETCH(QByteArray, href);
        QFETCH(QString, discovered);
        EngineHarness h;
        QStringList items;
        QObject::connect(&h.engine(), &SyncEngine::itemDiscovered, &h.engine(),
                         [&items](const SyncFileItemPtr &item) { items.append(item->_file); });
        h.remote().insertDirectory("victim");
        h.remote().insertFile("kept.txt", "k", 1700000900);

        // The server's own listing of the root, with one name replaced.
        TestServer::ServerRequest listing;
        listing.verb = "PROPFIND";
        listing.url = h.server().davUrl(h.server().inProcessUrl());
        listing.url.setPath(listing.url.path() + QLatin1Char('/'));
        const auto &user = h.server().model.defaultUser();
        listing.headers
                = {{"Depth", "1"},
                   {"Authorization", "Basic " + (user.id + QLatin1Char(':') + user.password).toUtf8().toBase64()}};
        TestServer::ServerResponse answer = h.server().handler.handle(listing);
        h.server().handler.finished(answer.logId, answer.status);
        const QByteArray root = davPath(h, {}).toUtf8();
        QByteArray body = answer.bodyData;
        QVERIFY2(body.contains(QByteArray(root + "/victim/")), body.left(600).constData());
        body.replace(QByteArray(root + "/victim/"), QByteArray(root + '/' + href + '/'));
        h.server().faults.addStatus("PROPFIND", davPath(h, {}), 207, body);

        h.sync();
        const QString outside = QFileInfo(h.localRoot() + QStringLiteral("..")).canonicalFilePath();
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/evil")));
        QVERIFY(!QFileInfo::exists(QFileInfo(outside).path() + QStringLiteral("/evil")));
        const QStringList inside
                = QDir(h.localRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : inside)
            QVERIFY2(name == QLatin1String("kept.txt"), qPrintable(name));
        if (!discovered.isEmpty())
            QVERIFY2(items.contains(discovered), qPrintable(describe(items)));
        for (const QString &item : std::as_const(items)) {
            QVERIFY2(!item.split(QLatin1Char('/')).contains(QStringLiteral("..")), qPrintable(item));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2ESync)
#include "teste2esync.moc"
