/*
 * Runs lock and unlock jobs against an in-process server and checks the request sent, the result
 * signalled, the lock and etag kept in the journal, and the write bits of the local file. init()
 * builds a new server, account, local file and journal for each run, with client and server
 * agreeing on the file's version. run() is the common path: it starts one job, waits until the job
 * has destroyed itself and returns what it reported. Ordinary locks are set directly on the
 * server's file, while unusual replies are planted as faults that answer in the server's place.
 */
#include "account.h"
#include "configfile.h"
#include "filesystembase.h"
#include "lockfilejob.h"
#include "networktestutil.h"
#include "rawsqlite.h"
#include "scratchdir.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Without a leading slash, as the journal and the server's file tree take it; run() adds the slash
// for the job.
const QString filePath = QStringLiteral("Documents/a.odt");
// The same file as the job requests it for the user alice. Planted faults must use exactly this
// path to be hit.
const QString davFilePath = QStringLiteral("/remote.php/dav/files/alice/Documents/a.odt");

// True only if owner, group and others all lack the write bit; a single one left counts as
// writable.
bool isReadOnly(const QString &path)
{
    // The bits themselves: whether this process may write depends on who runs the test.
    const auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !(QFile::permissions(path) & writeBits);
}

// A lock answer as the server words it, from element name and text.
QByteArray lockAnswer(const QList<QPair<QByteArray, QByteArray>> &properties)
{
    // Declares the two prefixes that the loop below uses. Elements appear only if a caller lists
    // them, which is how tests leave out the lock state or the owner.
    QByteArray body = "<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:bw=\"http://parvell.invalid/ns/maker\">";
    for (const auto &[name, text] : properties) {
        // getetag is a standard DAV property, the other names belong to the server's own
        // namespace: {"lock", "0"} becomes a bw:lock element with the text 0. The text is not
        // escaped, so callers must pass what is valid inside XML.
        const QByteArray tag = name == "getetag" ? QByteArray("d:getetag") : QByteArray("bw:" + name);
        body += '<' + tag + '>' + text + "</" + tag + '>';
    }
    return body + "</d:prop>\n";
}

// Keeps a count and a list instead of flags, so that a job which reports twice, or reports both
// success and failure, is noticed.
struct Outcome
{
    int successes = 0;
    QList<QVariantList> errors; // status, error text, lock owner name
};

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row may lock the file or damage the
// journal without affecting the next. The configuration directory is the one fixture kept for the
// whole run.
class TestLockFileJob : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    // Held by pointer so that init() can replace the fixtures and cleanup() can choose the order
    // in which they go.
    std::unique_ptr<Server> _server;
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;
    // The version the client believes the server has, without quotes. writeRecord() stores it and
    // run() hands it to the job. Tests that modify the server's file leave it as it is, so that it
    // becomes outdated.
    QByteArray _knownEtag;

    // The synced files live below sync/, while the journal lies beside that folder and not in it.
    QString localFile() const { return _dir->filePath(QStringLiteral("sync/") + filePath); }
    QString journalPath() const { return _dir->filePath(QStringLiteral("journal.db")); }

    // Sets the feature on both sides, in what the client believes and in what the server offers,
    // so that the two can't contradict each other. The plain "locking" entry stays in either case:
    // the server can still lock, but knows no lock types.
    void announceLockTypes(bool typed)
    {
        QVariantMap files{{QStringLiteral("locking"), QStringLiteral("1.0")}};
        if (typed)
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        _account->setCapabilities({{QStringLiteral("files"), files}});
        _server->model.setCapability(QStringLiteral("files/api-feature-lock-type"),
                                     typed ? QJsonValue(QStringLiteral("1.0")) : QJsonValue());
    }

    // Reads the row afresh on each call. If there is no row, the caller gets an invalid record,
    // which unrecordedAnswerIsAnError() checks for.
    SyncJournalFileRecord record()
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(filePath, &rec);
        return rec;
    }

    // The journal row of the file as the last sync left it.
    void writeRecord(const SyncJournalFileLockInfo &lock = {}, const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord rec;
        rec._path = filePath.toUtf8();
        rec._type = VAzerEnums::ItemTypeFile;
        rec._modtime = 1700000000;
        rec._etag = _knownEtag;
        rec._fileId = "00000002prvl";
        rec._lockstate = lock;
        // A mangled name makes this the row of an encrypted file; without one the encryption
        // fields keep their defaults.
        if (!mangledName.isEmpty()) {
            rec._e2eMangledName = mangledName;
            rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        }
        // On failure QVERIFY leaves only this helper. The test is marked as failed, but its caller
        // carries on.
        QVERIFY(_journal->setFileRecord(rec));
        _journal->commit(QStringLiteral("test"));
    }

    // Runs one job to its end and returns its signals. The job gets the known etag, even where the
    // server's file has moved on. If it reports nothing within ten seconds, the outcome has no
    // success and no error, which tests that compare both counts catch.
    Outcome run(SyncFileItemEnums::LockStatus state,
                SyncFileItemEnums::LockOwnerType ownerType = SyncFileItemEnums::UserLock)
    {
        auto *job = new LockFileJob(_account, _journal.get(), QLatin1Char('/') + filePath, QStringLiteral("/"),
                                    _dir->filePath(QStringLiteral("sync")), QString::fromLatin1(_knownEtag), state,
                                    ownerType);
        Outcome outcome;
        connect(job, &LockFileJob::finishedWithoutError, this, [&outcome] { ++outcome.successes; });
        connect(job, &LockFileJob::finishedWithError, this,
                [&outcome](int status, const QString &error, const QString &owner) {
                    outcome.errors.append({status, error, owner});
                });
        // The job deletes itself, so the spy is attached while the pointer is certain to be valid,
        // before start().
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        destroyed.wait(10000);
        return outcome;
    }

