/*
 * Drives the remote and the local directory listing jobs through real runs and checks what they
 * emit. For the remote job a test first shapes the test server, with a file tree, a canned
 * PROPFIND answer or a fault, then starts the job and spins the event loop until its single result
 * has been caught. The local job reads scratch directories instead, mostly run directly on the
 * test's own thread. Both jobs report along two paths that are checked together: the list of
 * accepted entries, and separate items for entries they refused. The fixture is shared by the
 * tests and reset before each one, so server set-up has to happen inside the test and before the
 * job starts.
 */
#include "account.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "discoverytestutil.h"
#include "networktestutil.h"
#include "requestetagjob.h"
#include "scratchdir.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace HKV;
using namespace ParvellTest;
using namespace HKV::TestServer;

namespace {

using Listing = HttpResult<QList<RemoteInfo>>;

// Ends in a slash so that relative paths can simply be appended: davRoot + "A/ok" is the href of
// the file ok in folder A. Routes and faults below are registered without that trailing slash.
const QByteArray davRoot = "/remote.php/dav/files/alice/";

// Inserts both arguments as they are. The caller has to pass an href that is already
// percent-encoded, and properties that are well-formed XML using the d: or qm: prefix.
QByteArray response(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Declares the d: and qm: prefixes, so the fragments from response() are valid XML only inside
// this envelope. With an empty argument it yields a well-formed document without a single entry,
// which failures_data() relies on.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://parvell.invalid/ns/server\">"
            + responses + "</d:multistatus>";
}

// The collection element is what makes an entry a folder. fileProps has an empty resourcetype
// instead.
const QByteArray folderProps = "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"dir\"</d:getetag>";
const QByteArray fileProps = "<d:resourcetype/><d:getetag>\"f\"</d:getetag><d:getcontentlength>3</d:getcontentlength>";

// The defaults describe a good listing, 207 being WebDAV's Multi-Status. failures() overrides both
// to build answers that must be rejected.
ServerResponse xmlAnswer(const QByteArray &body, int status = 207,
                         const QByteArray &contentType = "application/xml; charset=utf-8")
{
    ServerResponse r;
    r.status = status;
    r.setBody(body, contentType);
    return r;
}

// Keeps the order of the listing, so a comparison with the result also checks the order of the
// entries.
QStringList names(const QList<RemoteInfo> &entries)
{
    QStringList result;
    for (const RemoteInfo &entry : entries)
        result.append(entry.name);
    return result;
}

// Sorts, unlike the overload for remote entries, because a file system returns directory entries
// in no guaranteed order.
QStringList names(const QList<LocalInfo> &entries)
{
    QStringList result;
    for (const LocalInfo &entry : entries)
        result.append(entry.name);
    result.sort();
    return result;
}

// The one result of a listing job, caught as it leaves.
struct ListingCatcher
{
    // Has two layers: the optional says whether the job has ended, the Listing inside says whether
    // it succeeded. Hence QVERIFY(*catcher.result) tests for success, while has_value() is also
    // true for an error.
    std::optional<Listing> result;
    // Copied while finished is being handled, so a test can read it later without touching the job
    // pointer again.
    QByteArray fingerprint;

    // Connect before start(), so that the result cannot be emitted unseen. The handler stores the
    // result first and then takes the fingerprint from the job that is still emitting.
    void watch(DiscoverySingleDirectoryJob *job, QObject *context)
    {
        QObject::connect(job, &DiscoverySingleDirectoryJob::finished, context, [this, job](const Listing &r) {
            result = r;
            fingerprint = job->_dataFingerprint;
        });
    }
    // Runs the event loop for up to ten seconds, which is also what lets the network request
    // proceed. Returns at once if the result is already there, and false on a timeout.
    bool wait()
    {
        return QTest::qWaitFor([this] { return result.has_value(); }, 10000);
    }
};

} // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first to get the rows
// for the test of the same name. The helpers stay outside the slots section so that they are not
// taken for tests.
class TestDiscoveryListings : public QObject
{
    Q_OBJECT

    DiscoveryTest::ServerWithAccount _fixture;
    // Emptied at the start of list() and readLocal(), so it holds the refused entries of the
    // latest run only. Tests that build a job by hand do not fill it.
    QList<SyncFileItemPtr> _items;

