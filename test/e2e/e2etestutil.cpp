#include "e2etestutil.h"

#include "plugin.h"
#include "syncoracle.h"

#include <QDir>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace E2ETest {

namespace {

// What the engine's runs did, as far as the oracle needs it: the files uploaded where the journal
// had no row of a file (at their path or by their id), which no listing has refreshed since (the answer of an upload
// carries no permissions and there were none to keep, so those rows have none), and the items of the last run that
// failed.
class RunRecord : public QObject
{
public:
    RunRecord(EngineHarness &h)
        : QObject(&h.engine())
        , _h(h)
    {
        setObjectName(QStringLiteral("e2e run record"));
        connect(&h.engine(), &HKV::SyncEngine::started, this, [this] {
            _uploadsOfRun.clear();
            failedItems.clear();
            _fileRowsAtStart.clear();
            _fileIdsAtStart.clear();
            _h.journal().getFilesBelowPath(QByteArray(), [this](const HKV::SyncJournalFileRecord &record) {
                if (!record.isDirectory()) {
                    _fileRowsAtStart.insert(record.path());
                    _fileIdsAtStart.insert(record._fileId);
                }
            });
        });
        connect(&h.engine(), &HKV::SyncEngine::itemCompleted, this, [this](const HKV::SyncFileItemPtr &item) {
            if (item->_status == HKV::SyncFileItem::Success && item->_direction == HKV::SyncFileItem::Up
                && !item->isDirectory() && isUpload(item->_instruction)
                && !_fileRowsAtStart.contains(item->destination()) && !_fileIdsAtStart.contains(item->_fileId))
                _uploadsOfRun.insert(item->destination());
            else if (item->_status != HKV::SyncFileItem::Success && item->_status != HKV::SyncFileItem::NoStatus
                     && item->_status != HKV::SyncFileItem::FileIgnored && item->_status != HKV::SyncFileItem::Conflict
                     && item->_status != HKV::SyncFileItem::Restoration)
                failedItems.append({item->destination(), HKV::SyncFileItem::Status(item->_status)});
        });
        connect(&h.engine(), &HKV::SyncEngine::finished, this, [this] {
            // Discovery lists before anything is uploaded: a listing of this run refreshed the
            // rows of earlier uploads only.
            const QStringList listed = listedFolders(_h);
            uploadedUnlisted.removeIf([&listed](const QString &path) {
                return listed.contains(HKV::TestServer::RemoteTree::parentOf(path));
            });
            uploadedUnlisted.unite(_uploadsOfRun);
            _uploadsOfRun.clear();
        });
    }

    static RunRecord *of(EngineHarness &h)
    {
        return h.engine().findChild<RunRecord *>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The folders a run listed with their content, by their paths in the sync folder.
    static QStringList listedFolders(EngineHarness &h)
    {
        const QString root = davPath(h, {});
        QStringList folders;
        for (const auto &entry : h.server().log.find("PROPFIND")) {
            if (entry.header("Depth") != "1" || !(entry.path == root || entry.path.startsWith(root + QLatin1Char('/'))))
                continue;
            QString path = entry.path.mid(root.size());
            while (path.startsWith(QLatin1Char('/')))
                path.remove(0, 1);
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            folders.append(path);
        }
        return folders;
    }

    QSet<QString> uploadedUnlisted;
    QList<std::pair<QString, HKV::SyncFileItem::Status>> failedItems;

private:
    static bool isUpload(VAzerEnums::SyncInstructions instruction)
    {
        return instruction == VAzerEnums::VAZER_INSTRUCTION_NEW || instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC
                || instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT
                || instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE;
    }

    EngineHarness &_h;
    QSet<QString> _uploadsOfRun;
    // Where a file had a row, at its path or moved with its folder: an upload keeps its permissions.
    QSet<QString> _fileRowsAtStart;
    QSet<QByteArray> _fileIdsAtStart;
};

} // namespace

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
    new RunRecord(h);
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

QStringList rowsWithoutPermissions(EngineHarness &h)
{
    QStringList rows;
    h.journal().getFilesBelowPath(QByteArray(), [&rows](const HKV::SyncJournalFileRecord &record) {
        if (record._remotePerm.isNull())
            rows.append(record.path());
    });
    rows.sort();
    return rows;
}

QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

} // namespace

