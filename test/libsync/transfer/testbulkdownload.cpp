/*
 * Runs bulk download jobs against a Vfs double and checks what reaches the Vfs, the journal, the
 * disk and the itemCompleted signal. init() joins a fresh ServerFixture, a PlaceholderVfs and the
 * job factory before a test and collects completed items as pairs of file and status. One test
 * takes the propagator's whole start() path; the others hand items straight to a job through
 * runJob() and check the status it finished with. Failures are switched on through fields of the
 * Vfs or the propagator's abort flag, which must be set before the job runs.
 */
#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "ownprocess.h"
#include "propagationtestutil.h"
#include "syncjournalfilerecord.h"
#include "transferjobs.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace PropagationTest;

namespace {

// Parses a server permission string. What counts for the tests here is the letter W: "WDNVR"
// leaves a file writable, "DNVR" makes it read-only.
RemotePermissions perms(const QString &letters)
{
    return RemotePermissions::fromServerString(letters,
                                               RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty);
}

// A placeholder Vfs of the mode the bulk download serves: it writes empty placeholder files and
// records each call.
class PlaceholderVfs : public RecordingVfs
{
    Q_OBJECT
public:
    explicit PlaceholderVfs(const QString &root)
        : _root(root)
    { }

    Mode mode() const override { return WindowsCfApi; }

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList files;
        for (const SyncFileItemPtr &item : items)
            files.append(item->_file);
        // Recorded before createError is looked at, so a call that fails is listed as well. An
        // empty list therefore means that the job did not ask for placeholders at all.
        calls.append(files);
        if (!createError.isEmpty())
            return createError;
        // WriteOnly creates a missing file and truncates an existing one, so a placeholder ends up
        // with zero bytes. The first file that cannot be opened ends the loop, and those before it
        // stay on disk.
        for (const SyncFileItemPtr &item : items) {
            QFile f(_root + item->_file);
            if (!f.open(QIODevice::WriteOnly))
                return f.errorString();
        }
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &fileName, const SyncFileItem &item,
                                                                     const QString &replacesFile,
                                                                     UpdateMetadataTypes updateType) override
    {
        // The base class runs first so that this conversion is already counted in the comparison:
        // with lockedAt = 3 the third call sees a size of 3. Locked then replaces whatever the
        // base class answered.
        const auto result = RecordingVfs::convertToPlaceholder(fileName, item, replacesFile, updateType);
        if (converted.size() == lockedAt)
            return ConvertToPlaceholderResult::Locked;
        return result;
    }

    // One entry per createPlaceholders() call, with the relative names of its items in the order
    // given.
    QList<QStringList> calls;
    // Empty means success; another text is returned as the error before a file is created.
    QString createError;
    // A size is never negative, so -1 switches the lock off.
    qsizetype lockedAt = -1; // the nth conversion (from 1) answers Locked
private:
    // The item's relative name is appended directly, so this must end with a slash.
    QString _root;
};

} // namespace

class TestBulkDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> _setup;
    // Shared with the options given to the propagator, so a field a test sets after init() still
    // takes effect in the job.
    QSharedPointer<PlaceholderVfs> _vfs;
    TransferJobs _factory;
    // In order of arrival. The status is copied when the signal comes, and a file reported twice
    // shows up as two entries.
    QList<QPair<QString, SyncFileItem::Status>> _completed;

    QuenmarkPropagator *propagator() { return _setup->fixture->propagator.get(); }
    QString local(const QString &relative) { return _setup->fixture->localPath + relative; }

    // Etag and file id are derived from the name, so a record read back can be matched to its
    // file: "d/f042" gets the id "id-d/f042".
    SyncFileItemPtr virtualFile(const QString &file)
    {
        auto item = makeItem(file, VAzerEnums::VAZER_INSTRUCTION_NEW, SyncFileItem::Down,
                             VAzerEnums::ItemTypeVirtualFile);
        item->_etag = "e-" + file.toUtf8();
        item->_fileId = "id-" + file.toUtf8();
        item->_modtime = 1700000000;
        item->_remotePerm = perms(QStringLiteral("WDNVR"));
        return item;
    }

    // Runs a bulk download job of the factory over the items; the status it finished with.
    SyncFileItem::Status runJob(const QList<SyncFileItemPtr> &items)
    {
        std::unique_ptr<PropagatorJob> job(_factory.createBulkDownloadJob(propagator()));
        // QVERIFY and QCOMPARE leave the enclosing function with a plain return, which does not
        // compile in one that returns a value. In a lambda they leave just the lambda; the failure
        // is recorded and the run goes on.
        for (const SyncFileItemPtr &item : items)
            [&] { QVERIFY(_factory.addBulkDownloadItem(job.get(), item)); }();
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        // No event loop runs between scheduling and this check, so the job has to finish inside
        // scheduleSelfOrChild().
        [&] { QCOMPARE(finished.count(), 1); }();
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }

