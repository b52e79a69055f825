#include "e2etestutil.h"

#include "plugin.h"
#include "syncoracle.h"

#include <QDir>
#include <QTest>

#include <algorithm>

namespace E2ETest {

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

void excludeAsAFolderDoes(HKV::SyncEngine &engine)
{
    engine.excludedFiles().addManualExclude(QStringLiteral("*.~*"));
}

void setUpRow(EngineHarness &h, const Scenario &scenario)
{
    excludeAsAFolderDoes(h.engine());
    if (scenario.vfs != HKV::Vfs::Off) {
        const auto vfs = h.startStrategy(HKV::createVfsFromPlugin(scenario.vfs));
        QVERIFY2(vfs, "the virtual-file plug-in could not be loaded");
        QVERIFY(vfs->setPinState(QString(), HKV::PinState::Unspecified));
    }
    if (scenario.prepare)
        scenario.prepare(h);
    scenario.change(h);
}

QString davPath(EngineHarness &h, const QString &path)
{
    const QString root = h.server().handler.davRoot(h.server().model.defaultUserId);
    return path.isEmpty() ? root : root + QLatin1Char('/') + path;
}

QString describe(const QStringList &lines)
{
    return lines.join(QStringLiteral("; "));
}

namespace {

QStringList requestsOf(EngineHarness &h)
{
    QStringList requests;
    for (const auto &entry : h.server().log.entries())
        requests.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
    return requests;
}

// The answer of an upload carries no permissions, so the row of an uploaded file has none until
// a listing of its folder brings them: the second run writes them when it lists that folder.
constexpr char uploadedWithoutPermissions[] = "an uploaded file's journal row has no permissions until a listing";

} // namespace

void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents, const char *staleEtags, StaleEtags checkStale,
                     const QStringList &ignored)
{
    const QStringList problems = SyncOracle::disagreements(h.localRoot(), h.remote(), h.journal(), ignored);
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
            // A listing also stores the server's permissions in rows that had none.
            int permissionsStored = 0;
            for (QString &row : after.journal) {
                const QString withoutPermissions = row.left(row.lastIndexOf(QLatin1String(" perm ")) + 6);
                if (!before.journal.contains(row) && before.journal.contains(withoutPermissions)) {
                    row = withoutPermissions;
                    ++permissionsStored;
                }
            }
            if (permissionsStored > 0)
                QEXPECT_FAIL("", uploadedWithoutPermissions, Continue);
            QVERIFY2(permissionsStored == 0, "the second run stored permissions");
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

void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents)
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

} // namespace E2ETest
