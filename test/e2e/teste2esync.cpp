#include "abstractnetworkjob.h"
#include "configfile.h"
#include "enginetestutil.h"
#include "networktestutil.h"
#include "ownprocess.h"
#include "syncoracle.h"
#include "vfsoff.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

using namespace HKV;
using namespace EngineTest;
using namespace E2ETest;
using Front = DiscoveryTest::DiscoveryHarness::Front;
using HKV::TestServer::Fault;
using HKV::TestServer::FaultActions;

namespace {

// One row of the suite: a synced starting state, the changes on either side, and what the run
// must come to. Unless a row says otherwise, after the run the three trees agree, no content is
// lost, and a second run sends one request and changes nothing.
struct Scenario
{
    std::function<void(EngineHarness &)> prepare = {};
    std::function<void(EngineHarness &)> change = {};
    // Needs file content moved: waits for the transfer layer.
    bool transfers = false;
    bool succeeds = true;
    // The three trees agree after the run.
    bool converges = true;
    // Contents that must still be found locally afterwards (conflict copies count).
    QList<QByteArray> contents = {};
    // Asked about a mass deletion: true cancels; unset: the question is not expected.
    std::optional<bool> massDeletionAnswer = std::nullopt;
    std::function<void(EngineHarness &)> check = {};
    // Set where the run leaves folders with an etag that is not the server's (the next run
    // lists them again): why. The check then is an expected failure until that is mended.
    const char *staleEtags = nullptr;
};

using Step = std::function<void(EngineHarness &)>;

Step dirs(const QStringList &paths)
{
    return [paths](EngineHarness &h) {
        for (const QString &path : paths)
            h.addSyncedDir(path);
    };
}

Step files(const QStringList &paths)
{
    return [paths](EngineHarness &h) {
        for (const QString &path : paths)
            h.addSynced(path, "content of " + path.toUtf8());
    };
}

Step both(Step first, Step second)
{
    return [first, second](EngineHarness &h) {
        first(h);
        second(h);
    };
}

void renameLocal(EngineHarness &h, const QString &from, const QString &to)
{
    QVERIFY(QDir(h.localRoot()).rename(from, to));
}

// The decoded request path of an item of the default user, as faults match it.
QString davPath(EngineHarness &h, const QString &path)
{
    const QString root = h.server().handler.davRoot(h.server().model.defaultUserId);
    return path.isEmpty() ? root : root + QLatin1Char('/') + path;
}

QString describe(const QStringList &lines)
{
    return lines.join(QStringLiteral("; "));
}

QStringList requestsOf(EngineHarness &h)
{
    QStringList requests;
    for (const auto &entry : h.server().log.entries())
        requests.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
    return requests;
}

// The oracle after a run that should have converged: the trees agree and nothing was lost; a
// second run transfers nothing and changes nothing, and the run after it sends one request.
// Fault and crash rows leave stale folder etags or not depending on where the run stopped.
enum class StaleEtags { Checked, Unchecked };

void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents = {}, const char *staleEtags = nullptr,
                     StaleEtags checkStale = StaleEtags::Checked)
{
    const QStringList problems = SyncOracle::disagreements(h.localRoot(), h.remote(), h.journal());
    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
    QCOMPARE(SyncOracle::lostContents(h.localRoot(), contents), QList<QByteArray>());
    const QStringList stale = SyncOracle::staleFolderEtags(h.remote(), h.journal());

    for (int run = 2; run <= 3; ++run) {
        auto before = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
        QVERIFY2(h.sync(), qPrintable(describe(h.syncErrors)));
        auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
        const QStringList requests = requestsOf(h);
        if (run == 2) {
            // Listing a folder again refreshes its row, nothing else.
            for (const QString &folder : stale) {
                after.journalFolderEtags[folder] = before.journalFolderEtags.value(folder);
                const auto isRow = [&folder](const QString &row) { return row.startsWith(folder + QLatin1Char(' ')); };
                after.journal.removeIf(isRow);
                for (const QString &row : std::as_const(before.journal)) {
                    if (isRow(row))
                        after.journal.append(row);
                }
                after.journal.sort();
                before.journal.sort();
            }
            const bool onlyListings = std::all_of(requests.cbegin(), requests.cend(), [](const QString &request) {
                return request.startsWith(QLatin1String("PROPFIND "));
            });
            QVERIFY2(onlyListings, qPrintable(describe(requests)));
        } else {
            QVERIFY2(requests.size() == 1, qPrintable(describe(requests)));
        }
        QVERIFY2(before == after,
                 qPrintable(QStringLiteral("run %1: ").arg(run) + describe(before.differences(after))));
    }

    // What the suite asks in the end: the second run already sends one request.
    if (checkStale == StaleEtags::Unchecked)
        return;
    if (staleEtags)
        QEXPECT_FAIL("", staleEtags, Continue);
    QVERIFY2(stale.isEmpty(), qPrintable(describe(stale)));
}