    // Lists path ("" for the root) and returns the result; refused entries land in _items.
    Listing list(const QString &path, bool root = false, QList<QVariantList> *etags = nullptr,
                 EncryptionStatusEnums::ItemEncryptionStatus status
                 = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted)
    {
        _items.clear();
        auto *job = new DiscoverySingleDirectoryJob(_fixture.account, path, QStringLiteral("/"), {}, status);
        if (root)
            job->setIsRootPath();
        ListingCatcher catcher;
        catcher.watch(job, this);
        // The spy and the connections have to exist before start(), or early signals would be
        // lost.
        QSignalSpy etag(job, &DiscoverySingleDirectoryJob::etag);
        connect(job, &DiscoverySingleDirectoryJob::itemDiscovered, this,
                [this](const SyncFileItemPtr &item) { _items.append(item); });
        job->start();
        // A timeout turns into an error with code -1, which none of the tests expects as a code.
        // It also avoids dereferencing an empty optional below.
        if (!catcher.wait())
            return HttpError{-1, QStringLiteral("no answer")};
        // QSignalSpy is itself a list of argument lists. The assignment copies that part out,
        // because the spy ends with this function.
        if (etags)
            *etags = etag;
        return *catcher.result;
    }

    // Runs the local job on this thread.
    QList<QVariantList> readLocal(const QString &root, const QString &relative, QString *signal)
    {
        _items.clear();
        DiscoverySingleLocalDirectoryJob job(_fixture.account, root, relative, nullptr, true);
        // The job lives on the stack, so it must not be deleted as a runnable. It is never handed
        // to a pool here, run() is called directly.
        job.setAutoDelete(false);
        QList<QVariantList> result;
        // The three outcome signals share one record: the name goes to *signal and the argument to
        // result. One entry in result therefore means that exactly one outcome was emitted.
        connect(&job, &DiscoverySingleLocalDirectoryJob::finished, this, [&](const QList<LocalInfo> &list) {
            *signal = QStringLiteral("finished");
            // The list is wrapped as one variant, so tests get it back with
            // value<QList<LocalInfo>>() from the first argument of the first entry.
            result.append(QVariantList{QVariant::fromValue(list)});
        });
        connect(&job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [&](const QString &error) {
            *signal = QStringLiteral("fatal");
            result.append(QVariantList{error});
        });
        connect(&job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [&](const QString &error) {
            *signal = QStringLiteral("nonfatal");
            result.append(QVariantList{error});
        });
        connect(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, this,
                [this](const SyncFileItemPtr &item) { _items.append(item); });
        // Emitter and receiver are on the same thread, so the handlers run inside this call and
        // everything is recorded when it returns. No event loop is needed, and capturing locals by
        // reference is fine.
        job.run();
        return result;
    }

    // Listings with the folder's own entry first, as usual, and last.
    static void addFolderOrderRows()
    {
        // Shared by rootListing and redirectedListing. A job that took the first entry for the
        // folder itself would pass the first row and fail the second.
        QTest::addColumn<bool>("folderLast");
        QTest::newRow("folder first") << false;
        QTest::newRow("folder last") << true;
    }

private Q_SLOTS:
    // QtTest calls init() before each test function and again before each data row, but
    // cleanupTestCase() just once after the last test.
    void init() { _fixture.reset(); }
    void cleanupTestCase() { _fixture.clear(); }