private Q_SLOTS:
    // Points the configuration at a scratch directory before init() makes the first account, so
    // that the test stays away from the settings of whoever runs it.
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_configDir.path())); }

    // The order matters. The server comes first because the account is tied to it, the file is
    // inserted before writeRecord() because its etag goes into the row, and the directory must
    // exist before the journal is opened in it.
    void init()
    {
        // Already empty after a regular cleanup(). Dropping it here too makes sure that no account
        // outlives the server replaced below.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server = std::make_unique<Server>();
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob"));
        _server->files().insertFile(QStringLiteral("Documents/other.odt"), "other");
        // Server and journal start from the same etag, so a lock request succeeds unless the test
        // changes the file.
        _knownEtag = _server->files().insertFile(filePath, "content").etag;
        _account = NetworkTest::inProcessAccount(*_server);
        // Typed locks are the default; requests() sets the feature again for each row.
        announceLockTypes(true);

        _dir = std::make_unique<ParvellTest::ScratchDir>();
        _dir->writeFile(QStringLiteral("sync/") + filePath, "content");
        _journal = std::make_unique<SyncJournalDb>(journalPath());
        writeRecord();
    }

    // The journal goes first, as its database lies in the scratch directory, which is kept until
    // init() replaces it. The account and pending deletions follow while the server still exists,
    // and the server goes last.
    void cleanup()
    {
        _journal.reset();
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
    }

    // An empty lockType means that the header must be missing, not that it is sent empty.
    // Otherwise "0" stands for a user lock and "2" for a token lock.
    void requests_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("lockType");

        using S = SyncFileItemEnums::LockStatus;
        using T = SyncFileItemEnums::LockOwnerType;
        QTest::newRow("user lock") << int(S::LockedItem) << int(T::UserLock) << true << QByteArray("LOCK")
                                   << QByteArray("0");
        QTest::newRow("token lock") << int(S::LockedItem) << int(T::TokenLock) << true << QByteArray("LOCK")
                                    << QByteArray("2");
        QTest::newRow("app lock names no type")
                << int(S::LockedItem) << int(T::AppLock) << true << QByteArray("LOCK") << QByteArray();
        // Asks for a token lock, but a server that doesn't announce lock types must not be sent
        // one.
        QTest::newRow("server without lock types")
                << int(S::LockedItem) << int(T::TokenLock) << false << QByteArray("LOCK") << QByteArray();
        QTest::newRow("unlock") << int(S::UnlockedItem) << int(T::UserLock) << true << QByteArray("UNLOCK")
                                << QByteArray("0");
    }

    void requests()
    {
        QFETCH(int, state);
        QFETCH(int, ownerType);
        QFETCH(bool, typed);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, lockType);
        announceLockTypes(typed);
        // The unlock row takes a lock first, so that there is something to release, and checks
        // that this worked.
        if (state == SyncFileItemEnums::UnlockedItem)
            QCOMPARE(run(SyncFileItemEnums::LockedItem).successes, 1);
        // Also drops the LOCK request made just above, so that exactly one entry is left to
        // examine.
        _server->log.clear();

        // The outcome is ignored here; answers() covers it.
        run(SyncFileItemEnums::LockStatus(state), SyncFileItemEnums::LockOwnerType(ownerType));
        const auto entries = _server->log.entries();
        QCOMPARE(entries.size(), 1);
        const auto &request = entries.first();
        QCOMPARE(request.verb, verb);
        QCOMPARE(request.path, davFilePath);
        QCOMPARE(request.bodySize, 0);
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        // header() gives an empty value for a missing header as well, so its presence has to be
        // checked separately from its value.
        QCOMPARE(hasHeader(request.headers, "X-User-Lock-Type"), !lockType.isEmpty());
        QCOMPARE(request.header("X-User-Lock-Type"), lockType);
        // LOCK is tied to the known version, with the etag in quotes, so the server can refuse it
        // for a changed file. UNLOCK carries no such condition.
        QCOMPARE(request.header("If-Match"), verb == "LOCK" ? '"' + _knownEtag + '"' : QByteArray());
    }

    // What the server answers ends up in the journal row and in the local file's write bits.
    void answers_data()
    {
        // The state of the server's file before the job runs: who holds which lock, and whether
        // the content has changed since the client last saw it. "none" matches no branch in
        // answers() and leaves the file untouched.
        QTest::addColumn<QString>("serverLock");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("startReadOnly");
        QTest::addColumn<int>("status"); // 0: success
        QTest::addColumn<QString>("ownerName");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("lockedType");
        QTest::addColumn<bool>("readOnly");

        using S = SyncFileItemEnums::LockStatus;
        using T = SyncFileItemEnums::LockOwnerType;
        const int lock = S::LockedItem;
        const int unlock = S::UnlockedItem;
        QTest::newRow("own user lock stays writable")
                << "none" << lock << int(T::UserLock) << false << 0 << "" << true << int(T::UserLock) << false;
        QTest::newRow("own token lock stays writable")
                << "none" << lock << int(T::TokenLock) << false << 0 << "" << true << int(T::TokenLock) << false;
        QTest::newRow("user lock of another user")
                << "bob user" << lock << int(T::UserLock) << false << 423 << "Bob" << true << int(T::UserLock) << true;
        // The file is both locked and newer than the client knows. The reply is then 412 and not
        // 423, so no owner is reported, but the lock still reaches the journal and the local file
        // still becomes read-only.
        QTest::newRow("changed and locked by another user") << "bob user changed" << lock << int(T::UserLock) << false
                                                            << 412 << "" << true << int(T::UserLock) << true;
        // For a token lock the reported name is "Sync tool", the lock's editor, and not the
        // display name Bob. The app lock below reports "Text" in the same way.
        QTest::newRow("token lock of another user") << "bob token" << lock << int(T::TokenLock) << false << 423
                                                    << "Sync tool" << true << int(T::TokenLock) << true;
        // The lock belongs to alice, the account's own user, yet it refuses her user lock and
        // makes the local file read-only, since an app holds it.
        QTest::newRow("own app lock") << "alice app" << lock << int(T::UserLock) << false << 423 << "Text" << true
                                      << int(T::AppLock) << true;
        // Starts with a read-only file. The unlock succeeds and clears the lock in the journal,
        // but the write bits are not given back.
        QTest::newRow("unlock never makes writable")
                << "alice user" << unlock << int(T::UserLock) << true << 0 << "" << false << int(T::UserLock) << true;
        // Releasing a lock that doesn't exist counts as success, so an unlock can be repeated.
        QTest::newRow("unlock an unlocked file")
                << "none" << unlock << int(T::UserLock) << false << 0 << "" << false << int(T::UserLock) << false;
        QTest::newRow("unlock the lock of another user") << "bob user" << unlock << int(T::UserLock) << false << 423
                                                         << "Bob" << true << int(T::UserLock) << true;
        // A refusal because of the version alone: no lock is recorded and the file stays writable.
        QTest::newRow("lock a changed file")
                << "changed" << lock << int(T::UserLock) << false << 412 << "" << false << int(T::UserLock) << false;
    }

    // Puts the server into the row's state, runs one job, then compares the signals, the journal
    // row and the write bits with what the row expects.
    void answers()
    {
        QFETCH(QString, serverLock);
        QFETCH(int, state);
        QFETCH(int, ownerType);
        QFETCH(bool, startReadOnly);
        QFETCH(int, status);
        QFETCH(QString, ownerName);
        QFETCH(bool, locked);
        QFETCH(int, lockedType);
        QFETCH(bool, readOnly);

        // A reference into the server's own tree, so assigning to item.lock changes what the
        // server answers. This way bob's locks need no second account.
        RemoteItem &item = *_server->files().find(filePath);
        // Beginning and end are matched separately, so "bob user changed" gets both the
        // modification and the lock.
        if (serverLock.startsWith(QLatin1String("bob user"))) {
            if (serverLock.endsWith(QLatin1String("changed")))
                _server->files().modifyFile(filePath, "bob's version");
            // The values are given by position, here and in the branches below, so they must
            // follow the order of the fields in RemoteLock.
            item.lock = {true, RemoteLock::UserLock, QStringLiteral("bob"), QStringLiteral("Bob"), {}, 1700000100,
                         1800, QStringLiteral("t1")};
        } else if (serverLock == QLatin1String("bob token")) {
            item.lock = {true,
                         RemoteLock::TokenLock,
                         QStringLiteral("bob"),
                         QStringLiteral("Bob"),
                         QStringLiteral("Sync tool"),
                         1700000100,
                         600,
                         QStringLiteral("t2")};
        } else if (serverLock == QLatin1String("alice app")) {
            item.lock = {true,
                         RemoteLock::AppLock,
                         QStringLiteral("alice"),
                         QStringLiteral("Alice Example"),
                         QStringLiteral("Text"),
                         1700000100,
                         0,
                         QStringLiteral("t3")};
        } else if (serverLock == QLatin1String("alice user")) {
            item.lock = {true,
                         RemoteLock::UserLock,
                         QStringLiteral("alice"),
                         QStringLiteral("Alice Example"),
                         {},
                         1700000100,
                         1800,
                         QStringLiteral("t4")};
            // The client has to know of the lock as well. If the row started out unlocked, finding
            // it unlocked afterwards would not show that the job cleared it.
            SyncJournalFileLockInfo known;
            known._locked = true;
            known._lockOwnerId = QStringLiteral("alice");
            known._lockOwnerDisplayName = QStringLiteral("Alice Example");
            known._lockTime = 1700000100;
            writeRecord(known);
        } else if (serverLock == QLatin1String("changed")) {
            _server->files().modifyFile(filePath, "changed on the server");
        }
        if (startReadOnly)
            FileSystem::setFileReadOnly(localFile(), true);

        const Outcome outcome = run(SyncFileItemEnums::LockStatus(state), SyncFileItemEnums::LockOwnerType(ownerType));
        // Status 0 stands for success. Either way exactly one signal is expected, and none of the
        // other kind.
        QCOMPARE(outcome.successes, status == 0 ? 1 : 0);
        QCOMPARE(outcome.errors.size(), status == 0 ? 0 : 1);
        if (status) {
            QCOMPARE(outcome.errors.first().at(0).toInt(), status);
            // A held lock is told by its owner; other failures carry a text.
            QCOMPARE(outcome.errors.first().at(1).toString().isEmpty(), status == 423);
            QCOMPARE(outcome.errors.first().at(2).toString(), ownerName);
        }

        // The journal is compared with the server's state after the job, so the time and token of
        // a lock granted just now need not be known in advance.
        const RemoteLock &serverState = _server->files().find(filePath)->lock;
        const SyncJournalFileRecord rec = record();
        const SyncJournalFileLockInfo &stored = rec._lockstate;
        QCOMPARE(stored._locked, locked);
        // QCOMPARE needs the same type on both sides, hence the cast.
        QCOMPARE(stored._lockOwnerType, qint64(lockedType));
        QCOMPARE(stored._lockOwnerId, serverState.owner);
        QCOMPARE(stored._lockOwnerDisplayName, serverState.ownerDisplayName);
        QCOMPARE(stored._lockEditorApp, serverState.editor);
        QCOMPARE(stored._lockTime, serverState.time);
        QCOMPARE(stored._lockTimeout, serverState.timeout);
        QCOMPARE(stored._lockToken, serverState.token);
        if (locked)
            QVERIFY(stored._lockTime > 0);
        // Only a granted lock vouches that the server still has the version the client knows.
        const bool granted = status == 0 && state == SyncFileItemEnums::LockedItem;
        // After a granted lock the journal must hold the etag the server has now. In the other
        // cases it must keep the old one: taking over the etag of a changed file would hide that
        // change from the next sync.
        QCOMPARE(rec._etag, granted ? _server->files().find(filePath)->etag : _knownEtag);
        QCOMPARE(isReadOnly(localFile()), readOnly);
    }

    // The journal knows the file by its readable path, the server by its mangled name. The job has
    // to send the request to the mangled name and store the lock in the row of the readable path.
    void encryptedFileIsLockedUnderItsServerName()
    {
        // Replaces the etag from init(), which belongs to the plain file; the lock request is
        // conditional and must fit this one.
        _knownEtag = _server->files().insertFile(QStringLiteral("8f2a9c"), "ciphertext").etag;
        writeRecord({}, "8f2a9c");
        _server->log.clear();

        QCOMPARE(run(SyncFileItemEnums::LockedItem).successes, 1);
        QCOMPARE(_server->log.count("LOCK"), 1);
        QCOMPARE(_server->log.entries().first().path, QStringLiteral("/remote.php/dav/files/alice/8f2a9c"));
        QVERIFY(_server->files().find(QStringLiteral("8f2a9c"))->lock.locked);
        // record() looks the row up by the readable path, so the lock was not filed under the
        // server's name.
        QVERIFY(record()._lockstate._locked);
    }

    // An answer that does not show the requested state (a redirect, a body without the lock or
    // with another state) is an error, and the journal keeps the lock it knew.
    void answersWithoutTheRequestedState_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const int lock = int(SyncFileItemEnums::LockedItem);
        const int unlock = int(SyncFileItemEnums::UnlockedItem);
        // Describes a lock completely but leaves out the lock element itself. The rows below
        // insert one, so that the state is the only thing wrong with the answer.
        const QByteArray bobsLock = lockAnswer({{"lock-owner", "bob"},
                                                {"lock-owner-displayname", "Bob"},
                                                {"lock-owner-type", "0"},
                                                {"lock-time", "1700000100"}});
        QTest::newRow("lock answered 302") << lock << 302 << QByteArray();
        QTest::newRow("lock answered 302 with an unlocked body") << lock << 302 << lockAnswer({{"lock", "0"}});
        // The reply offers an etag without showing a lock, so the journal must not take that etag
        // over.
        QTest::newRow("lock without a lock element") << lock << 200 << lockAnswer({{"getetag", "\"e9-gzip\""}});
        QTest::newRow("lock with an empty lock element") << lock << 200 << lockAnswer({{"lock", ""}});
        QTest::newRow("lock with an empty body") << lock << 200 << QByteArray();
        QTest::newRow("lock created without a body") << lock << 201 << QByteArray();
        QTest::newRow("lock answered unlocked") << lock << 200 << lockAnswer({{"lock", "0"}, {"getetag", ""}});
        // 5 is neither 0 nor 1 and must not pass for locked just because it isn't zero. replace()
        // changes its object, so the row works on a copy of the constant.
        QTest::newRow("lock state out of range")
                << lock << 200
                << QByteArray(bobsLock).replace("<bw:lock-owner>", "<bw:lock>5</bw:lock><bw:lock-owner>");
        QTest::newRow("unlock answered 302") << unlock << 302 << QByteArray();
        QTest::newRow("unlock with an empty body") << unlock << 200 << QByteArray();
        // The opposite case: a complete and valid lock of bob's, but in answer to an unlock. It
        // must not replace the lock in the journal either.
        QTest::newRow("unlock answered locked")
                << unlock << 200
                << QByteArray(bobsLock).replace("<bw:lock-owner>", "<bw:lock>1</bw:lock><bw:lock-owner>");
    }

    // Starts from a journal row with a lock of alice's whose token is "old", so that both a
    // cleared and an overwritten lock would be noticed.
    void answersWithoutTheRequestedState()
    {
        QFETCH(int, requested);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SyncJournalFileLockInfo earlier;
        earlier._locked = true;
        earlier._lockOwnerId = QStringLiteral("alice");
        earlier._lockOwnerDisplayName = QStringLiteral("Alice Example");
        earlier._lockTime = 5;
        earlier._lockToken = QStringLiteral("old");
        writeRecord(earlier);
        const auto state = SyncFileItemEnums::LockStatus(requested);
        // The planted reply answers in the server's place, so the verb has to match the request
        // that the job makes for this state.
        _server->faults.addStatus(state == SyncFileItemEnums::LockedItem ? "LOCK" : "UNLOCK", davFilePath, status,
                                  body);

        const Outcome outcome = run(state);
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        // The error carries the status of the reply even if that is 200, so the status alone
        // doesn't tell a receiver whether the job succeeded.
        QCOMPARE(outcome.errors.first().at(0).toInt(), status);
        QCOMPARE(outcome.errors.first().at(1).toString(),
                 QStringLiteral("The server's reply does not show the requested lock state."));
        const SyncJournalFileRecord rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(rec._lockstate._lockToken, QStringLiteral("old"));
        QCOMPARE(rec._etag, _knownEtag);
        QVERIFY(!isReadOnly(localFile()));
    }

    // An answer that leaves the journal as it was must not pass for success.
    void unrecordedAnswerIsAnError_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: the server's own answer
        QTest::addColumn<QString>("journal"); // "row", "none" or "refusing"
        QTest::addColumn<QString>("error");

        // Says that bob holds a lock but gives neither his display name nor the time.
        const QByteArray incomplete = lockAnswer({{"lock", "1"}, {"lock-owner", "bob"}, {"lock-owner-type", "0"}});
        QTest::newRow("lock without owner name and time") << incomplete << "row"
                                                          << "The server's reply does not describe the lock.";
        // Owner type 1 is an app lock, which is reported under the name of its editor; this answer
        // has none.
        QTest::newRow("app lock without editor")
                << lockAnswer({{"lock", "1"}, {"lock-owner", "bob"}, {"lock-owner-type", "1"}, {"lock-time", "9"}})
                << "row"
                << "The server's reply does not describe the lock.";
        // A lock whose owner type names none of the known types cannot be described.
        QTest::newRow("owner type out of range") << lockAnswer({{"lock", "1"},
                                                                {"lock-owner", "bob"},
                                                                {"lock-owner-displayname", "Bob"},
                                                                {"lock-owner-type", "7"},
                                                                {"lock-time", "1700000100"}})
                                                 << "row"
                                                 << "The server's reply does not describe the lock.";
        QTest::newRow("body with a document type") << "<!DOCTYPE x>" + lockAnswer({{"lock", "0"}}) << "row"
                                                   << "The server sent an invalid reply to the lock request.";
        // The declaration and the opening d:prop tag take 88 bytes, the opening lock tag ends at
        // 97 and its text at 98, so the cut falls inside the closing tag. A parser has seen the
        // state 1 by then and must still reject the body.
        QTest::newRow("body cut short") << lockAnswer({{"lock", "1"}}).left(100) << "row"
                                        << "The server sent an invalid reply to the lock request.";
        // Here and in the next row the server really grants the lock; the failure is on the local
        // side.
        QTest::newRow("file unknown to the journal") << QByteArray() << "none"
                                                     << "The file is not known to the local sync database.";
        QTest::newRow("journal refuses the write") << QByteArray() << "refusing"
                                                   << "The lock state could not be saved in the local sync database";
    }

    // Each row has a reply with status 200 that must still end in an error, because the lock did
    // not get into the journal.
    void unrecordedAnswerIsAnError()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, journal);
        QFETCH(QString, error);
        if (!body.isEmpty())
            _server->faults.addStatus("LOCK", davFilePath, 200, body);
        if (journal == QLatin1String("none")) {
            QVERIFY(_journal->deleteFileRecord(filePath));
            _journal->commit(QStringLiteral("test"));
        } else if (journal == QLatin1String("refusing")) {
            // Closed first, so that the second connection can change the schema without meeting
            // this one's locks. run() and record() use the same object afterwards and need it to
            // open the database again.
            _journal->close();
            ParvellTest::RawSqlite raw(journalPath());
            // Covers both ways of writing the row. ABORT makes the statement fail and undoes it,
            // while reading still works, so record() can check the row below.
            for (const char *event : {"INSERT", "UPDATE"}) {
                QCOMPARE(raw.exec(QByteArray("CREATE TRIGGER refuse_") + event + " BEFORE " + event
                                  + " ON metadata BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                         SQLITE_OK);
            }
        }

        const Outcome outcome = run(SyncFileItemEnums::LockedItem);
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().at(0).toInt(), 200);
        // Compares the beginning only, since the message about the refused write may go on after
        // the text given in the row. On failure the whole message is printed.
        QVERIFY2(outcome.errors.first().at(1).toString().startsWith(error),
                 qPrintable(outcome.errors.first().at(1).toString()));

        const SyncJournalFileRecord rec = record();
        // In the "none" row the job must not create a record for a file that the journal doesn't
        // know.
        QCOMPARE(rec.isValid(), journal != QLatin1String("none"));
        // Holds without a row as well, because a default record is unlocked.
        QVERIFY(!rec._lockstate._locked);
        QVERIFY(!isReadOnly(localFile()));
    }

    // The body claims a lock in a well-formed answer, but with status 500 it must not be applied
    // to the journal.
    void otherFailuresLeaveEverythingAlone()
    {
        _server->faults.addStatus("LOCK", davFilePath, 500, lockAnswer({{"lock", "1"}}));
        const Outcome outcome = run(SyncFileItemEnums::LockedItem);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().at(0).toInt(), 500);
        QVERIFY(!outcome.errors.first().at(1).toString().isEmpty());
        QVERIFY(!record()._lockstate._locked);
        QCOMPARE(record()._etag, _knownEtag);
    }

    // The counterpart to the test above: with 412 the body does count. The row starts out
    // unlocked, the reply says that alice still holds the lock, and the journal has to take this
    // over even though the job fails.
    void unlockRefusedWhileStillLocked()
    {
        // The answer names no owner type, and the lock is expected to be recorded all the same.
        _server->faults.addStatus("UNLOCK", davFilePath, 412,
                                  lockAnswer({{"lock", "1"},
                                              {"lock-owner", "alice"},
                                              {"lock-owner-displayname", "Alice Example"},
                                              {"lock-time", "1700000100"}}));
        const Outcome outcome = run(SyncFileItemEnums::UnlockedItem);
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().at(0).toInt(), 412);
        QVERIFY(record()._lockstate._locked);
    }
};

// A core application is enough: the jobs and the waiting in run() need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestLockFileJob)
#include "testlockfilejob.moc"