// After a run that a fault or a crash broke off: the next run converges, once items that
// failed have waited out their back-off on the error blacklist.
void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents = {})
{
    h.server().faults.clear();
    if (!h.sync()) {
        h.journal().wipeErrorBlacklist();
        QVERIFY2(h.sync(), qPrintable(what + QStringLiteral(": ") + describe(h.syncErrors)));
    }
    verifyConverged(h, contents, nullptr, StaleEtags::Unchecked);
    if (QTest::currentTestFailed())
        qWarning("%s", qPrintable(what));
}

Scenario withStaleEtags(Scenario s, const char *why)
{
    s.staleEtags = why;
    return s;
}

// Known deviations from "the second run sends one request".
constexpr char madeOnServer[] = "a folder made on the server gets no etag in the journal, its parent keeps the old one";
constexpr char changedOnServer[] = "a folder whose content the run changed on the server keeps its old etag";
constexpr char typeChangedLocally[] = "a folder made locally for a type change keeps the etag _invalid_";

QList<std::pair<const char *, Scenario>> allScenarios()
{
    QList<std::pair<const char *, Scenario>> rows;
    const auto add = [&rows](const char *name, Scenario s) { rows.append({name, std::move(s)}); };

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
        s.converges = false;
        s.check = [](EngineHarness &h) {
            // Moved where this client does not sync: gone here, kept on the server.
            QVERIFY(!QFileInfo::exists(h.localRoot() + "a"));
            QVERIFY(!QFileInfo::exists(h.localRoot() + "unsynced"));
            QVERIFY(h.remote().contains("unsynced/a"));
            QVERIFY(h.sync());
            QVERIFY(h.remote().contains("unsynced/a"));
        };
        add("folder moved remote into a selective-sync folder", s);
    }
    add("file renamed local", {files({"f.txt"}), [](EngineHarness &h) { renameLocal(h, "f.txt", "g.txt"); }});
    add("file moved remote",
        {both(dirs({"d"}), files({"f.txt"})), [](EngineHarness &h) { h.remote().rename("f.txt", "d/f.txt"); }});
    add("file replaced by a folder remote",
        withStaleEtags({files({"x"}),
                        [](EngineHarness &h) {
                            h.remote().remove("x");
                            h.remote().insertDirectory("x");
                        }},
                       typeChangedLocally));
    add("file replaced by a folder local",
        withStaleEtags({files({"x", "keep.txt"}),
                        [](EngineHarness &h) {
                            h.removeLocal("x");
                            h.mkdirLocal("x");
                        }},
                       madeOnServer));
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
         false,
         true,
         true,
         {},
         std::nullopt,
         [](EngineHarness &h) { QVERIFY(h.remote().contains("gone")); },
         madeOnServer});
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt"})),
                   [](EngineHarness &h) { QVERIFY(QDir(h.localRoot()).removeRecursively()); }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            QVERIFY(h.remote().contains("d/f.txt"));
            QCOMPARE(h.syncErrors.value(0), QStringLiteral("Unable to find local sync folder."));
            QCOMPARE(h.engine().anotherSyncNeeded(), FollowUpLater);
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
        };
        add("empty server listing", s);
    }

    // Items that stay local: the rest of the tree converges, they are neither uploaded now nor
    // by the next run, and nothing of them is lost.
    const auto staysLocal = [&add](const char *name, Step change, const QString &path) {
        Scenario s{dirs({"d"}), std::move(change)};
        s.converges = false;
        s.check = [path](EngineHarness &h) {
            QVERIFY(QFileInfo::exists(h.localRoot() + path));
            QVERIFY(!h.remote().contains(path));
            h.sync();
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
    {
        Scenario s{both(dirs({"d"}), files({"d/f.txt", "g.txt"})), [](EngineHarness &h) {
                       ConfigFile().setPromptDeleteFiles(true);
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
        };
        add("emptied or unmounted local root: the question, answered cancel", s);
    }
    {
        Scenario s{dirs({"d"}), [](EngineHarness &h) {
                       h.mkdirLocal("d/new");
                       h.server().faults.addStatus("MKCOL", davPath(h, "d/new"), 503, {}, 1);
                   }};
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) {
            // Blacklisted: the next run leaves it alone until the back-off has passed.
            QVERIFY(!h.sync());
            QCOMPARE(h.server().log.count("MKCOL"), 0);
            h.journal().wipeErrorBlacklist();
            QVERIFY(h.sync());
            verifyConverged(h, {}, madeOnServer);
        };
        add("blacklisted folder retried after the back-off", s);
    }

    // File content moves: these rows wait for the transfer layer.
    const auto content = [&add](const char *name, Step prepare, Step change, QList<QByteArray> contents = {}) {
        Scenario s{std::move(prepare), std::move(change)};
        s.transfers = true;
        s.contents = std::move(contents);
        add(name, s);
    };
    content("new file local", dirs({"d"}), [](EngineHarness &h) { h.writeLocal("d/new.txt", "new"); });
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
    content("folder replaced by a file remote", dirs({"x"}), [](EngineHarness &h) {
        h.remote().remove("x");
        h.remote().insertFile("x", "file now", 1700000600);
    });
    content("folder renamed remote while a file changed in it", both(dirs({"a"}), files({"a/f.txt"})),
            [](EngineHarness &h) {
                h.remote().rename("a", "b");
                h.writeLocal("a/f.txt", "edited", 1700000700);
            },
            {"edited"});
    // Interrupted transfers: the faulted run fails, the next one resumes and converges.
    const auto resumed = [&add](const char *name, QVariantMap capabilities, Step change) {
        Scenario s{{}, [capabilities, change](EngineHarness &h) {
                       if (!capabilities.isEmpty())
                           h.account()->setCapabilities(capabilities);
                       SyncOptions options = h.engine().syncOptions();
                       options._initialChunkSize = 100 * 1000;
                       options.setMinChunkSize(100 * 1000);
                       options.setMaxChunkSize(100 * 1000);
                       h.engine().setSyncOptions(options);
                       change(h);
                   }};
        s.transfers = true;
        s.succeeds = false;
        s.converges = false;
        s.check = [](EngineHarness &h) { verifyRecovery(h, QStringLiteral("after the interrupted transfer")); };
        add(name, s);
    };
    const QByteArray big(350 * 1000, 'b');
    const auto cutAnswer = [](EngineHarness &h, const QByteArray &verb, const QString &path, int skip) {
        Fault fault;
        fault.verb = verb;
        fault.path = path;
        fault.actions.drop = FaultActions::Drop::AfterHeaders;
        fault.skip = skip;
        fault.times = 1;
        h.server().faults.add(fault);
    };
    resumed("upload resumed after a fault: single PUT", {}, [big, cutAnswer](EngineHarness &h) {
        h.writeLocal("big.bin", big);
        cutAnswer(h, "PUT", davPath(h, "big.bin"), 0);
    });
    resumed("upload resumed after a fault: chunking v1", {{"files", QVariantMap{{"bigfilechunking", true}}}},
            [big, cutAnswer](EngineHarness &h) {
                h.writeLocal("big.bin", big);
                cutAnswer(h, "PUT", davPath(h, "big.bin") + "*", 1);
            });
    resumed("upload resumed after a fault: chunking v2", {{"dav", QVariantMap{{"chunking", "1.0"}}}},
            [big, cutAnswer](EngineHarness &h) {
                h.writeLocal("big.bin", big);
                cutAnswer(h, "PUT", "/remote.php/dav/uploads/*", 1);
            });
    resumed("download resumed after a drop inside the body", {}, [big](EngineHarness &h) {
        h.remote().insertFile("big.bin", big, 1700000800);
        Fault fault;
        fault.verb = "GET";
        fault.path = davPath(h, "big.bin");
        fault.actions.drop = FaultActions::Drop::InBody;
        fault.actions.dropAfterBodyBytes = 200 * 1000;
        fault.times = 1;
        h.server().faults.add(fault);
    });
    content("large tree", {}, [](EngineHarness &h) {
        for (int d = 0; d < 20; ++d) {
            for (int f = 0; f < 20; ++f)
                h.remote().insertFile(QStringLiteral("t%1/f%2").arg(d).arg(f), QByteArray::number(d * 100 + f),
                                      1700000000);
        }
    });
    return rows;
}

// The rows the fault and crash runs replay, each request of their run in turn: small trees.
QList<std::pair<const char *, Scenario>> replayedScenarios()
{
    Scenario folders = withStaleEtags({both(dirs({"a", "b", "c"}), files({"c/f.txt"})),
                                       [](EngineHarness &h) {
                                           h.mkdirLocal("a/new");
                                           h.remote().insertDirectory("b/remote");
                                           h.remote().remove("c");
                                           renameLocal(h, "b", "b2");
                                       }},
                                      madeOnServer);
    Scenario content{both(dirs({"d"}), files({"d/changed.txt", "d/gone.txt", "both.txt"})), [](EngineHarness &h) {
                         h.writeLocal("d/new.txt", "new here", 1700001000);
                         h.remote().insertFile("d/new-remote.txt", "new there", 1700001000);
                         h.remote().modifyFile("d/changed.txt", "changed there", 1700001100);
                         h.removeLocal("d/gone.txt");
                         h.writeLocal("both.txt", "mine", 1700001200);
                         h.remote().modifyFile("both.txt", "theirs", 1700001300);
                     }};
    content.transfers = true;
    content.contents = {"new here", "new there", "changed there", "mine", "theirs"};
    return {{"folders", folders}, {"files", content}};
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestE2ESync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ConfigFile().setPromptDeleteFiles(false); }
    void cleanup() { AbstractNetworkJob::httpTimeout = 0; }

    void scenarios_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : allScenarios())
            QTest::newRow(name) << scenario;
    }
    void scenarios()
    {
        QFETCH(Scenario, scenario);
        if (scenario.transfers)
            QSKIP("transfers");

        EngineHarness h;
        if (scenario.prepare)
            scenario.prepare(h);
        scenario.change(h);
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
            verifyConverged(h, scenario.contents, scenario.staleEtags);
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

    // A server fault at each request of a run in turn: the run may fail, the next one converges.
    void faultAtEveryRequest_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("drop");
        QTest::addColumn<bool>("stall");
        const struct
        {
            const char *name;
            int status;
            FaultActions::Drop drop;
            bool stall;
        } faults[] = {
                {"503", 503, FaultActions::Drop::None, false},
                {"423 locked", 423, FaultActions::Drop::None, false},
                {"507 insufficient storage", 507, FaultActions::Drop::None, false},
                {"drop after headers", 0, FaultActions::Drop::AfterHeaders, false},
                {"drop inside the body", 0, FaultActions::Drop::InBody, false},
                {"stall past the time-out", 0, FaultActions::Drop::None, true},
        };
        for (const auto &[scenarioName, scenario] : replayedScenarios()) {
            for (const auto &fault : faults) {
                QTest::addRow("%s, %s", scenarioName, fault.name)
                        << scenario << fault.status << int(fault.drop) << fault.stall;
            }
        }
    }
    void faultAtEveryRequest()
    {
        QFETCH(Scenario, scenario);
        QFETCH(int, status);
        QFETCH(int, drop);
        QFETCH(bool, stall);
        if (scenario.transfers)
            QSKIP("transfers");
        if (stall)
            AbstractNetworkJob::httpTimeout = 500;

        for (int k = 1;; ++k) {
            QVERIFY2(k < 100, "the run never ends");
            EngineHarness h(Front::Loopback);
            scenario.prepare(h);
            scenario.change(h);

            bool hit = false;
            Fault fault;
            fault.status = status;
            fault.actions.drop = FaultActions::Drop(drop);
            fault.actions.dropAfterBodyBytes = 20;
            fault.actions.stall = stall;
            fault.skip = k - 1;
            fault.times = 1;
            fault.onHit = [&hit](const TestServer::ServerRequest &) { hit = true; };
            h.server().faults.add(fault);

            h.sync();
            if (!hit) {
                QVERIFY2(k > 1, "the fault never hit");
                break;
            }
            verifyRecovery(h, QStringLiteral("fault at request %1").arg(k), scenario.contents);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The run in a process of its own, killed at each of its requests in turn: a fresh process
    // then syncs, and nothing is lost, the journal opens and the trees agree.
    void crashAtEveryRequest_data()
    {
        QTest::addColumn<Scenario>("scenario");
        for (const auto &[name, scenario] : replayedScenarios())
            QTest::newRow(name) << scenario;
    }
    void crashAtEveryRequest()
    {
        if (ParvellTest::inOwnProcess()) {
            runChildSync();
            return;
        }
        QFETCH(Scenario, scenario);
        if (scenario.transfers)
            QSKIP("transfers");

        for (int k = 1;; ++k) {
            QVERIFY2(k < 100, "the run never ends");
            EngineHarness h(Front::Loopback);
            scenario.prepare(h);
            scenario.change(h);
            h.journal().close();

            qint64 pid = 0;
            bool hit = false;
            Fault crash;
            crash.actions.stall = true;
            crash.skip = k - 1;
            crash.times = 1;
            crash.onHit = [&pid, &hit](const TestServer::ServerRequest &) {
                hit = true;
                ::kill(pid_t(pid), SIGKILL);
            };
            h.server().faults.add(crash);

            const auto &user = h.server().model.defaultUser();
            const std::unique_ptr<QProcess> child(
                    ParvellTest::startInOwnProcess(QStringLiteral("crashAtEveryRequest"),
                                                   {{"PARVELL_E2E_LOCAL_ROOT", h.localRoot().toUtf8()},
                                                    {"PARVELL_E2E_JOURNAL", h.journal().databaseFilePath().toUtf8()},
                                                    {"PARVELL_E2E_URL", h.server().loopbackUrl().toString().toUtf8()},
                                                    {"PARVELL_E2E_USER", user.id.toUtf8()},
                                                    {"PARVELL_E2E_PASSWORD", user.password.toUtf8()}}));
            QVERIFY(child->waitForStarted());
            pid = child->processId();
            QTRY_VERIFY_WITH_TIMEOUT(child->state() == QProcess::NotRunning, 60000);
            if (!hit) {
                QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                         child->readAll().constData());
                QVERIFY2(k > 1, "no request was ever killed");
                break;
            }
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);

            verifyRecovery(h, QStringLiteral("crash at request %1").arg(k), scenario.contents);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    // The child's part of a crash row: one sync of the folder the parent prepared.
    static void runChildSync()
    {
        SyncJournalDb journal(qEnvironmentVariable("PARVELL_E2E_JOURNAL"));
        const auto account = NetworkTest::loopbackAccount(QUrl(qEnvironmentVariable("PARVELL_E2E_URL")),
                                                          qEnvironmentVariable("PARVELL_E2E_USER"),
                                                          qEnvironmentVariable("PARVELL_E2E_PASSWORD"));
        SyncOptions options;
        options._vfs = QSharedPointer<VfsOff>::create();
        SyncEngine engine(account, qEnvironmentVariable("PARVELL_E2E_LOCAL_ROOT"), options, QStringLiteral("/"),
                          &journal);
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.first().first().toBool());
    }
};

QTEST_GUILESS_MAIN(TestE2ESync)
#include "teste2esync.moc"
