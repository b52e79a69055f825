/*
 * Drives EncryptedFolderMetadataHandler through whole edits of one encrypted folder on a test
 * server: lock and fetch, change of the metadata, upload, unlock. Handlers come mostly from
 * handler() and keep nothing between them but the fixture's server and journal, so what one leaves
 * there is what the next one reads or must refuse. addItems() usually makes the starting document,
 * and storedNames() reads the outcome with a fresh handler; both wait for the handler's signals
 * through firstCode(). Tests bend the server's answers with faults or change its model directly,
 * then check the reported code, the request log and the stored document.
 */
#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "e2eefolders.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "logcapture.h"
#include "remotetree.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <climits>

using namespace HKV;
using Handler = EncryptedFolderMetadataHandler;

namespace {

// An upper bound for one wait, not a delay: the wait ends as soon as the signal comes.
constexpr int waitMs = 30000;

// An argument of the first emission, or INT_MIN when none came.
int firstCode(QSignalSpy &spy, int argument = 0)
{
    // The signal may have come already, as the handler emits some results within the call itself.
    // wait() sees only emissions made after it starts, so without the first check such a result
    // would cost the full timeout and count as missing.
    if (spy.isEmpty() && !spy.wait(waitMs))
        return INT_MIN;
    // Later emissions are not looked at. Tests that forbid a second one check the size of the spy
    // themselves.
    return spy.first().at(argument).toInt();
}

// Makes an entry with random key, IV, tag and server name, so two calls with the same name give
// different entries. Nothing is encrypted with these values; tests that need content under the
// server name put it there themselves.
FolderMetadata::EncryptedFile entry(const QString &name)
{
    FolderMetadata::EncryptedFile file;
    file.encryptionKey = EncryptionHelper::generateRandom(16);
    file.initializationVector = EncryptionHelper::generateRandom(16);
    file.authenticationTag = EncryptionHelper::generateRandom(16);
    file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    file.originalFilename = name;
    file.mimetype = "text/plain";
    return file;
}

// The names come sorted, so the order inside the document does not matter, but expected lists must
// be written in sorted order. Null metadata gives an empty list, the same as a folder without
// files.
QStringList names(const QSharedPointer<FolderMetadata> &metadata)
{
    QStringList result;
    if (metadata) {
        for (const auto &file : metadata->files())
            result.append(file.originalFilename);
    }
    result.sort();
    return result;
}

} // namespace