    // A listing whose job goes (its run aborted) ends with it: a stalled request would otherwise
    // keep the listing, and with it the account, alive for ever.
    void listingEndsWithItsJob()
    {
        // A stalled request gets no answer, so it stays in flight until the client gives it up.
        _fixture.server->faults.addActions("PROPFIND", QStringLiteral("*"), {.stall = true});
        auto *job = new DiscoverySingleDirectoryJob(_fixture.account, QString(), QStringLiteral("/"), {},
                                                    EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        job->start();
        // Waits until the request has reached the server. Deleting the job earlier could leave the
        // count at 0 from the start, and the check after the delete would prove nothing.
        QTRY_COMPARE(_fixture.server->log.inFlight(), 1);
        delete job;
        QTRY_COMPARE(_fixture.server->log.inFlight(), 0);
    }

    // The folder's own entry is found wherever the listing puts it.
    void rootListing_data() { addFolderOrderRows(); }
    void rootListing()
    {
        QFETCH(bool, folderLast);
        _fixture.server->model.listFolderLast = folderLast;
        RemoteTree &files = _fixture.server->files();
        files.dataFingerprint = "fp1";
        files.insertDirectory(QStringLiteral("dir"));
        files.insertFile(QStringLiteral("dir/inner"), "abcdef");
        files.insertFile(QStringLiteral("f.txt"), "abc", 1700000000);

        // Built by hand instead of through list(), because the test needs the fingerprint and
        // spies on signals that list() does not watch.
        auto *job = new DiscoverySingleDirectoryJob(_fixture.account, QString(), QStringLiteral("/"), {},
                                                    EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        job->setIsRootPath();
        ListingCatcher catcher;
        catcher.watch(job, this);
        QSignalSpy etag(job, &DiscoverySingleDirectoryJob::etag);
        QSignalSpy fileId(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId);
        QSignalSpy quota(job, &DiscoverySingleDirectoryJob::setfolderQuota);
        QSignalSpy permissions(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions);
        job->start();
        QVERIFY(catcher.wait());

        const Listing result = *catcher.result;
        const QByteArray fingerprint = catcher.fingerprint;
        QVERIFY(result);
        // The folder's own entry is not part of the result, and dir/inner is missing because a
        // listing goes one level deep. The order is the same in both rows, wherever the folder's
        // entry stood.
        QCOMPARE(names(*result), QStringList({QStringLiteral("dir"), QStringLiteral("f.txt")}));
        const RemoteInfo &dir = result->at(0);
        const RemoteInfo &file = result->at(1);
        QVERIFY(dir.isDirectory);
        // A folder's content size is kept apart from its size: the 6 bytes of "abcdef" in
        // dir/inner show up in folderSize, while size stays 0.
        QCOMPARE(dir.size, 0);
        QCOMPARE(dir.folderSize, 6);
        QCOMPARE(dir.etag, files.find(QStringLiteral("dir"))->etag);
        QCOMPARE(file.size, 3);
        QCOMPARE(file.modtime, 1700000000);
        QCOMPARE(file.fileId, files.find(QStringLiteral("f.txt"))->ocId());

        // Three entries carry an etag here (the root, dir and f.txt), but the signal may fire just
        // once and with the root's, which find() returns for an empty path.
        QCOMPARE(etag.size(), 1);
        QCOMPARE(etag.first().first().toByteArray(), files.find(QString())->etag);
        QVERIFY(etag.first().at(1).toDateTime().isValid());
        QCOMPARE(fileId.size(), 1);
        QCOMPARE(fileId.first().first().toLongLong(), files.find(QString())->fileId);
        QCOMPARE(quota.size(), 1);
        QCOMPARE(permissions.size(), 1);
        QCOMPARE(fingerprint, QByteArray("fp1"));
    }

    // A redirected listing names its entries below the address that answered.
    void redirectedListing_data() { addFolderOrderRows(); }
    void redirectedListing()
    {
        QFETCH(bool, folderLast);
        _fixture.server->model.listFolderLast = folderLast;
        RemoteTree &files = _fixture.server->files();
        files.insertDirectory(QStringLiteral("A"));
        files.insertFile(QStringLiteral("B/inside.txt"), "abc");
        // The request goes to A, but the hrefs in the answer start with B/. Measured against the
        // requested address, none of them would lie in the folder.
        _fixture.server->faults.addRedirect("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"),
                                            "/remote.php/dav/files/alice/B/", 301);
        QList<QVariantList> etags;
        const Listing result = list(QStringLiteral("A"), false, &etags);
        // The condition keeps error() from being called on a successful result, as the message
        // argument may be evaluated in that case too.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        QCOMPARE(names(*result), QStringList{QStringLiteral("inside.txt")});
        QVERIFY(_items.isEmpty());
        QCOMPARE(etags.size(), 1);
        // The etag has to be that of B, the folder whose content was listed, not that of A.
        QCOMPARE(etags.first().first().toByteArray(), files.find(QStringLiteral("B"))->etag);
    }

    // The folder's etag from its parent's listing and from the etag request compare equal,
    // weak or not: otherwise an unchanged folder would look changed, or the other way round.
    void oneEtagNormalisation()
    {
        // Has three things to strip: the W/ prefix, the quotes and the -gzip suffix. W/"s1-gzip"
        // has to come out as s1.
        const QByteArray weakSub
                = "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>W/\"s1-gzip\"</d:getetag>";
        // Answers the etag request for the subfolder. The route after it answers the listing of A,
        // with the same raw etag for the subfolder, so any difference between the results comes
        // from the client's own parsing.
        _fixture.server->model.addRoute(
                "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A/sub"),
                [&](auto &, auto &) { return xmlAnswer(multistatus(response(davRoot + "A/sub/", weakSub))); });
        _fixture.server->model.addRoute(
                "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), [&](auto &, auto &) {
                    return xmlAnswer(
                            multistatus(response(davRoot + "A/",
                                                 "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>W/\"d1\""
                                                 "</d:getetag>")
                                        + response(davRoot + "A/sub/", weakSub)));
                });
        QList<QVariantList> etags;
        const Listing result = list(QStringLiteral("A"), false, &etags);
        QVERIFY(result);
        QCOMPARE(result->first().etag, QByteArray("s1"));
        QCOMPARE(etags.first().first().toByteArray(), QByteArray("d1"));