void verifyConverged(EngineHarness &h, const QList<QByteArray> &contents, const char *staleEtags, StaleEtags checkStale,
                     const QStringList &ignored)
{
    const QStringList problems = SyncOracle::disagreements(h.localRoot(), h.remote(), h.journal(), ignored);
    QVERIFY2(problems.isEmpty(), qPrintable(describe(problems)));
    QCOMPARE(SyncOracle::lostContents(h.localRoot(), contents), QList<QByteArray>());
    const QStringList stale = SyncOracle::staleFolderEtags(h.remote(), h.journal());
    RunRecord *record = RunRecord::of(h);
    QVERIFY2(record, "the row was not set up with setUpRow");
    // Exactly the rows of uploaded files lack permissions, until a listing of their folder.
    const QStringList lacking = rowsWithoutPermissions(h);
    QCOMPARE(lacking, sorted(record->uploadedUnlisted));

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
            // A listing also stores the server's permissions in the rows of uploaded files, and
            // in no other row.
            QStringList gained;
            for (QString &row : after.journal) {
                const QString withoutPermissions = row.left(row.lastIndexOf(QLatin1String(" perm ")) + 6);
                if (!before.journal.contains(row) && before.journal.contains(withoutPermissions)) {
                    row = withoutPermissions;
                    gained.append(row.left(row.indexOf(QLatin1String(" type "))));
                }
            }
            gained.sort();
            const QStringList listed = RunRecord::listedFolders(h);
            QStringList refreshed;
            for (const QString &path : std::as_const(lacking)) {
                if (listed.contains(HKV::TestServer::RemoteTree::parentOf(path)))
                    refreshed.append(path);
            }
            QCOMPARE(gained, refreshed);
            QCOMPARE(rowsWithoutPermissions(h), sorted(record->uploadedUnlisted));
            const bool onlyListings = std::all_of(requests.cbegin(), requests.cend(), [](const QString &request) {
                return request.startsWith(QLatin1String("PROPFIND "));
            });
            QVERIFY2(onlyListings, qPrintable(describe(requests)));
        }
        // Where no folder is left to list again, the second run already sends one request.
        if (run == 3 || stale.isEmpty())
            QVERIFY2(requests.size() == 1, qPrintable(QStringLiteral("run %1: ").arg(run) + describe(requests)));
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

void verifyHeldBack(EngineHarness &h)
{
    const int questions = h.massDeletionQuestions;
    const auto before = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
    QVERIFY(!h.sync());
    QCOMPARE(h.massDeletionQuestions, questions > 0 ? questions + 1 : 0);
    const QStringList requests = requestsOf(h);
    const bool onlyListings = std::all_of(requests.cbegin(), requests.cend(), [](const QString &request) {
        return request.startsWith(QLatin1String("PROPFIND "));
    });
    QVERIFY2(onlyListings, qPrintable(describe(requests)));
    const auto after = SyncOracle::snapshot(h.localRoot(), h.remote(), h.journal());
    QVERIFY2(before == after, qPrintable(describe(before.differences(after))));
}

bool syncPastBackOff(EngineHarness &h)
{
    if (h.sync())
        return true;
    // Only an item waiting out its back-off on the error blacklist may fail the run.
    RunRecord *record = RunRecord::of(h);
    if (!record)
        return false;
    QStringList failures;
    for (const auto &[path, status] : std::as_const(record->failedItems)) {
        if (status != HKV::SyncFileItem::BlacklistedError)
            failures.append(path + QStringLiteral(": ") + QString::number(int(status)));
    }
    if (record->failedItems.isEmpty() || !failures.isEmpty()) {
        qWarning("the run failed for another reason than a back-off: %s",
                 qPrintable(describe(failures + h.syncErrors)));
        return false;
    }
    h.journal().wipeErrorBlacklist();
    return h.sync();
}

void verifyRecovery(EngineHarness &h, const QString &what, const QList<QByteArray> &contents)
{
    h.server().faults.clear();
    QVERIFY2(syncPastBackOff(h), qPrintable(what + QStringLiteral(": ") + describe(h.syncErrors)));
    verifyConverged(h, contents, nullptr, StaleEtags::Unchecked);
    if (QTest::currentTestFailed())
        qWarning("%s", qPrintable(what));
}

void noteUploadsOfAnotherProcess(EngineHarness &h)
{
    RunRecord *record = RunRecord::of(h);
    QVERIFY(record);
    for (const QString &path : rowsWithoutPermissions(h)) {
        HKV::SyncJournalFileRecord row;
        QVERIFY(h.journal().getFileRecord(path, &row));
        QVERIFY2(!row.isDirectory(), qPrintable(path));
        record->uploadedUnlisted.insert(path);
    }
}

Scenario withStaleEtags(Scenario s, const char *why)
{
    s.staleEtags = why;
    return s;
}

} // namespace E2ETest