private Q_SLOTS:
    void init()
    {
        _setup = std::make_unique<ServerFixture>();
        _vfs = QSharedPointer<PlaceholderVfs>::create(_setup->fixture->localPath);
        SyncOptions options;
        options._vfs = _vfs;
        propagator()->setSyncOptions(options);
        // The propagator gets a pointer to a member of the test object, which is still there when
        // cleanup() destroys the fixture.
        propagator()->setTransferJobFactory(&_factory);
        _completed.clear();
        connect(propagator(), &QuenmarkPropagator::itemCompleted, this,
                [this](const SyncFileItemPtr &item, ErrorCategory) {
                    _completed.append({item->_file, SyncFileItem::Status(item->_status)});
                });
    }
    void cleanup()
    {
        _vfs.reset();
        _setup.reset();
    }

    // Unlike the tests using runJob(), this one also covers how the propagator sorts the contents
    // of a new directory: 100 virtual files have to arrive at the Vfs together.
    void directoryOfVirtualFilesTakesOneCall()
    {
        SyncFileItemVector items{makeDir(QStringLiteral("d"), VAzerEnums::VAZER_INSTRUCTION_NEW)};
        // The number is padded to three digits, which gives d/f000 to d/f099. The record of d/f042
        // read at the end is one of them.
        for (int i = 0; i < 100; ++i)
            items.append(virtualFile(QStringLiteral("d/f%1").arg(i, 3, 10, QLatin1Char('0'))));
        // An ordinary download beside them is not the bulk job's.
        items.append(makeItem(QStringLiteral("d/plain"), VAzerEnums::VAZER_INSTRUCTION_NEW));
        QSignalSpy finished(propagator(), &QuenmarkPropagator::finished);
        propagator()->start(std::move(items));
        QVERIFY(finished.wait(10000));

        QCOMPARE(_vfs->calls.size(), 1);
        QCOMPARE(_vfs->calls.first().size(), 100);
        int successes = 0;
        // The prefix d/f leaves out the directory and d/plain, whose outcome is not counted here.
        for (const auto &[file, status] : std::as_const(_completed))
            successes += file.startsWith(QLatin1String("d/f")) && status == SyncFileItem::Success;
        QCOMPARE(successes, 100);
        SyncJournalFileRecord record;
        QVERIFY(_setup->fixture->journal->getFileRecord(QStringLiteral("d/f042"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileId, QByteArray("id-d/f042"));
    }

    void refusedAndIgnoredItems()
    {
        _setup->fixture->dir.mkpath(QStringLiteral("elsewhere"));
        // The link lies in the sync folder and points to a folder beside it. A placeholder written
        // to link/a would land in elsewhere/a, which the last check looks for.
        QVERIFY(QFile::link(_setup->fixture->dir.filePath(QStringLiteral("elsewhere")), local(QStringLiteral("link"))));
        auto plain = makeItem(QStringLiteral("plain"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        auto dir = makeDir(QStringLiteral("dir"), VAzerEnums::VAZER_INSTRUCTION_NEW);
        // runJob() checks that addBulkDownloadItem() answers true for all four items, so that
        // answer does not tell whether the job will report the item.
        const auto status
                = runJob({plain, dir, virtualFile(QStringLiteral("link/a")), virtualFile(QStringLiteral("link/b"))});
        QCOMPARE(status, SyncFileItem::Success);
        // Refused items are not reported; those below a link are ignored, and nothing is created.
        const QList<QPair<QString, SyncFileItem::Status>> expected{{"link/a", SyncFileItem::FileIgnored},
                                                                   {"link/b", SyncFileItem::FileIgnored}};
        QCOMPARE(_completed, expected);
        QVERIFY(_vfs->calls.isEmpty());
        QVERIFY(!QFileInfo::exists(_setup->fixture->dir.filePath(QStringLiteral("elsewhere/a"))));
    }

    void nameClashRefusesTheBatch()
    {
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        // On disk B.txt differs from the item b.txt in case alone. a.txt and c.txt have no clash,
        // yet one clash holds back the whole batch: b.txt is the one item reported, and no
        // placeholder is asked for.
        _setup->fixture->dir.writeFile(QStringLiteral("sync/B.txt"), "local");
        const auto status = runJob({virtualFile(QStringLiteral("a.txt")), virtualFile(QStringLiteral("b.txt")),
                                    virtualFile(QStringLiteral("c.txt"))});
        QCOMPARE(status, SyncFileItem::FileNameClash);
        const QList<QPair<QString, SyncFileItem::Status>> expected{{"b.txt", SyncFileItem::FileNameClash}};
        QCOMPARE(_completed, expected);
        QVERIFY(_vfs->calls.isEmpty());
    }

    // Four items named 1 to 4 go into one job. A failed placeholder call is reported for all four,
    // while a failed conversion ends the job at that item and those behind it go unreported.
    void failures_data()
    {
        QTest::addColumn<QString>("createError");
        QTest::addColumn<QString>("convertError");
        QTest::addColumn<int>("lockedAt");
        QTest::addColumn<bool>("abortFirst");
        QTest::addColumn<SyncFileItem::Status>("jobStatus");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("abort requested") << QString() << QString() << -1 << true << SyncFileItem::NormalError
                                         << QStringList();
        QTest::newRow("placeholders fail")
                << QStringLiteral("no space") << QString() << -1 << false << SyncFileItem::NormalError
                << QStringList{"1 NormalError", "2 NormalError", "3 NormalError", "4 NormalError"};
        // Items 1 and 2 are converted before the lock appears and keep their Success. The job
        // takes the status of item 3, and item 4 is not reached.
        QTest::newRow("third in use") << QString() << QString() << 3 << false << SyncFileItem::SoftError
                                      << QStringList{"1 Success", "2 Success", "3 SoftError"};
        QTest::newRow("journal error") << QString() << QStringLiteral("broken") << -1 << false
                                       << SyncFileItem::FatalError << QStringList{"1 FatalError"};
    }
    void failures()
    {
        QFETCH(QString, createError);
        QFETCH(QString, convertError);
        QFETCH(int, lockedAt);
        QFETCH(bool, abortFirst);
        _vfs->createError = createError;
        _vfs->error = convertError;
        _vfs->lockedAt = lockedAt;
        // The fixture is rebuilt for each row, so the flag does not carry over to the next one.
        propagator()->_abortRequested = abortFirst;
        QList<SyncFileItemPtr> items;
        for (int i = 1; i <= 4; ++i)
            items.append(virtualFile(QString::number(i)));
        // QTEST compares with the named column of the current row, which is why jobStatus and
        // reported are not fetched above.
        QTEST(runJob(items), "jobStatus");
        QStringList reported;
        // The status is written as its enum key, so an entry reads "3 SoftError", and a failed
        // comparison shows names rather than numbers.
        for (const auto &[file, status] : std::as_const(_completed))
            reported.append(file + QLatin1Char(' ')
                            + QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(status)));
        QTEST(reported, "reported");
        if (lockedAt == 3)
            QCOMPARE(items.at(2)->_errorString, QStringLiteral("The file 3 is currently in use"));
        if (!convertError.isEmpty())
            QCOMPARE(items.first()->_errorString, QStringLiteral("Error updating metadata: broken"));
    }

    // A file ends up read-only when W is missing, or when it is locked by anything but the user's
    // own user or token lock. An app lock makes it read-only even if it carries the user's own
    // name.
    void readOnlyFollowsLockAndPermissions_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("readOnly");
        const QString me = QStringLiteral("alice");
        const QString other = QStringLiteral("bob");
        QTest::newRow("unlocked, writable") << false << 0 << QString() << "WDNVR" << false;
        QTest::newRow("unlocked, no write permission") << false << 0 << QString() << "DNVR" << true;
        QTest::newRow("own user lock") << true << int(SyncFileItemEnums::UserLock) << me << "WDNVR" << false;
        QTest::newRow("own token lock") << true << int(SyncFileItemEnums::TokenLock) << me << "WDNVR" << false;
        QTest::newRow("own lock, no write permission")
                << true << int(SyncFileItemEnums::UserLock) << me << "DNVR" << true;
        QTest::newRow("other's user lock") << true << int(SyncFileItemEnums::UserLock) << other << "WDNVR" << true;
        QTest::newRow("other's token lock") << true << int(SyncFileItemEnums::TokenLock) << other << "WDNVR" << true;
        QTest::newRow("app lock of own user") << true << int(SyncFileItemEnums::AppLock) << me << "WDNVR" << true;
    }
    void readOnlyFollowsLockAndPermissions()
    {
        QFETCH(bool, locked);
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(QString, permissions);
        QFETCH(bool, readOnly);
        auto item = virtualFile(QStringLiteral("f.txt"));
        item->_locked = locked ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType(ownerType);
        item->_lockOwnerId = owner;
        item->_remotePerm = perms(permissions);
        // The rows count "alice" as the own user, which holds only if the account has that name.
        QCOMPARE(_setup->account->davUser(), QStringLiteral("alice"));
        QCOMPARE(runJob({item}), SyncFileItem::Success);
        // Read from the file on disk rather than from the item, so the job must really have
        // changed the file's permissions.
        const bool writable = QFileInfo(local(QStringLiteral("f.txt"))).permissions() & QFileDevice::WriteOwner;
        QCOMPARE(!writable, readOnly);
    }
};

QTEST_GUILESS_MAIN(TestBulkDownload)
#include "testbulkdownload.moc"