class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

    ParvellTest::E2eeFolderFixture f;

    // Each call gives a handler without lock, token or metadata. With a null journal it plays
    // another device, which knows nothing of what this client has read or written.
    std::unique_ptr<Handler> handler(bool withJournal = true)
    {
        return std::make_unique<Handler>(f.account(), f.folder(), QStringLiteral("/"),
                                         withJournal ? f.journal() : nullptr, f.folder());
    }

    // The callers hold the model's mutex for as long as they use the pointer from state(). They
    // call metadata(), signature(), setMetadata() and storedNames() without holding it.
    TestServer::E2eeFolders e2ee() { return TestServer::E2eeFolders(f.server().model); }

    // The folder's items as a reader sees them now; a single "!" when they cannot be read.
    QStringList storedNames() { return handlerNames(true); }
    // Reads with NonEmptyMetadata, so a folder without a document is an error here and not an
    // empty list. The "!" keeps a failed read apart from a folder that holds nothing.
    QStringList handlerNames(bool withJournal)
    {
        auto reader = handler(withJournal);
        QSignalSpy fetched(reader.get(), &Handler::fetchFinished);
        reader->fetchMetadata(Handler::NonEmptyMetadata);
        if (firstCode(fetched) != 200)
            return {QStringLiteral("!")};
        return names(reader->folderMetadata());
    }

    // A full edit adding the items, their content stored first, as a writer of the new folder
    // does; without the journal, as another device does.
    bool addItems(const QStringList &items, Handler::FetchMode mode = Handler::NonEmptyMetadata,
                  bool withJournal = true)
    {
        // The spies are connected before the handler starts, so that a result emitted within the
        // call is caught. With an empty list of items the edit still runs to its end and stores a
        // document without entries.
        auto writer = handler(withJournal);
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata(mode);
        if (firstCode(fetched) != 200)
            return false;
        for (const QString &item : items) {
            const FolderMetadata::EncryptedFile file = entry(item);
            {
                // The lock has a scope of its own, so that it is free again before the upload,
                // whose requests the server has to answer from this model. The content must be
                // there because a document that names nothing of what is listed can be refused as
                // another folder's; see documentOfAnotherFolder.
                QMutexLocker lock(&f.server().model.mutex());
                f.server().model.files().insertFile(f.folder() + QLatin1Char('/') + file.encryptedFilename,
                                                    "ciphertext");
            }
            writer->folderMetadata()->addEncryptedFile(file);
        }
        // A failed fetch has returned before this point, so false means that nothing was uploaded
        // or that the upload reported another code than 200. counterBehindTheServer uses false as
        // an expected result.
        writer->uploadMetadata(Handler::DoNotKeepLock);
        return firstCode(uploaded) == 200;
    }

    // The folder's journal record says which version its metadata had.
    void recordVersion(EncryptionStatusEnums::JournalDbEncryptionStatus status)
    {
        // The record is read, changed in one field and written back, so its other fields stay. It
        // must exist already: the folder itself has to be recorded in the journal.
        SyncJournalFileRecord record;
        QVERIFY(f.journal()->getFileRecord(f.folder(), &record) && record.isValid());
        record._e2eEncryptionStatus = status;
        QVERIFY(f.journal()->setFileRecord(record));
    }

    // Asks the server's model, not a handler, because the two can differ: after a lost answer to
    // the unlock the handler still counts the folder as locked. A folder the server does not know
    // counts as unlocked. The mutex is taken here, so callers do not hold it.
    bool serverLocked()
    {
        QMutexLocker lock(&f.server().model.mutex());
        const auto *state = e2ee().state(f.folder());
        return state && state->isLocked();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(f.setUp(), qPrintable(f.errorString())); }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's documents, locks or records.
    void init() { f.resetFolder(); }

    // A folder without metadata starts empty only when nothing can be lost by it: the journal
    // knows nothing in it (the folder itself may be unrecorded, when the run that made it
    // stopped before recording it), and the server lists nothing in it.
    void emptyMetadata_data()
    {
        // The mode travels as an int and is cast back to Handler::FetchMode where it is used.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<bool>("itemOnServer");
        // 0 sets no fault, so the server answers by itself, with a 404 for a folder without a
        // document. Another value is sent as the status of the metadata request, and 200 then
        // stands for an answer with an empty body.
        QTest::addColumn<int>("getStatus");
        // HTTP codes are passed on as they came. -1 is the handler's own refusal, for the cases
        // where it judges the answer and not the server.
        QTest::addColumn<int>("expected");

        const int allow = Handler::AllowEmptyMetadata;
        QTest::newRow("new folder") << allow << "folder only" << false << 0 << 200;
        QTest::newRow("new folder, metadata required")
                << int(Handler::NonEmptyMetadata) << "folder only" << false << 0 << 404;
        QTest::newRow("a file recorded in it") << allow << "with a file" << false << 0 << 404;
        QTest::newRow("a folder recorded in it") << allow << "with a folder" << false << 0 << 404;
        QTest::newRow("folder not recorded") << allow << "nothing" << false << 0 << 200;
        // Without a journal nothing can tell that this client never held items here, so the 404
        // stays an error even with AllowEmptyMetadata.
        QTest::newRow("no journal") << allow << "no journal" << false << 0 << 404;
        QTest::newRow("an item on the server") << allow << "folder only" << true << 0 << 404;
        QTest::newRow("server error") << allow << "folder only" << false << 500 << 500;
        // An empty answer tells no more than a 404.
        QTest::newRow("new folder, an empty answer") << allow << "folder only" << false << 200 << 200;
        // The same refusal as for the recorded file above, but the request itself succeeded with
        // 200, so the handler reports its own -1 and not a 404.
        QTest::newRow("a file recorded in it, an empty answer") << allow << "with a file" << false << 200 << -1;
        // A document of it was read here, or committed: the folder is no new one, whatever its
        // records below it.
        QTest::newRow("a document read") << allow << "document read" << false << 0 << -1;
        QTest::newRow("a document read, an empty answer") << allow << "document read" << false << 200 << -1;
        QTest::newRow("a document recorded") << allow << "document recorded" << false << 0 << -1;
        QTest::newRow("a document recorded, an empty answer") << allow << "document recorded" << false << 200 << -1;
    }

    void emptyMetadata()
    {
        QFETCH(int, mode);
        QFETCH(QString, journal);
        QFETCH(bool, itemOnServer);
        QFETCH(int, getStatus);
        QFETCH(int, expected);

        if (journal == QLatin1String("with a file"))
            f.recordChild(QStringLiteral("a.txt"));
        if (journal == QLatin1String("with a folder"))
            f.recordChild(QStringLiteral("sub"), true);
        if (journal == QLatin1String("nothing"))
            f.journal()->deleteFileRecord(f.folder());
        // The journal keys its folder states by the folder's numeric id written in decimal, not by
        // its path.
        const QByteArray folderId = QByteArray::number(f.folderId());
        // The journal can know of a document in two ways, a counter from a read or a state with
        // counter and checksums. Each row sets just one of them, which shows that either is enough
        // to keep the folder from being taken for new.
        if (journal == QLatin1String("document read"))
            f.journal()->setE2EeFolderReadCounter(folderId, 3);
        if (journal == QLatin1String("document recorded"))
            f.journal()->setE2EeFolderState(folderId, {3, {QByteArrayLiteral("checksum")}});
        if (itemOnServer) {
            QMutexLocker lock(&f.server().model.mutex());
            // The item has no journal record, so only a listing of the folder on the server can
            // reveal it.
            f.server().model.files().insertFile(f.folder() + QStringLiteral("/0123456789abcdef0123456789abcdef"),
                                                "ciphertext");
        }
        // The fault stays in place through the whole edit, so the fetch before the lock and the
        // one under it get the same answer.
        const int fault = getStatus ? f.server().faults.addStatus(
                                  "GET", e2ee().faultPath(QStringLiteral("meta-data"), f.folder()), getStatus)
                                    : 0;

        auto writer = handler(journal != QLatin1String("no journal"));
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata(Handler::FetchMode(mode));
        QCOMPARE(firstCode(fetched), expected);
        if (expected != 200) {
            QCOMPARE(fetched.first().at(1).toString(),
                     expected == -1 ? FolderMetadata::noDocumentReason() : QStringLiteral("Error fetching metadata."));
            QVERIFY(!writer->folderMetadata());
            // Refused before the lock: no lock was requested, so there is none to give back, and
            // the server has no document afterwards.
            QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 0);
            QVERIFY(e2ee().metadata(f.folder()).isEmpty());
            return;
        }
        // Under the lock, and stored as a new document.
        QVERIFY(writer->isFolderLocked());
        QVERIFY(serverLocked());
        // No content is stored for this entry, unlike in addItems(). The read at the end still
        // accepts the document although nothing is listed, since this journal took part in writing
        // it.
        QVERIFY(writer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("first.txt"))));
        writer->uploadMetadata(Handler::DoNotKeepLock);
        QCOMPARE(firstCode(uploaded), 200);
        // A first document is sent with POST and a later one with PUT. A PUT here would mean that
        // the handler took the folder for one that already had a document.
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/meta-data/")), 1);
        QCOMPARE(f.server().log.count("PUT", QStringLiteral("/meta-data/")), 0);
        QVERIFY(!serverLocked());
        // In the row with the empty 200 answer the fault would still hit the next fetch, and
        // storedNames() would then return "!".
        f.server().faults.remove(fault);
        QCOMPARE(storedNames(), QStringList{QStringLiteral("first.txt")});
    }

    // A reply that holds no document (a proxy's page, a body cut off, an empty body) is no empty
    // folder: a reader would get no files, an edit would start the folder anew under a new key.
    // It is refused with what it is, also where the journal knows the folder in version 2.
    void replyThatIsNoDocument_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("version2Recorded");
        const QByteArray page("<html><body>Service unavailable</body></html>");
        // It begins like a real answer and breaks off inside the string that holds the document,
        // so the outer JSON cannot be parsed.
        const QByteArray cutOff("{\"ocs\":{\"data\":{\"meta-data\":\"{\\\"metadata\\\"");
        QTest::newRow("a page, edit") << page << true << false;
        QTest::newRow("a page, edit, version 2 recorded") << page << true << true;
        QTest::newRow("cut off, edit") << cutOff << true << false;
        QTest::newRow("empty, read") << QByteArray() << false << false;
        QTest::newRow("empty, edit") << QByteArray() << true << false;
        QTest::newRow("empty, edit, version 2 recorded") << QByteArray() << true << true;
        // A document without its keys and version, read as one, is of no version.
        const auto documentReply = [](const QByteArray &document) {
            // The server's answer carries the document as a string inside the outer JSON, not as a
            // nested object. These rows therefore pass the parsing of the envelope, and only the
            // document itself shows that it has neither keys nor version.
            return QJsonDocument(QJsonObject{{QStringLiteral("ocs"),
                                              QJsonObject{{QStringLiteral("data"),
                                                           QJsonObject{{QStringLiteral("meta-data"),
                                                                        QString::fromUtf8(document)}}}}}})
                    .toJson(QJsonDocument::Compact);
        };
        QTest::newRow("empty metadata part, read, version 2 recorded")
                << documentReply(R"({"metadata":{}})") << false << true;
        QTest::newRow("empty metadata part, edit, version 2 recorded")
                << documentReply(R"({"metadata":{}})") << true << true;
        QTest::newRow("files only, edit, version 2 recorded") << documentReply(R"({"files":{}})") << true << true;
    }

    void replyThatIsNoDocument()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, edit);
        QFETCH(bool, version2Recorded);
        // A true document is stored first. The fault only changes what the client gets to see, so
        // the comparison at the end can show that the stored one was left alone.
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        // This client holds it, so that the folder is no new one.
        f.recordChild(QStringLiteral("first.txt"));
        if (version2Recorded)
            recordVersion(EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        const QByteArray document = e2ee().metadata(f.folder());
        // With status 200 the transport reports success, and only the body can give the reason for
        // the refusal.
        f.server().faults.addStatus("GET", e2ee().faultPath(QStringLiteral("meta-data"), f.folder()), 200, body);
        f.server().log.clear();

        auto handler = this->handler();
        QSignalSpy fetched(handler.get(), &Handler::fetchFinished);
        // The edit asks with AllowEmptyMetadata, the mode that may start a new document. Even so,
        // an unreadable answer must not count as a folder without one.
        if (edit)
            handler->lockAndFetchMetadata(Handler::AllowEmptyMetadata);
        else
            handler->fetchMetadata(Handler::NonEmptyMetadata);
        QCOMPARE(firstCode(fetched), -1);
        QCOMPARE(fetched.first().at(1).toString(), FolderMetadata::noDocumentReason());
        QVERIFY(!handler->folderMetadata());
        QVERIFY(!serverLocked());
        // The handler looks at the document once before it locks. The refusal comes from that
        // first fetch, so neither a lock nor an upload may show in the log.
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 0);
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/meta-data/")), 0);
        QCOMPARE(f.server().log.count("PUT", QStringLiteral("/meta-data/")), 0);
        QCOMPARE(e2ee().metadata(f.folder()), document);
    }

    // Another writer's change that reaches the server between this writer's first look and its
    // lock is in the metadata it edits, so it is kept.
    // The server may keep every document the user's clients signed: once this client wrote a
    // document, an older one is refused, to readers and to an edit, before anything is locked
    // or written.
    void documentOlderThanTheLastWrittenIsRefused()
    {
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        const QByteArray older = e2ee().metadata(f.folder());
        // The signature goes back to the server along with its document, so the old document is
        // still validly signed. What gives it away is what the journal holds from the second edit.
        const QByteArray olderSignature = e2ee().signature(f.folder());
        QVERIFY(addItems({QStringLiteral("second.txt")}));
        QVERIFY(e2ee().setMetadata(f.folder(), older, olderSignature));
        f.server().log.clear();

        QCOMPARE(storedNames(), QStringList{QStringLiteral("!")});
        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), -1);
        QVERIFY2(fetched.first().at(1).toString().contains(QLatin1String("older metadata document")),
                 qPrintable(fetched.first().at(1).toString()));
        QVERIFY(!writer->folderMetadata());
        QCOMPARE(e2ee().metadata(f.folder()), older);
        // The log was cleared before the reader ran, so this covers the reader and the edit:
        // listing and fetching are allowed, anything that locks, writes or deletes is not.
        for (const auto &request : f.server().log.entries())
            QVERIFY2(request.verb == "PROPFIND" || request.verb == "GET", qPrintable(request.path));
        // Another device's view is its own: it reads what the server serves.
        QCOMPARE(handlerNames(false), QStringList{QStringLiteral("first.txt")});
    }

    void editSeesTheChangeMadeBeforeTheLock_data()
    {
        QTest::addColumn<QString>("apiVersion");
        // Without a counter nothing but the order of lock and fetch keeps the change.
        QTest::newRow("1.2") << "1.2";
        QTest::newRow("2.0") << "2.0";
    }

    void editSeesTheChangeMadeBeforeTheLock()
    {
        QFETCH(QString, apiVersion);
        f.setApiVersion(apiVersion);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard sets the
        // version back on that way out too, so the tests that follow do not run with 1.2.
        const auto restoreVersion = qScopeGuard([this] { f.setApiVersion(QStringLiteral("2.0")); });
        // The journal has to know the folder as legacy, since a legacy document for a folder
        // recorded with version 2 is refused; see legacyDocumentWhereVersion2WasSeen.
        if (apiVersion == QLatin1String("1.2"))
            recordVersion(EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        const QByteArray before = e2ee().metadata(f.folder());
        const QByteArray signatureBefore = e2ee().signature(f.folder());
        quint64 counterBefore = 0;
        {
            // The counter is kept next to the document and its signature because the other
            // device's edit moves all three. To wind the server back, all three have to be
            // restored.
            QMutexLocker lock(&f.server().model.mutex());
            counterBefore = e2ee().state(f.folder())->counter;
        }
        // Another device's change, which this one has not seen.
        QVERIFY(addItems({QStringLiteral("other.txt")}, Handler::NonEmptyMetadata, false));
        const QByteArray others = e2ee().metadata(f.folder());
        const QByteArray othersSignature = e2ee().signature(f.folder());
        QVERIFY(others != before);
        // The server is put back to where it was before the other device's edit. With the counter
        // left ahead, the first lock would be refused with 409 and the edit would take the path of
        // counterBehindTheServer, not the one meant here.
        QVERIFY(e2ee().setMetadata(f.folder(), before, signatureBefore));
        {
            QMutexLocker lock(&f.server().model.mutex());
            f.server().model.files().find(f.folder())->e2ee.counter = counterBefore;
        }

        // The hook runs when the lock request reaches the server, which is after the handler's
        // first look and before its fetch under the lock. Just then the other device's document is
        // put in place. The fault sets no status, and it fires once.
        TestServer::Fault fault;
        fault.verb = "POST";
        fault.path = e2ee().faultPath(QStringLiteral("lock"), f.folder());
        fault.times = 1;
        fault.onHit = [this, others, othersSignature](const TestServer::ServerRequest &) {
            e2ee().setMetadata(f.folder(), others, othersSignature);
        };
        f.server().faults.add(fault);
        f.server().log.clear();

        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 200);
        // other.txt was not on the server at the first look. Finding it here means that the
        // handler gave out the second fetch and not the one it made before the lock.
        QCOMPARE(names(writer->folderMetadata()),
                 (QStringList{QStringLiteral("first.txt"), QStringLiteral("other.txt")}));
        writer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("mine.txt")));
        writer->uploadMetadata(Handler::DoNotKeepLock);
        QCOMPARE(firstCode(uploaded), 200);

        // The metadata edited is the one fetched after the lock.
        const auto requests = f.server().log.entries();
        // Both positions start at -1 for "not found" and end at the last matching request. As the
        // lock must be at 0 or later and the fetch behind it, the two checks also prove that both
        // requests were made.
        qsizetype lockAt = -1;
        qsizetype lastGetAt = -1;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (requests.at(i).verb == "POST" && requests.at(i).path.contains(QLatin1String("/lock/")))
                lockAt = i;
            if (requests.at(i).verb == "GET" && requests.at(i).path.contains(QLatin1String("/meta-data/")))
                lastGetAt = i;
        }
        QVERIFY(lockAt >= 0);
        QVERIFY(lastGetAt > lockAt);
        QCOMPARE(storedNames(),
                 (QStringList{QStringLiteral("first.txt"), QStringLiteral("mine.txt"), QStringLiteral("other.txt")}));
    }

    void uploadOutcome_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("faultVerb");
        QTest::addColumn<QString>("faultEndpoint");
        // 0 means no fault, a positive value is the HTTP status to answer with, and a negative one
        // breaks the connection, so that the client gets no status and reports 0.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedMessage");
        // lockedAfter is what the handler believes and serverLockedAfter what the server's model
        // holds. They differ in the row where the answer to the unlock is lost.
        QTest::addColumn<bool>("lockedAfter");
        QTest::addColumn<bool>("serverLockedAfter");
        QTest::addColumn<bool>("stored");
        // The key that signs still belongs to the certificate.
        QTest::addColumn<bool>("signs");

        const int release = Handler::DoNotKeepLock;
        const int keep = Handler::KeepLock;
        QTest::newRow("stored and unlocked")
                << release << QByteArray() << QString() << 0 << 200 << QString() << false << false << true << true;
        // After a refused update without KeepLock the handler still unlocks, but reports the 403
        // of the update and not the result of the unlock.
        QTest::newRow("update refused") << release << QByteArray("PUT") << "meta-data" << 403 << 403
                                        << "Failed to upload metadata" << false << false << false << true;
        // The upload reports 500 although the document is stored: with DoNotKeepLock the unlock is
        // part of the upload, and its failure is the failure reported.
        QTest::newRow("unlock refused") << release << QByteArray("DELETE") << "lock" << 500 << 500
                                        << "Failed to unlock the folder." << true << true << true << true;
        // The server unlocked, but the client cannot know.
        QTest::newRow("answer to the unlock lost") << release << QByteArray("DELETE") << "lock" << -1 << 0
                                                   << "Failed to unlock the folder." << true << false << true << true;
        QTest::newRow("stored, lock kept")
                << keep << QByteArray() << QString() << 0 << 200 << QString() << true << true << true << true;
        // With KeepLock a failed upload comes with an empty message, so the code alone tells
        // success from failure, and the caller still has to unlock.
        QTest::newRow("update refused, lock kept")
                << keep << QByteArray("PUT") << "meta-data" << 403 << 403 << QString() << true << true << false << true;
        // Not signed (a token gone away), nothing is sent: an empty document stored would lose
        // every key of the folder.
        QTest::newRow("not signed") << release << QByteArray() << QString() << 0 << -1 << "Failed to upload metadata"
                                    << false << false << false << false;
        QTest::newRow("not signed, lock kept")
                << keep << QByteArray() << QString() << 0 << -1 << QString() << true << true << false << false;
    }

    void uploadOutcome()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, faultVerb);
        QFETCH(QString, faultEndpoint);
        QFETCH(int, faultStatus);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedMessage);
        QFETCH(bool, lockedAfter);
        QFETCH(bool, serverLockedAfter);
        QFETCH(bool, stored);
        QFETCH(bool, signs);

        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        // The faults are set before the edit starts. They match only PUT or DELETE, so the fetches
        // and the lock go through and the fault waits for the upload or the unlock.
        if (faultStatus > 0) {
            f.server().faults.addStatus(faultVerb, e2ee().faultPath(faultEndpoint, f.folder()), faultStatus);
        } else if (faultStatus < 0) {
            TestServer::FaultActions actions;
            actions.networkError = QNetworkReply::RemoteHostClosedError;
            f.server().faults.addActions(faultVerb, e2ee().faultPath(faultEndpoint, f.folder()), actions);
        }

        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        QSignalSpy unlocked(writer.get(), &Handler::folderUnlocked);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 200);
        writer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("second.txt")));
        ClientSideEncryption &e2e = *f.account()->e2e();
        const QByteArray privateKey = e2e.getPrivateKey();
        // The guard restores the key should a check return early; otherwise the tests that follow
        // would run with a key that does not fit the certificate.
        const auto restoreKey = qScopeGuard([&e2e, privateKey] { e2e.setPrivateKey(privateKey); });
        if (!signs) {
            // The new key comes with a request of its own and does not belong to the user's
            // certificate, so the metadata cannot be signed. It is swapped in only after the
            // fetch, which needs the right key.
            QByteArray otherKey;
            ParvellTest::certificateRequest("someone else", &otherKey);
            e2e.setPrivateKey(otherKey);
        }
        // Cleared after the fetch, so the counts below speak of the upload alone.
        f.server().log.clear();
        writer->uploadMetadata(Handler::UploadMode(mode));
        QCOMPARE(firstCode(uploaded), expectedCode);
        QCOMPARE(uploaded.first().at(1).toString(), expectedMessage);
        if (!signs) {
            QCOMPARE(f.server().log.count("PUT", QStringLiteral("/meta-data/")), 0);
            QCOMPARE(f.server().log.count("POST", QStringLiteral("/meta-data/")), 0);
            // Restored at once and not only by the guard, because storedNames() below has to
            // decrypt the document with it.
            e2e.setPrivateKey(privateKey);
        }
        QCOMPARE(writer->isFolderLocked(), lockedAfter);
        QCOMPARE(serverLocked(), serverLockedAfter);
        // The server's document is the edited one only when the upload went through; a refused
        // upload unlocks with rollback.
        f.server().faults.clear();
        if (mode == Handler::KeepLock) {
            // With KeepLock the handler leaves the unlock to its caller, after a failed upload as
            // well. The faults are gone by now, so the unlock that follows can succeed.
            QCOMPARE(unlocked.size(), 0);
            // The result decides what becomes of the edit on the server, so it must match the
            // upload: Success only where the document was stored.
            writer->unlockFolder(stored ? Handler::Success : Handler::Failure);
            QCOMPARE(firstCode(unlocked, 1), 200);
            QVERIFY(!serverLocked());
        }
        // One upload gives one uploadFinished, and the later unlock must not bring a second one.
        QCOMPARE(uploaded.size(), 1);
        // Where the unlock was refused the folder is still locked, and the stored names are not
        // checked. The row with the lost answer does get here, since the server has unlocked.
        if (!serverLocked()) {
            const QStringList expectedNames = stored
                    ? QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}
                    : QStringList{QStringLiteral("first.txt")};
            QCOMPARE(storedNames(), expectedNames);
        }
    }

    // A legacy document for a folder the journal knows with version 2 is a downgrade: anyone
    // who knows the user's public key can write one. It is refused before anything of it is
    // decrypted, and the lock goes with rollback.
    void legacyDocumentWhereVersion2WasSeen()
    {
        f.setApiVersion(QStringLiteral("1.2"));
        {
            // The guard ends with this block, so only the writing of the document uses interface
            // 1.2. The handler that follows meets the legacy document while the server speaks 2.0.
            const auto restoreVersion = qScopeGuard([this] { f.setApiVersion(QStringLiteral("2.0")); });
            QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        }
        const QByteArray legacy = e2ee().metadata(f.folder());

        ParvellTest::LogCapture log;
        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), -1);
        QVERIFY(!writer->folderMetadata());
        QVERIFY(!serverLocked());
        // This log line belongs to the setup of a legacy document. Its absence shows that the
        // refusal came before that step and not from an error inside it.
        QVERIFY(!log.contains(QStringLiteral("Setting up legacy existing metadata")));
        QCOMPARE(e2ee().metadata(f.folder()), legacy);

        // The journal knowing it as legacy, it is read (and would be migrated).
        recordVersion(EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(storedNames(), QStringList{QStringLiteral("first.txt")});
    }

    // Locked by another client: the edit does not start.
    void lockRefused()
    {
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        {
            QMutexLocker lock(&f.server().model.mutex());
            // The token is written straight into the model, so the folder is locked without this
            // client knowing the token or having a trace of it in its journal.
            f.server().model.files().find(f.folder())->e2ee.lockToken = "held-by-another-client";
        }
        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata();
        // The server's 423 (Locked) is passed on unchanged, so a caller can tell a folder in use
        // from a broken one.
        QCOMPARE(firstCode(fetched), 423);
        QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("Error locking folder."));
        QVERIFY(!writer->isFolderLocked());
        QVERIFY(!writer->folderMetadata());
        QCOMPARE(uploaded.size(), 0);
        // A lock that was not granted must leave no entry among the journal's locked folders, as
        // this client has nothing to release.
        QVERIFY(f.journal()->e2EeLockedFolders().isEmpty());
    }

    // A fetch that fails once the folder is locked gives the lock back before it reports.
    void failureUnderTheLockUnlocks()
    {
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        TestServer::Fault fault;
        fault.verb = "GET";
        fault.path = e2ee().faultPath(QStringLiteral("meta-data"), f.folder());
        fault.status = 500;
        // The first metadata request, made before the lock, passes; the second, made under the
        // lock, gets the 500. With times at 1 the read at the end of the test works again.
        fault.skip = 1;
        fault.times = 1;
        f.server().faults.add(fault);
        f.server().log.clear();

        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 500);
        QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("Error fetching metadata."));
        QVERIFY(!writer->folderMetadata());
        QVERIFY(!writer->isFolderLocked());
        // Checked right after the signal and without another wait: the unlock has to be complete
        // on the server before the handler reports the failed fetch.
        QVERIFY(!serverLocked());
        const auto unlocks = f.server().log.find("DELETE", QStringLiteral("/lock/"));
        // One unlock, and it succeeded, yet the code reported above is the 500 of the fetch: the
        // cleanup must not hide the reason of the failure.
        QCOMPARE(unlocks.size(), 1);
        QCOMPARE(unlocks.first().status, 200);
        QVERIFY(f.journal()->e2EeLockedFolders().isEmpty());
        QCOMPARE(storedNames(), QStringList{QStringLiteral("first.txt")});
    }

    // A lock let go without a document stored commits no counter: the next edit locks with
    // the counter its document gives at the first try.
    void lockWithoutWriteKeepsTheCounter_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("let go as a success") << int(Handler::Success);
        QTest::newRow("let go as a failure") << int(Handler::Failure);
    }
    void lockWithoutWriteKeepsTheCounter()
    {
        QFETCH(int, result);
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        {
            // The handler lives only in this block. What the next edit can know of the unused lock
            // must therefore come from the journal or from the server.
            auto idle = handler();
            QSignalSpy fetched(idle.get(), &Handler::fetchFinished);
            QSignalSpy unlocked(idle.get(), &Handler::folderUnlocked);
            idle->lockAndFetchMetadata();
            QCOMPARE(firstCode(fetched), 200);
            idle->unlockFolder(Handler::UnlockFolderWithResult(result));
            QCOMPARE(firstCode(unlocked, 1), 200);
        }
        QVERIFY(!serverLocked());
        f.server().log.clear();
        QVERIFY(addItems({QStringLiteral("second.txt")}));
        // A counter that no longer fits would show as a 409 and a second lock request. A single
        // request means that the first counter was accepted.
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 1);
        QCOMPARE(storedNames(), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));
    }

    // A server that counts past the document (as a lock another client let go without a write
    // leaves it) refuses the counter the document gives: the edit reads again and counts past
    // the refused counter, once. The document it stores counts as far as its lock did.
    void counterBehindTheServer_data()
    {
        // How far the server is moved past the counter of the document. One ahead: the first lock
        // gets 409, the retry counts one further and gets 200. Two ahead: the retry gets 409 as
        // well, and the edit gives up without a third try.
        QTest::addColumn<int>("ahead");
        QTest::addColumn<bool>("edited");
        QTest::newRow("one ahead") << 1 << true;
        QTest::newRow("two ahead") << 2 << false;
    }
    void counterBehindTheServer()
    {
        QFETCH(int, ahead);
        QFETCH(bool, edited);
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        {
            QMutexLocker lock(&f.server().model.mutex());
            f.server().model.files().find(f.folder())->e2ee.counter += ahead;
        }
        f.server().log.clear();
        QCOMPARE(addItems({QStringLiteral("second.txt")}), edited);
        const auto locks = f.server().log.find("POST", QStringLiteral("/lock/"));
        // Two requests in both rows: the retry happens, and it happens once, even when it fails
        // too.
        QCOMPARE(locks.size(), 2);
        QCOMPARE(locks.first().status, 409);
        QCOMPARE(locks.last().status, edited ? 200 : 409);
        QVERIFY(!serverLocked());
        if (!edited) {
            QCOMPARE(storedNames(), QStringList{QStringLiteral("first.txt")});
            return;
        }
        f.server().log.clear();
        // The document stored by the second edit has caught up with the server, so this third edit
        // locks at the first try. Had it kept its old count, each later edit would meet the 409
        // again.
        QVERIFY(addItems({QStringLiteral("third.txt")}));
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 1);
        QCOMPARE(storedNames(),
                 (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt"), QStringLiteral("third.txt")}));
    }

    // What a rolled-back lock wrote stays on the server without a name in the document; the
    // next edit removes it under its lock: files this client knows for leftovers and empty
    // folders, not a file it does not know (a newer document may have named it), a folder that
    // holds something or has a document of its own, nothing the document names, and no file
    // this client synced in clear before the folder was encrypted.
    void unnamedItemsGoUnderTheNextLock()
    {
        QVERIFY(addItems({QStringLiteral("named.txt")}, Handler::AllowEmptyMetadata));
        QString named;
        QByteArray folderId;
        {
            auto reader = handler();
            QSignalSpy fetched(reader.get(), &Handler::fetchFinished);
            reader->fetchMetadata();
            QCOMPARE(firstCode(fetched), 200);
            // The server name is random, so it has to be read from the document before the tree
            // can be filled around it.
            named = reader->folderMetadata()->files().first().encryptedFilename;
            folderId = reader->folderId();
        }
        const QString unnamedFile = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString unknownFile = QStringLiteral("abcdef0123456789abcdef0123456789");
        // This entry is the one difference between unnamedFile and unknownFile. Both are missing
        // from the document, but only the file noted here as a leftover may be removed.
        f.journal()->addE2EeFolderLeftover(folderId, unnamedFile);
        const QString emptyFolder = QStringLiteral("fedcba9876543210fedcba9876543210");
        const QString fullFolder = QStringLiteral("00112233445566778899aabbccddeeff");
        const QString documentedFolder = QStringLiteral("ffeeddccbbaa99887766554433221100");
        {
            QMutexLocker lock(&f.server().model.mutex());
            TestServer::RemoteTree &tree = f.server().model.files();
            tree.insertFile(f.folder() + QLatin1Char('/') + named, "named content");
            tree.insertFile(f.folder() + QLatin1Char('/') + unnamedFile, "unnamed content");
            tree.insertFile(f.folder() + QLatin1Char('/') + unknownFile, "unknown content");
            tree.insertDirectory(f.folder() + QLatin1Char('/') + emptyFolder);
            tree.insertFile(f.folder() + QLatin1Char('/') + fullFolder + QStringLiteral("/inner"), "inner");
            // This folder has no items, just like emptyFolder, but it is encrypted and carries a
            // document. That alone has to keep it.
            TestServer::RemoteItem &nested = tree.insertDirectory(f.folder() + QLatin1Char('/') + documentedFolder);
            nested.encrypted = true;
            nested.e2ee.metadata = "its own document";
            tree.insertFile(f.folder() + QStringLiteral("/held-plain.txt"), "synced in clear");
        }
        // The journal records this file under its readable server name, which marks it as one this
        // client synced in clear. The document does not name it, and it must stay all the same.
        SyncJournalFileRecord heldPlain;
        heldPlain._path = (f.folder() + QStringLiteral("/held-plain.txt")).toUtf8();
        heldPlain._type = VAzerEnums::ItemTypeFile;
        heldPlain._fileId = "98ocinstance";
        heldPlain._etag = "etag";
        heldPlain._modtime = 1700000000;
        QVERIFY(f.journal()->setFileRecord(heldPlain));
        // A reader removes nothing.
        QCOMPARE(storedNames(), QStringList{QStringLiteral("named.txt")});
        // Eight paths: the named file, the leftover, the unknown file, the empty folder, the full
        // folder and its inner file, the folder with a document, and the plain file. The edit
        // below leaves six, without the leftover and the empty folder.
        QCOMPARE(e2ee().storedNames(f.folder()).size(), 8);

        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 200);
        QVERIFY(writer->isFolderLocked());
        QStringList kept{fullFolder, fullFolder + QStringLiteral("/inner"), documentedFolder, named, unknownFile,
                         QStringLiteral("held-plain.txt")};
        kept.sort();
        // Checked as soon as the fetch has reported, so the removal is finished before the caller
        // gets the metadata to edit.
        QCOMPARE(e2ee().storedNames(f.folder()), kept);
        // The log holds the deletions of the leftover and of the empty folder. Each must ask the
        // server to pass by its trash bin.
        for (const auto &removal : f.server().log.find("DELETE", f.folder() + QLatin1Char('/')))
            QCOMPARE(removal.header("X-BW-Skip-Trashbin"), QByteArray("true"));
        QSignalSpy unlocked(writer.get(), &Handler::folderUnlocked);
        writer->unlockFolder();
        QCOMPARE(firstCode(unlocked, 1), 200);
    }

    // What the folder's newest document names is sealed and written again only when the entries
    // or their counter changed: a read of the same document writes nothing.
    void namedEntriesRecordedOnlyWhenChanged()
    {
        QVERIFY(addItems({QStringLiteral("a.txt")}, Handler::AllowEmptyMetadata));
        const QByteArray folderId = QByteArray::number(f.folderId());
        // Each call uses a new handler, so nothing but the journal can tell it that the document
        // was read before.
        const auto read = [this] {
            auto reader = handler();
            QSignalSpy fetched(reader.get(), &Handler::fetchFinished);
            reader->fetchMetadata();
            return firstCode(fetched);
        };
        QCOMPARE(read(), 200);
        SyncJournalDb::E2EeFolderNamed recorded = f.journal()->e2EeFolderNamed(folderId);
        QVERIFY(!recorded.sealedEntries.isEmpty());
        // A mark in place of the sealed entries, with the other fields left as they were. A read
        // that wrote the record again would replace the mark, so finding it afterwards proves that
        // nothing was written.
        recorded.sealedEntries = "as recorded";
        f.journal()->setE2EeFolderNamed(folderId, recorded);
        QCOMPARE(read(), 200);
        QCOMPARE(f.journal()->e2EeFolderNamed(folderId).sealedEntries, QByteArray("as recorded"));

        QVERIFY(addItems({QStringLiteral("b.txt")}));
        QCOMPARE(read(), 200);
        // The new entry changes what the document names, so now the mark must be gone.
        QVERIFY(f.journal()->e2EeFolderNamed(folderId).sealedEntries != "as recorded");
    }

    // A document that names nothing the folder's listing holds, while both hold items, is
    // another folder's, and so is one that holds items where nothing is listed, where no
    // document of the folder was read before: a reader and an edit refuse it before anything is locked,
    // removed or written. A file drop waiting in the document names its content.
    void documentOfAnotherFolder_data()
    {
        QTest::addColumn<QStringList>("documentItems");
        QTest::addColumn<bool>("drop");
        // "named" and "dropped" are placeholders that the test turns into real server names. Other
        // names go to the server as they stand and so match nothing in the document.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("readBefore");
        QTest::addColumn<bool>("refused");
        const QStringList plain{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        const QStringList named{QStringLiteral("named")};
        // Having read the folder before does not help here: items are listed, and none of them is
        // one the document names.
        QTest::newRow("other items listed") << named << false << plain << false << true;
        QTest::newRow("other items listed, read before") << named << false << plain << true << true;
        // An empty listing speaks against the document only on a first read. Once this client has
        // read a document of the folder, the same picture is accepted, as the next row shows.
        QTest::newRow("nothing listed") << named << false << QStringList() << false << true;
        QTest::newRow("nothing listed, read before") << named << false << QStringList() << true << false;
        // It names nothing that could be taken for deleted.
        QTest::newRow("an empty document, items listed") << QStringList() << false << plain << false << false;
        QTest::newRow("an empty document, items listed, read before")
                << QStringList() << false << plain << true << false;
        // One listed item that the document names is enough to accept it, whatever else is listed.
        QTest::newRow("a named item listed beside others") << named << false << (plain + named) << false << false;
        QTest::newRow("only a file drop's content listed")
                << QStringList() << true << QStringList{QStringLiteral("dropped")} << false << false;
    }

    void documentOfAnotherFolder()
    {
        QFETCH(QStringList, documentItems);
        QFETCH(bool, drop);
        QFETCH(QStringList, listed);
        QFETCH(bool, readBefore);
        QFETCH(bool, refused);
        QVERIFY(addItems(documentItems, Handler::AllowEmptyMetadata));
        const QString dropName = QStringLiteral("0123456789abcdef0123456789abcdef");
        if (drop)
            QVERIFY(f.dropFile(dropName, QStringLiteral("dropped.txt")));
        QString namedName;
        if (!documentItems.isEmpty()) {
            // The server name is fetched while the listing still fits the document. Once the
            // content has been replaced below, this read could be refused.
            auto reader = handler();
            QSignalSpy fetched(reader.get(), &Handler::fetchFinished);
            reader->fetchMetadata();
            QCOMPARE(firstCode(fetched), 200);
            namedName = reader->folderMetadata()->files().first().encryptedFilename;
        }
        {
            QMutexLocker lock(&f.server().model.mutex());
            // What addItems() and the file drop stored is taken away first, so that the listing
            // holds just what the row asks for.
            for (const QString &name : f.server().model.files().children(f.folder()))
                f.server().model.files().remove(f.folder() + QLatin1Char('/') + name);
            for (const QString &name : std::as_const(listed)) {
                const QString serverName = name == QLatin1String("named") ? namedName
                        : name == QLatin1String("dropped")                ? dropName
                                                                          : name;
                f.server().model.files().insertFile(f.folder() + QLatin1Char('/') + serverName, "content");
            }
        }
        // As a device that has not read the folder yet: the document's writer was another.
        if (!readBefore) {
            // This has to come after addItems() and the read above, since both go through the same
            // journal and can leave their traces there. The state is deleted and the read counter
            // set to 0, because either would count as a document seen before.
            f.journal()->deleteE2EeFolderState(QByteArray::number(f.folderId()));
            f.journal()->setE2EeFolderReadCounter(QByteArray::number(f.folderId()), 0);
        }
        const QByteArray document = e2ee().metadata(f.folder());
        f.server().log.clear();

        // The plain read comes first. In rows that are accepted the edit therefore meets a folder
        // that has just been read; in refused rows the failed read must not make the edit accept
        // the document.
        for (const bool edit : {false, true}) {
            auto handler = this->handler();
            QSignalSpy fetched(handler.get(), &Handler::fetchFinished);
            if (edit)
                handler->lockAndFetchMetadata(Handler::AllowEmptyMetadata);
            else
                handler->fetchMetadata();
            QCOMPARE(firstCode(fetched), refused ? -1 : 200);
            if (!refused) {
                if (edit) {
                    // An accepted edit holds the lock, and it is given back here before the
                    // handler goes away.
                    QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
                    handler->unlockFolder();
                    QCOMPARE(firstCode(unlocked, 1), 200);
                }
                continue;
            }
            QCOMPARE(fetched.first().at(1).toString(), FolderMetadata::foreignDocumentReason());
            QVERIFY(!handler->folderMetadata());
        }
        if (refused) {
            QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 0);
            QCOMPARE(f.server().log.find("DELETE", f.folder() + QLatin1Char('/')).size(), 0);
            QCOMPARE(e2ee().metadata(f.folder()), document);
            // The number of items is unchanged, so the refused document did not lead to listed
            // items being removed as leftovers.
            QCOMPARE(int(e2ee().storedNames(f.folder()).size()), int(listed.size()));
        }
    }

    // Under a lock held elsewhere (a parent job's) the handler neither locks nor unlocks.
    void editUnderALockHeldElsewhere()
    {
        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        auto owner = handler();
        QSignalSpy ownerFetched(owner.get(), &Handler::fetchFinished);
        owner->lockAndFetchMetadata();
        QCOMPARE(firstCode(ownerFetched), 200);
        // Cleared after the owner has locked, so the counts below contain the writer's requests
        // only.
        f.server().log.clear();

        auto writer = handler();
        // The token lets the writer upload under the owner's lock. It must be set before
        // lockAndFetchMetadata(), which then skips the lock request.
        writer->setFolderToken(owner->folderToken());
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 200);
        // The handler reports only a lock it took itself. This is what keeps DoNotKeepLock below
        // from releasing the owner's lock when the upload is done.
        QVERIFY(!writer->isFolderLocked());
        writer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("second.txt")));
        writer->uploadMetadata(Handler::DoNotKeepLock);
        QCOMPARE(firstCode(uploaded), 200);
        QCOMPARE(f.server().log.count("POST", QStringLiteral("/lock/")), 0);
        QCOMPARE(f.server().log.count("DELETE", QStringLiteral("/lock/")), 0);
        QVERIFY(serverLocked());

        QSignalSpy unlocked(owner.get(), &Handler::folderUnlocked);
        // The lock goes with its owner, and what the writer stored under it must still be there
        // afterwards.
        owner->unlockFolder();
        QCOMPARE(firstCode(unlocked, 1), 200);
        QCOMPARE(storedNames(), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));
    }

    void invalidTopLevelInformation_data()
    {
        // In the first row the path of the top-level folder is empty; in the second the folder
        // under test does not lie below the remote root given to the handler.
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("topLevelPath");
        QTest::newRow("no top-level path") << "/"
                                           << "";
        QTest::newRow("folder outside the remote root") << "/other"
                                                        << "/";
    }

    void invalidTopLevelInformation()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, topLevelPath);
        for (const bool forEdit : {false, true}) {
            Handler reader(f.account(), f.folder(), remoteRoot, f.journal(), f.folder());
            QSignalSpy fetched(&reader, &Handler::fetchFinished);
            const RootEncryptedFolderInfo info(topLevelPath);
            if (forEdit)
                reader.lockAndFetchMetadata(info);
            else
                reader.fetchMetadata(info);
            // Read without a wait: the handler refuses within the call, before it returns to the
            // event loop, so callers must connect to fetchFinished before they call.
            QCOMPARE(fetched.size(), 1);
            QCOMPARE(fetched.first().at(0).toInt(), -1);
            QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("Error fetching metadata."));
        }
        // No request at all was sent, not even a listing. The count runs from the start of the
        // row, so it also needs the request log to be empty after init().
        QCOMPARE(f.server().log.entries().size(), 0);
    }

    void unlockWithoutLockOrTwice()
    {
        auto idle = handler();
        QSignalSpy idleUnlocked(idle.get(), &Handler::folderUnlocked);
        idle->unlockFolder();
        // An unlock without a lock answers within the call with 204 and sends nothing, so a caller
        // can unlock without asking first and still gets its signal.
        QCOMPARE(idleUnlocked.size(), 1);
        QCOMPARE(idleUnlocked.first().at(1).toInt(), 204);
        QCOMPARE(f.server().log.count("DELETE"), 0);

        QVERIFY(addItems({QStringLiteral("first.txt")}, Handler::AllowEmptyMetadata));
        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy unlocked(writer.get(), &Handler::folderUnlocked);
        writer->lockAndFetchMetadata();
        QCOMPARE(firstCode(fetched), 200);
        f.server().log.clear();
        ParvellTest::LogCapture log;
        writer->unlockFolder();
        // The first unlock is still waiting for the server's answer, so the second call meets it
        // on its way. That call is dropped with a warning: one request goes out and one signal
        // comes back.
        QVERIFY(writer->isUnlockRunning());
        writer->unlockFolder();
        QCOMPARE(firstCode(unlocked, 1), 200);
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Double-call to unlockFolder.")), 1);
        QCOMPARE(f.server().log.count("DELETE", QStringLiteral("/lock/")), 1);
        QVERIFY(!serverLocked());
    }

    // Neither the lock token nor a key shows in the log, debug lines included.
    void noSecretsInTheLog_data()
    {
        QTest::addColumn<QString>("apiVersion");
        // The first interface generation sends the token in the query of the uploads.
        QTest::newRow("1.2") << "1.2";
        QTest::newRow("2.0") << "2.0";
    }

    void noSecretsInTheLog()
    {
        QFETCH(QString, apiVersion);
        f.setApiVersion(apiVersion);
        const auto restoreVersion = qScopeGuard([this] { f.setApiVersion(QStringLiteral("2.0")); });
        // Turns on all levels of these categories, debug included, as a secret could hide in lines
        // that are off by default. The guard clears the rules again however the test ends.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.*=true"));
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ParvellTest::LogCapture log;
        // The entry is kept in a variable because its key is searched for in the log at the end.
        const auto item = entry(QStringLiteral("first.txt"));
        auto writer = handler();
        QSignalSpy fetched(writer.get(), &Handler::fetchFinished);
        QSignalSpy uploaded(writer.get(), &Handler::uploadFinished);
        writer->lockAndFetchMetadata(Handler::AllowEmptyMetadata);
        QCOMPARE(firstCode(fetched), 200);
        // Copied while the lock is held, since the upload below ends with the unlock. An empty
        // token would match every line in the search.
        const QByteArray token = writer->folderToken();
        QVERIFY(!token.isEmpty());
        writer->folderMetadata()->addEncryptedFile(item);
        writer->uploadMetadata(Handler::DoNotKeepLock);
        QCOMPARE(firstCode(uploaded), 200);
        const QByteArray metadataKey = writer->folderMetadata()->binaryMetadataKeyForEncryption();

        // Proves that the lines of the unlock were captured. Without them the search could pass
        // merely because the log was silent.
        QVERIFY(log.count(QStringLiteral("Calling Unlock")) > 0);
        // The token is text and is searched for as it is; the keys are binary and would appear in
        // a log as Base64 or hex, so both forms are tried.
        const QList<QByteArray> secrets{token, metadataKey.toBase64(), metadataKey.toHex(),
                                        item.encryptionKey.toBase64(), item.encryptionKey.toHex()};
        for (const auto &line : log.entries()) {
            for (const QByteArray &secret : secrets)
                QVERIFY2(!line.message.contains(QString::fromLatin1(secret)), qPrintable(line.message));
        }
    }
};

// No GUI is needed, but an application object with an event loop is: the waits in firstCode() run
// that loop, and the handler's network replies arrive through it.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "testencryptedfoldermetadatahandler.moc"