        // Asks for the same folder by the other way. Comparing with the listing's value, and not
        // with the literal s1 alone, states the actual rule: both ways must agree.
        auto *job = new RequestEtagJob(_fixture.account, QStringLiteral("A/sub"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        job->start();
        QVERIFY(retrieved.wait(10000));
        QCOMPARE(retrieved.first().first().toByteArray(), result->first().etag);
    }

    // The folder itself must be recognised whatever its name holds.
    void specialFolderNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("space and umlaut") << QStringLiteral("Ä b");
        // Unencoded, # and ? would end the path of a URL and % would start an escape, so the
        // request and the comparison with the returned href both depend on correct encoding.
        QTest::newRow("url characters") << QStringLiteral("a#b?c%d+e&f;g");
        QTest::newRow("nested") << QStringLiteral("x/y z/été");
        // Fails if a path is trimmed anywhere between the request and the comparison.
        QTest::newRow("leading and trailing space") << QStringLiteral(" sp ");
    }

    void specialFolderNames()
    {
        QFETCH(QString, folder);
        _fixture.server->files().insertDirectory(folder);
        _fixture.server->files().insertFile(folder + QStringLiteral("/ä ö#%.txt"), "x");
        const Listing result = list(folder);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        // Were the folder not recognised, its own entry would be missing, or appear here or among
        // the refused items.
        QCOMPARE(names(*result), QStringList{QStringLiteral("ä ö#%.txt")});
        QVERIFY(_items.isEmpty());
    }

    void directoryProperties_data()
    {
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::addColumn<qint64>("fileId");
        QTest::addColumn<QByteArray>("instanceId");
        // Here -2 means that no quota signal is expected at all. It cannot be -1, since that is a
        // value the signal itself delivers.
        QTest::addColumn<qint64>("used");

        // The id starts with the file id padded to eight digits, and what follows is the instance
        // id: 00000042xyz with file id 42 leaves xyz. In the next row nothing follows, so the
        // instance id is empty.
        QTest::newRow("instance id") << QByteArray("<qm:fileid>42</qm:fileid><qm:id>00000042xyz</qm:id>")
                                     << QByteArray() << qint64(42) << QByteArray("xyz") << qint64(-2);
        QTest::newRow("no instance id") << QByteArray("<qm:fileid>42</qm:fileid><qm:id>00000042</qm:id>")
                                        << QByteArray() << qint64(42) << QByteArray() << qint64(-2);
        QTest::newRow("no file id") << QByteArray() << QByteArray() << qint64(0) << QByteArray() << qint64(-2);
        // A fingerprint that is present but empty is reported as [empty], which keeps it distinct
        // from one the server did not send, reported as an empty array.
        QTest::newRow("empty fingerprint") << QByteArray("<qm:data-fingerprint></qm:data-fingerprint>")
                                           << QByteArray("[empty]") << qint64(0) << QByteArray() << qint64(-2);
        // A signed 64-bit integer ends near 9.22e18 on either side, so 1e19 is too large and
        // -9.3e18 too small. Both must become -1 instead of an overflowed number.
        QTest::newRow("quota beyond 64 bits")
                << QByteArray("<d:quota-used-bytes>1e19</d:quota-used-bytes><d:quota-available-bytes>-9.3e18"
                              "</d:quota-available-bytes>")
                << QByteArray() << qint64(0) << QByteArray() << qint64(-1);
        // A fraction is cut off, 12.7 giving 12, and text that is not a number gives -1.
        QTest::newRow("fractional quota")
                << QByteArray("<d:quota-used-bytes>12.7</d:quota-used-bytes><d:quota-available-bytes>abc"
                              "</d:quota-available-bytes>")
                << QByteArray() << qint64(0) << QByteArray() << qint64(12);
    }

    void directoryProperties()
    {
        QFETCH(QByteArray, props);
        QFETCH(QByteArray, fingerprint);
        QFETCH(qint64, fileId);
        QFETCH(QByteArray, instanceId);
        QFETCH(qint64, used);
        _fixture.server->model.addRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"), [&](auto &, auto &) {
            // The listing holds the folder's entry and nothing else. That is a valid empty folder
            // and succeeds, unlike a multistatus without entries in failures().
            return xmlAnswer(multistatus(response(davRoot, folderProps + props)));
        });
        auto *job = new DiscoverySingleDirectoryJob(_fixture.account, QString(), QStringLiteral("/"), {},
                                                    EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        job->setIsRootPath();
        ListingCatcher catcher;
        catcher.watch(job, this);
        QSignalSpy ids(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId);
        QSignalSpy quota(job, &DiscoverySingleDirectoryJob::setfolderQuota);
        job->start();
        QVERIFY(catcher.wait());
        // The first dereference opens the optional, then QVERIFY tests the listing for success.
        QVERIFY(*catcher.result);
        QCOMPARE(catcher.fingerprint, fingerprint);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(ids.first().at(0).toLongLong(), fileId);
        QCOMPARE(ids.first().at(1).toByteArray(), instanceId);
        if (used == -2) {
            QCOMPARE(quota.size(), 0);
        } else {
            QCOMPARE(quota.size(), 1);
            const auto q = quota.first().first().value<FolderQuota>();
            QCOMPARE(q.bytesUsed, used);
            // Holds for both quota rows: the available bytes are out of range in one and not a
            // number in the other.
            QCOMPARE(q.bytesAvailable, -1);
        }
    }

    // Names that would leave the folder once joined to a local path never reach discovery.
    void hostileNames_data()
    {
        QTest::addColumn<QByteArray>("href");
        // Tells the two reactions apart. With false, only the bad entry is refused and its sibling
        // survives. With true, the whole answer is rejected.
        QTest::addColumn<bool>("wholeListingFails");

        // Decodes to a name with a NUL byte inside, where C file functions would end the name.
        QTest::newRow("nul") << QByteArray("A/bad%00name") << false;
        // Decodes to a/b, so what looks like one path segment in the href would become two in a
        // local path.
        QTest::newRow("encoded slash") << QByteArray("A/a%2Fb") << false;
        // Decodes to A/x/../../etc. The first .. undoes x and the second leaves A, so the path
        // ends up at etc beside the folder.
        QTest::newRow("encoded slash to parent") << QByteArray("A/x%2F..%2F..%2Fetc") << true;
        // Lies inside A but not directly in it, so it does not belong in this folder's listing and
        // is refused without failing the rest.
        QTest::newRow("grandchild") << QByteArray("A/sub/deeper") << false;
        QTest::newRow("dot-dot") << QByteArray("A/..") << true;
        // Resolves to b: the first .. undoes a, the second leaves A.
        QTest::newRow("escape") << QByteArray("A/a/../../b") << true;
        QTest::newRow("absolute elsewhere") << QByteArray("/etc/passwd") << true;
    }

    void hostileNames()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, wholeListingFails);
        // An href with a leading slash is sent as it stands, which lets the last row point outside
        // the user's files altogether.
        const QByteArray fullHref = href.startsWith('/') ? href : davRoot + href;
        _fixture.server->model.addRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"),
                                        [&](auto &, auto &) {
                                            // The good entry ok is the control: it must survive
                                            // when a single entry is refused, and vanish with the
                                            // rest when the answer is rejected.
                                            return xmlAnswer(multistatus(response(davRoot + "A/", folderProps)
                                                                         + response(davRoot + "A/ok", fileProps)
                                                                         + response(fullHref, fileProps)));
                                        });
        const Listing result = list(QStringLiteral("A"));
        if (wholeListingFails) {
            // Fatal for the run (code up to 402): nothing of the folder is analysed.
            QVERIFY(!result);
            // The HTTP exchange itself succeeded, so the error carries the status 207 although the
            // listing failed.
            QCOMPARE(result.error().code, 207);
            QCOMPARE(result.error().message, QStringLiteral("Server error: PROPFIND reply is not XML formatted!"));
            return;
        }
        QVERIFY(result);
        QCOMPARE(names(*result), QStringList{QStringLiteral("ok")});
        // A refused entry is not dropped silently: it comes out as exactly one ignored item with
        // an error text.
        QCOMPARE(_items.size(), 1);
        const SyncFileItemPtr item = _items.first();
        QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        // The error item's own path stays one plain name below the folder.
        QVERIFY(item->_file.startsWith(QStringLiteral("A/")));
        // mid(2) cuts off the leading "A/", so what remains is the bare name. It has to pass the
        // same check that the name sent by the server failed.
        QVERIFY(!item->_file.mid(2).contains(QLatin1Char('/')));
        QVERIFY(!item->_file.contains(QChar(0)));
        QVERIFY(DiscoverySingleDirectoryJob::isSafeEntryName(item->_file.mid(2)));
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true;
        // Dots matter only when the whole name is . or .., not as part of a longer name.
        QTest::newRow("dots inside") << QStringLiteral("..a..") << true;
        // Accepted, since a backslash is an ordinary character in a Unix file name.
        QTest::newRow("backslash") << QStringLiteral("a\\b") << true;
        // Joined to a folder path, an empty name would denote the folder itself.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot-dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc") << false;
        // The NUL is appended as a QChar, giving a string of length 2 that no longer equals "a".
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << false;
    }

    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(DiscoverySingleDirectoryJob::isSafeEntryName(name), safe);
    }

    // A failing, broken or cut listing is an error, never an empty or partial directory.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("code");
        // An empty message in a row means that the wording is left open. The test then still
        // requires some text.
        QTest::addColumn<QString>("message");

        const QByteArray xml = "application/xml; charset=utf-8";
        // Well-formed XML without entries must not pass for an empty folder, because even an empty
        // folder lists itself.
        QTest::newRow("empty multistatus") << 207 << multistatus({}) << xml << 0
                                           << QStringLiteral("Server error: PROPFIND reply is not XML formatted!");
        QTest::newRow("json 207") << 207 << QByteArray("{}") << QByteArray("application/json") << 207
                                  << QStringLiteral("The server returned an unexpected response that couldn’t be "
                                                    "read. Please reach out to your server administrator.”");
        // 300 bytes end inside the first response, before its closing tag. Here the XML is cut,
        // whereas droppedConnection() cuts the transfer.
        QTest::newRow("truncated xml")
                << 207
                << multistatus(response(davRoot + "A/", folderProps) + response(davRoot + "A/ok", fileProps)).left(300)
                << xml << 207 << QString();
        // The child is fine, but without an entry for A there is nothing to take the folder's own
        // etag from.
        QTest::newRow("no entry of the folder")
                << 207 << multistatus(response(davRoot + "A/ok", fileProps)) << xml << 0
                << QStringLiteral("The server sent a listing that does not describe the requested folder.");
        QTest::newRow("forbidden") << 403 << QByteArray() << xml << 403 << QString();
        QTest::newRow("server error") << 503 << QByteArray() << xml << 503 << QString();
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, code);
        QFETCH(QString, message);
        _fixture.server->model.addRoute("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"),
                                        [&](auto &, auto &) { return xmlAnswer(body, status, contentType); });
        QList<QVariantList> etags;
        const Listing result = list(QStringLiteral("A"), false, &etags);
        QVERIFY(!result);
        QCOMPARE(result.error().code, code);
        if (!message.isEmpty())
            QCOMPARE(result.error().message, message);
        QVERIFY(!result.error().message.isEmpty());
        // An etag from a failed listing would vouch for content that was never read.
        QVERIFY(etags.isEmpty());
    }

    void droppedConnection()
    {
        _fixture.server->files().insertDirectory(QStringLiteral("A"));
        // Fifty entries make the answer far longer than the 1000 bytes let through below, so the
        // connection drops in the middle of the body.
        for (int i = 0; i < 50; ++i)
            _fixture.server->files().insertFile(QStringLiteral("A/f%1").arg(i), "x");
        FaultActions drop;
        drop.drop = FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 1000;
        _fixture.server->faults.addActions("PROPFIND", QStringLiteral("*"), drop);
        const Listing result = list(QStringLiteral("A"));
        QVERIFY(!result);
    }

    // Without the server's encryption interface an encrypted folder is left out: its server
    // names are never listed as if they were its files.
    void encryptedFolderLeftOut()
    {
        // insertDirectory() returns the new entry by reference, so it can be marked as encrypted
        // in place.
        _fixture.server->files().insertDirectory(QStringLiteral("E")).encrypted = true;
        _fixture.server->files().insertFile(QStringLiteral("E/0123abcd"), "ciphertext");
        Listing result = list(QStringLiteral("E"));
        QVERIFY(!result);
        QCOMPARE(result.error().code, DiscoverySingleDirectoryJob::leftOutErrorCode);
        // Errors up to 402 are fatal for the run. A code above that costs only this folder.
        QVERIFY(result.error().code > 402);

        // Known as encrypted from the journal, even if the server no longer says so.
        _fixture.server->files().insertDirectory(QStringLiteral("P"));
        // P is not marked as encrypted on the server. The status handed in by the caller has to be
        // enough on its own.
        result = list(QStringLiteral("P"), false, nullptr, EncryptionStatusEnums::ItemEncryptionStatus::Encrypted);
        QVERIFY(!result);
        QCOMPARE(result.error().code, DiscoverySingleDirectoryJob::leftOutErrorCode);
    }

    void localListing()
    {
        ScratchDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(QDir(root).mkpath(QStringLiteral("sub/inner")));
        QFile file(root + QStringLiteral("sub/f.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();
        // The target is relative, so the link points to its neighbour f.txt. The job must still
        // report it as a link and not as the file behind it.
        QVERIFY(QFile::link(QStringLiteral("f.txt"), root + QStringLiteral("sub/link")));

        QString signal;
        // A trailing slash is read as the directory without it.
        const auto result = readLocal(root, QStringLiteral("sub/"), &signal);
        QCOMPARE(signal, QStringLiteral("finished"));
        const auto list = result.first().first().value<QList<LocalInfo>>();
        QCOMPARE(names(list), QStringList({QStringLiteral("f.txt"), QStringLiteral("inner"), QStringLiteral("link")}));
        // Entries are matched by name because their order is open. The comparison above has
        // already ensured that the three names are there, so no branch is skipped unnoticed.
        for (const LocalInfo &info : list) {
            if (info.name == QLatin1String("f.txt")) {
                QCOMPARE(info.size, 5);
                QCOMPARE(info.type, VAzerEnums::ItemTypeFile);
                QVERIFY(info.inode != 0);
                QVERIFY(info.modtime > 0);
            } else if (info.name == QLatin1String("inner")) {
                QVERIFY(info.isDirectory);
            } else {
                QVERIFY(info.isSymLink);
                QVERIFY(!info.isLocked);
            }
        }
    }

    void localFailures_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("signal");
        // A directory that does not exist is fatal, while a path that exists as something else is
        // not.
        QTest::newRow("missing") << QStringLiteral("gone") << QStringLiteral("fatal");
        // It was a directory when its parent was read: an empty listing would delete its content
        // on the server.
        QTest::newRow("no longer a directory") << QStringLiteral("file") << QStringLiteral("nonfatal");
    }

    void localFailures()
    {
        QFETCH(QString, relative);
        QFETCH(QString, signal);
        ScratchDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        // Created for both rows; the path gone is deliberately never made.
        QFile file(root + QStringLiteral("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString seen;
        const auto result = readLocal(root, relative, &seen);
        QCOMPARE(seen, signal);
        QCOMPARE(result.size(), 1);
        // The message has to name the full path concerned, not just the relative one.
        QVERIFY(result.first().first().toString().contains(root + relative));
    }

    void unreadableLocalDirectory()
    {
        // Permission bits do not stop root, so the directory would be read after all and the test
        // would fail without a cause in the job.
        if (geteuid() == 0)
            QSKIP("root reads every directory");
        ScratchDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(QDir(root).mkdir(QStringLiteral("locked")));
        // Write permission alone, without read or execute, keeps the directory from being listed.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("locked"), QFileDevice::WriteOwner));
        QString seen;
        const auto result = readLocal(root, QStringLiteral("locked"), &seen);
        // The rights are restored before the checks, because a failing QCOMPARE returns at once
        // and would leave an unreadable directory to the cleanup.
        QFile::setPermissions(root + QStringLiteral("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(seen, QStringLiteral("nonfatal"));
        QCOMPARE(result.first().first().toString(),
                 QStringLiteral("Directory not accessible on client, permission denied"));
    }

    void undecodableLocalName()
    {
        ScratchDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(QDir(root).mkdir(QStringLiteral("sub")));
        // The bytes ff and fe never occur in valid UTF-8, so the name cannot be decoded. The
        // escape \xfe ends where it does because n is not a hex digit; a letter from a to f in its
        // place would be read as part of it.
        const QByteArray bad = QFile::encodeName(root + QStringLiteral("sub/")) + "bad\xff\xfename";
        // Uses the POSIX call because it takes the raw bytes. A QString could not carry this name
        // unchanged.
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // QTemporaryDir cannot remove a name Qt cannot decode.
        const auto removeBad = qScopeGuard([&bad] { ::unlink(bad.constData()); });
        // A readable neighbour shows that one bad name does not cost the rest of the listing.
        QFile good(root + QStringLiteral("sub/good"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.close();

        DiscoverySingleLocalDirectoryJob job(_fixture.account, root, QStringLiteral("sub"), nullptr, false);
        job.setAutoDelete(false);
        QSignalSpy ignored(&job, &DiscoverySingleLocalDirectoryJob::childIgnored);
        QSignalSpy finished(&job, &DiscoverySingleLocalDirectoryJob::finished);
        QSignalSpy items(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered);
        job.run();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(names(finished.first().first().value<QList<LocalInfo>>()), QStringList{QStringLiteral("good")});
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(items.size(), 1);
        const auto item = items.first().first().value<SyncFileItemPtr>();
        // Relative to the sync root, like every other item path.
        QVERIFY(item->_file.startsWith(QStringLiteral("sub/bad")));
        // An absolute path here would name something other than the item's place in the sync
        // folder.
        QVERIFY(!item->_file.startsWith(root));
        QCOMPARE(item->_instruction, VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
    }

    void localListingOnThePool()
    {
        ScratchDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        QFile file(root + QStringLiteral("a"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // On the heap and without setAutoDelete(false), as the pool deletes an auto-deleting
        // runnable after run(). The pointer is therefore not used again after the job is handed
        // over.
        auto *job = new DiscoverySingleLocalDirectoryJob(_fixture.account, root, QString(), nullptr, false);
        QList<LocalInfo> result;
        bool done = false;
        // The receiver belongs to the test's thread, so a signal emitted on a pool thread is
        // queued and handled here. That is why result and done need no lock.
        connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [&](const QList<LocalInfo> &list) {
            // On a mismatch QCOMPARE leaves only the lambda. done then stays false and the wait
            // below fails as well.
            QCOMPARE(QThread::currentThread(), thread());
            result = list;
            done = true;
        });
        QThreadPool::globalInstance()->start(job);
        // Runs the event loop while waiting, without which the queued signal would never be
        // delivered.
        QTRY_VERIFY(done);
        QCOMPARE(names(result), QStringList{QStringLiteral("a")});
    }
};

// Creates a QCoreApplication, which gives the event loop that network requests and queued signals
// need, without requiring a display.
QTEST_GUILESS_MAIN(TestDiscoveryListings)
#include "testdiscoverylistings.moc"
