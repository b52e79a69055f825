/*
 * Runs the lock, unlock, metadata and encryption-flag jobs against an in-process server and checks
 * what they send, what they report and what they leave in the sync journal. run() is the hub: it
 * builds the job for a kind, folds its signals into an Outcome and waits for the job's
 * destruction, so that tests read as plain sequences. Replies are either scripted as faults,
 * mostly through answer() and answerAll(), or left to the server's model for whole lock cycles.
 * Server, account and journal are new for each test row, while the key pair is shared by the
 * class.
 */
#include "account.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "deletemetadataapijob.h"
#include "e2eetestutil.h"
#include "encryptionhelper.h"
#include "getmetadataapijob.h"
#include "lockencryptfolderapijob.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "setencryptionflagapijob.h"
#include "storemetadataapijob.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"
#include "updatemetadataapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace HKV;
using namespace HKV::TestServer;

namespace {

// Used where replies are scripted; no folder with this id is created on the server. Tests that
// depend on the server's own state create a folder and use the id it was given.
const QByteArray folderId = "00000042prvl";
// Base64 with every character a form decoder would alter when sent raw.
const QByteArray metadata = "eyJtZXRhIjoi+/+/PT0ifQ==";

// What a job reported, in order.
struct Outcome
{
    // Kept in order of emission, so a test can check that "done" comes before the result and that
    // no second result follows. run() adds "still running" when the job outlasts the wait.
    QStringList signalNames;
    QByteArray fileId;
    // -1 means that nothing was reported; 0 is not free for that, since the jobs use it for a
    // failure without an HTTP answer. Success signals carry no status, so run() enters 200 for
    // them.
    int status = -1;
    // Holds the lock token after a lock, but the metadata signature after a get.
    QByteArray token;
    // Stays empty for get, store, update and delete, whose error signals have no text.
    QString message;
    QByteArray reply;

    // "done" alone does not count, because an unlock emits it before its result.
    bool ended() const
    {
        return signalNames.contains(QLatin1String("success")) || signalNames.contains(QLatin1String("error"))
                || signalNames.contains(QLatin1String("metadataReceived"));
    }
};

// A form body as a server decodes it: "+" is a space, then percent-decoding.
QByteArray formValue(const QByteArray &body, const QByteArray &name)
{
    // The body is split before anything is decoded, so an encoded %26 inside a value cannot end
    // the pair early.
    for (const QByteArray &pair : body.split('&')) {
        // The "=" belongs to the comparison, otherwise a longer field name beginning with the same
        // letters would match too.
        if (pair.startsWith(QByteArray(name + "="))) {
            QByteArray value = pair.mid(name.size() + 1);
            // This has to precede the percent-decoding, or a plus that was sent as %2B would turn
            // into a space as well. For example "a%2Bb+c" becomes "a%2Bb c" and then "a+b c".
            value.replace('+', ' ');
            return QByteArray::fromPercentEncoding(value);
        }
    }
    // Differs from an empty value, so a comparison that fails shows that the field was not there
    // at all.
    return "<missing>";
}

// Wraps data in the OCS envelope, {"ocs":{"meta":{"statuscode":200},"data":...}}. The inner
// statuscode stays 200 whatever HTTP status the reply gets, so a 403 with this body shows that a
// job goes by the HTTP status.
QByteArray ocsBody(const QJsonObject &data)
{
    return QJsonDocument(
                   QJsonObject{{QStringLiteral("ocs"),
                                QJsonObject{{QStringLiteral("meta"), QJsonObject{{QStringLiteral("statuscode"), 200}}},
                                            {QStringLiteral("data"), data}}}})
            .toJson(QJsonDocument::Compact);
}

// The token becomes JSON text, so it has to be valid UTF-8 to come back unchanged.
QByteArray lockAnswer(const QByteArray &token)
{
    return ocsBody(QJsonObject{{QStringLiteral("e2e-token"), QString::fromUtf8(token)}});
}

} // namespace

class TestMetadataJobs : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;
    std::unique_ptr<Server> _server;
    // Holds the journal's database file. It is declared before _journal and released after it in
    // cleanup(), so the file's directory outlives the open database.
    std::unique_ptr<ParvellTest::ScratchDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;
    // Made once per test class, so whatever encryptedForAccount() produces can be decrypted within
    // the same run. The account knows nothing of these keys until a test calls loadKeys().
    ParvellTest::TestCertificate _keys = ParvellTest::makeCertificate({});

    // The document that store and update send.
    QByteArray _document = metadata;

    // The bodies of the requests the server saw, in order.
    QMutex _bodiesMutex;
    // Filled by the callback that answer() installs. A Fault added directly, as in getMetadata()
    // and failures(), records nothing here. Access goes through _bodiesMutex.
    QList<QByteArray> _bodies;

    // Changes what the client believes about the server, not the server's model. With scripted
    // replies that is enough; a test that relies on the model's behaviour must set the same
    // version there, as metadataUnderLock() does.
    void setApiVersion(const QString &version)
    {
        _account->setCapabilities(
                {{QStringLiteral("end-to-end-encryption"),
                  QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}});
    }

    // Not part of init(), because lockKeepsToken() and lockTokenNotStorable() need an account
    // without the full set of keys.
    void loadKeys()
    {
        auto *e2e = _account->e2e();
        e2e->setPrivateKey(_keys.privateKeyPem);
        e2e->setCertificate(_keys.certificate());
        e2e->setMnemonic(QStringLiteral("twelve words of the account"));
    }

    // Produces a journal entry like the one a lock job leaves behind. Needs the certificate from
    // loadKeys(); a failed encryption gives an empty array, which in the journal comparisons looks
    // the same as no stored token.
    QByteArray encryptedForAccount(const QByteArray &token)
    {
        auto *e2e = _account->e2e();
        return EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e,
                                                         token)
                .value_or(QByteArray());
    }

    // Reverses encryptedForAccount() for the row of one folder. The decrypted text is itself
    // Base64, hence the second step. A failure yields a fixed text instead of an empty array, so
    // that it cannot pass for an empty token.
    QByteArray decryptedFromJournal(const QByteArray &id = folderId)
    {
        auto *e2e = _account->e2e();
        const auto token = EncryptionHelper::decryptStringAsymmetric(
                e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, _journal->e2EeLockedFolder(id));
        return token ? QByteArray::fromBase64(*token) : QByteArray("<not decryptable>");
    }

    // Every request whose path contains pathPart is answered with status and body.
    int answer(const QByteArray &verb, const QString &pathPart, int status, const QByteArray &body = {},
               int networkError = 0, int times = -1)
    {
        Fault fault;
        // An empty verb, as answerAll() passes it, covers requests of every method.
        fault.verb = verb;
        // Only the leading wildcard is added here. A caller that wants to match beyond pathPart,
        // as answerAll() does, brings the trailing one along.
        fault.path = QStringLiteral("*") + pathPart;
        fault.status = status;
        fault.body = body;
        fault.contentType = "application/json";
        // Takes a QNetworkReply::NetworkError value, where 0 is no error. With another value the
        // client sees no HTTP answer, and the status given above does not reach it.
        fault.actions.networkError = networkError;
        // -1 sets no limit. With 1 the answer serves one request, and the next matching answer in
        // the order of adding takes over, which lets a test script a sequence.
        fault.times = times;
        fault.onHit = [this](const ServerRequest &request) {
            // The lock makes the append independent of the thread from which the server calls
            // back.
            QMutexLocker lock(&_bodiesMutex);
            _bodies.append(request.body);
        };
        // Answers added earlier are preferred, so special cases have to be added before a general
        // answerAll().
        return _server->faults.add(fault);
    }

    // Every end-to-end-encryption request answered alike.
    void answerAll(int status, const QByteArray &body = {}, int networkError = 0)
    {
        answer({}, QStringLiteral("/apps/end_to_end_encryption/api/*"), status, body, networkError);
    }

    // Starts the job named by kind and waits for its end; token is the lock token it carries.
    Outcome run(const QString &kind, const QByteArray &token = "tok-1", const QByteArray &signature = "c2lnbmF0dXJl",
                quint64 counter = 0, const QByteArray &fileId = folderId)
    {
        // The slots below write into it by reference. That is one reason why the wait is for the
        // job's destruction and not for its first signal; the other is that a second, unwanted
        // result would be recorded too.
        Outcome outcome;
        const auto onSuccess = [&outcome](const QByteArray &id) {
            outcome.signalNames.append(QStringLiteral("success"));
            outcome.fileId = id;
            outcome.status = 200;
        };
        const auto onError = [&outcome](const QByteArray &id, int status) {
            outcome.signalNames.append(QStringLiteral("error"));
            outcome.fileId = id;
            outcome.status = status;
        };
        // For the lock, unlock and flag jobs, whose error signal has a message as third argument.
        const auto onErrorWithMessage = [&outcome](const QByteArray &id, int status, const QString &message) {
            outcome.signalNames.append(QStringLiteral("error"));
            outcome.fileId = id;
            outcome.status = status;
            outcome.message = message;
        };
        AbstractNetworkJob *started = nullptr;
        if (kind == QLatin1String("get")) {
            auto *job = new GetMetadataApiJob(_account, fileId);
            connect(job, &GetMetadataApiJob::metadataReceived, this,
                    [&outcome, job](const QByteArray &reply, int status) {
                        outcome.signalNames.append(QStringLiteral("metadataReceived"));
                        outcome.reply = reply;
                        outcome.status = status;
                        // The signature is not an argument of the signal. It is read here while
                        // the job is emitting and therefore still exists; after run() has returned
                        // the job is gone.
                        outcome.token = job->signature();
                    });
            connect(job, &GetMetadataApiJob::error, this, onError);
            started = job;
        } else if (kind == QLatin1String("store")) {
            auto *job = new StoreMetaDataApiJob(_account, fileId, token, _document, signature);
            connect(job, &StoreMetaDataApiJob::success, this, onSuccess);
            connect(job, &StoreMetaDataApiJob::error, this, onError);
            started = job;
        } else if (kind == QLatin1String("update")) {
            // The token follows the document here, while StoreMetaDataApiJob takes it before the
            // document. Both are byte arrays, so swapping them would still compile.
            auto *job = new UpdateMetadataApiJob(_account, fileId, _document, token, signature);
            connect(job, &UpdateMetadataApiJob::success, this, onSuccess);
            connect(job, &UpdateMetadataApiJob::error, this, onError);
            started = job;
        } else if (kind.startsWith(QLatin1String("unlock"))) {
            auto *job = new UnlockEncryptFolderApiJob(_account, fileId, token, _journal.get());
            // Both unlock kinds come through this branch, and just the full name switches the
            // rollback on. In the request it shows as abort=true.
            job->setShouldRollbackMetadataChanges(kind == QLatin1String("unlock with rollback"));
            connect(job, &UnlockEncryptFolderApiJob::done, this,
                    [&outcome] { outcome.signalNames.append(QStringLiteral("done")); });
            connect(job, &UnlockEncryptFolderApiJob::success, this, onSuccess);
            connect(job, &UnlockEncryptFolderApiJob::error, this, onErrorWithMessage);
            started = job;
        } else if (kind == QLatin1String("delete")) {
            auto *job = new DeleteMetadataApiJob(_account, fileId, token);
            connect(job, &DeleteMetadataApiJob::success, this, onSuccess);
            connect(job, &DeleteMetadataApiJob::error, this, onError);
            started = job;
        } else if (kind == QLatin1String("lock")) {
            // The pointer is null when a test has reset _journal; the job then has nowhere to keep
            // the token but still has to succeed.
            auto *job = new LockEncryptFolderApiJob(_account, fileId, _journal.get());
            // 0 stands for no counter: the job then sends no counter header.
            job->setCounter(counter);
            connect(job, &LockEncryptFolderApiJob::success, this,
                    [&outcome](const QByteArray &id, const QByteArray &lockToken) {
                        outcome.signalNames.append(QStringLiteral("success"));
                        outcome.fileId = id;
                        outcome.status = 200;
                        outcome.token = lockToken;
                    });
            connect(job, &LockEncryptFolderApiJob::error, this, onErrorWithMessage);
            started = job;
        } else {
            // The last branch takes whatever was not matched above: "set" sets the flag and other
            // names clear it. A new kind therefore needs its own branch before this one.
            const auto action
                    = kind == QLatin1String("set") ? SetEncryptionFlagApiJob::Set : SetEncryptionFlagApiJob::Clear;
            auto *job = new SetEncryptionFlagApiJob(_account, fileId, action);
            connect(job, &SetEncryptionFlagApiJob::success, this, onSuccess);
            connect(job, &SetEncryptionFlagApiJob::error, this, onErrorWithMessage);
            started = job;
        }
        // The spy is attached before start(), while the job certainly exists. wait() reacts to a
        // signal emitted while it runs the event loop, so a job has to go by deferred deletion
        // even when it refuses to send anything.
        QSignalSpy destroyed(started, &QObject::destroyed);
        started->start();
        // Twenty seconds is the upper bound, not the usual duration. On a timeout the extra name
        // makes comparisons of signalNames fail with a readable cause.
        if (!destroyed.wait(20000))
            outcome.signalNames.append(QStringLiteral("still running"));
        return outcome;
    }

    // An encrypted folder on the server; returns its file id as the interface names it.
    QByteArray makeEncryptedFolder(const QString &path, const QByteArray &document = {})
    {
        // Held until the return, because insertDirectory() hands out a reference into the server's
        // tree that is still being written to.
        QMutexLocker lock(&_server->model.mutex());
        RemoteItem &folder = _server->files().insertDirectory(path);
        folder.encrypted = true;
        folder.e2ee.metadata = document;
        // The plain decimal number, without the zeros and the suffix that folderId has.
        return QByteArray::number(folder.fileId);
    }

    // Returns a copy taken under the lock, so the caller can compare it at leisure while requests
    // go on. A path that does not exist gives a default state.
    RemoteE2eeState serverState(const QString &path)
    {
        QMutexLocker lock(&_server->model.mutex());
        const RemoteItem *folder = _server->files().find(path);
        return folder ? folder->e2ee : RemoteE2eeState();
    }

    // Narrowed by path, so that requests to other parts of the server do not disturb the counts.
    QList<RequestLog::Entry> e2eeRequests() const
    {
        return _server->log.find({}, QStringLiteral("/apps/end_to_end_encryption/"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(ConfigFile::setConfDir(_configDir.path())); }

    // Runs before each data row. The server comes first because the account is bound to it, and
    // the version is set after the account because it is stored in the account's capabilities.
    // _document is restored here, since some tests replace it.
    void init()
    {
        _server = std::make_unique<Server>();
        _server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        _account = NetworkTest::clientInProcessAccount(*_server);
        setApiVersion(QStringLiteral("2.0"));
        _dir = std::make_unique<ParvellTest::ScratchDir>();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral("journal.db")));
        _document = metadata;
        QMutexLocker lock(&_bodiesMutex);
        _bodies.clear();
    }

    // The order matters: the journal closes before its directory goes, and the account is released
    // and deferred deletions are carried out while the server still exists.
    void cleanup()
    {
        _journal.reset();
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _server.reset();
        _dir.reset();
    }

    // Each request as the server's interface of the given generation expects it.
    void requestShape_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path"); // below the interface's base
        QTest::addColumn<QString>("query");
        // Headers that must be there with their value, or be absent ("-").
        QTest::addColumn<QList<QPair<QByteArray, QByteArray>>>("headers");

        using Headers = QList<QPair<QByteArray, QByteArray>>;
        const QByteArray form = "application/x-www-form-urlencoded";
        // Version "1.2" leads to paths under v1 and "2.0" to paths under v2. Stores and updates
        // put the token in the query in the first generation (format=json&e2e-token=tok-1) and in
        // a header in the second; an unlock uses the header in both.
        const QString v1 = QStringLiteral("1.2");
        const QString v2 = QStringLiteral("2.0");
        // Passed in the v1 rows too, so that the "-" there proves that the job itself leaves the
        // signature out.
        const QByteArray sig = "c2lnbmF0dXJl";

        QTest::newRow("get, v1") << "get" << v1 << sig << quint64(0) << QByteArray("GET") << "v1/meta-data/00000042prvl"
                                 << "format=json" << Headers{{"e2e-token", "-"}};
        QTest::newRow("get, v2") << "get" << v2 << sig << quint64(0) << QByteArray("GET") << "v2/meta-data/00000042prvl"
                                 << "format=json" << Headers{{"e2e-token", "-"}};
        QTest::newRow("store, v1: token after format in the query, no signature")
                << "store" << v1 << sig << quint64(0) << QByteArray("POST") << "v1/meta-data/00000042prvl"
                << "format=json&e2e-token=tok-1"
                << Headers{{"Content-Type", form}, {"e2e-token", "-"}, {"X-BW-E2EE-SIGNATURE", "-"}};
        QTest::newRow("store, v2") << "store" << v2 << sig << quint64(0) << QByteArray("POST")
                                   << "v2/meta-data/00000042prvl"
                                   << "format=json"
                                   << Headers{{"Content-Type", form},
                                              {"e2e-token", "tok-1"},
                                              {"X-BW-E2EE-SIGNATURE", sig}};
        // An empty signature leaves the header out altogether; it is not sent blank.
        QTest::newRow("store, v2, no signature")
                << "store" << v2 << QByteArray() << quint64(0) << QByteArray("POST") << "v2/meta-data/00000042prvl"
                << "format=json" << Headers{{"e2e-token", "tok-1"}, {"X-BW-E2EE-SIGNATURE", "-"}};
        QTest::newRow("update, v1") << "update" << v1 << sig << quint64(0) << QByteArray("PUT")
                                    << "v1/meta-data/00000042prvl"
                                    << "format=json&e2e-token=tok-1"
                                    << Headers{{"Content-Type", form},
                                               {"e2e-token", "-"},
                                               {"X-BW-E2EE-SIGNATURE", "-"}};
        QTest::newRow("update, v2") << "update" << v2 << sig << quint64(0) << QByteArray("PUT")
                                    << "v2/meta-data/00000042prvl"
                                    << "format=json"
                                    << Headers{{"Content-Type", form},
                                               {"e2e-token", "tok-1"},
                                               {"X-BW-E2EE-SIGNATURE", sig}};
        QTest::newRow("update, v2, no signature")
                << "update" << v2 << QByteArray() << quint64(0) << QByteArray("PUT") << "v2/meta-data/00000042prvl"
                << "format=json" << Headers{{"e2e-token", "tok-1"}, {"X-BW-E2EE-SIGNATURE", "-"}};
        QTest::newRow("unlock, v1: token in the header")
                << "unlock" << v1 << sig << quint64(0) << QByteArray("DELETE") << "v1/lock/00000042prvl"
                << "" << Headers{{"e2e-token", "tok-1"}};
        QTest::newRow("unlock, v2") << "unlock" << v2 << sig << quint64(0) << QByteArray("DELETE")
                                    << "v2/lock/00000042prvl"
                                    << "" << Headers{{"e2e-token", "tok-1"}};
        // The rollback changes nothing but the query: abort=true here, an empty query for the
        // plain unlock.
        QTest::newRow("unlock with rollback")
                << "unlock with rollback" << v2 << sig << quint64(0) << QByteArray("DELETE") << "v2/lock/00000042prvl"
                << "abort=true" << Headers{{"e2e-token", "tok-1"}};
        QTest::newRow("delete metadata, v1")
                << "delete" << v1 << sig << quint64(0) << QByteArray("DELETE") << "v1/meta-data/00000042prvl"
                << "" << Headers{{"e2e-token", "tok-1"}};
        // The counter header takes both the second generation and a counter other than 0. Of the
        // three lock rows, 7 under v2 sends it, while 0 under v2 and 7 under v1 do not.
        QTest::newRow("lock, v2, counter 0")
                << "lock" << v2 << sig << quint64(0) << QByteArray("POST") << "v2/lock/00000042prvl"
                << "format=json" << Headers{{"X-BW-E2EE-COUNTER", "-"}};
        QTest::newRow("lock, v2, counter 7")
                << "lock" << v2 << sig << quint64(7) << QByteArray("POST") << "v2/lock/00000042prvl"
                << "format=json" << Headers{{"X-BW-E2EE-COUNTER", "7"}};
        QTest::newRow("lock, v1, counter 7")
                << "lock" << v1 << sig << quint64(7) << QByteArray("POST") << "v1/lock/00000042prvl"
                << "format=json" << Headers{{"X-BW-E2EE-COUNTER", "-"}};
        // Setting and clearing share one path and differ in the verb, PUT against DELETE.
        QTest::newRow("set flag") << "set" << v2 << sig << quint64(0) << QByteArray("PUT")
                                  << "v2/encrypted/00000042prvl"
                                  << "" << Headers{{"e2e-token", "-"}};
        QTest::newRow("clear flag") << "clear" << v1 << sig << quint64(0) << QByteArray("DELETE")
                                    << "v1/encrypted/00000042prvl"
                                    << "" << Headers{{"e2e-token", "-"}};
    }

    void requestShape()
    {
        QFETCH(QString, kind);
        QFETCH(QString, version);
        QFETCH(QByteArray, signature);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, query);
        using Headers = QList<QPair<QByteArray, QByteArray>>;
        // The alias is needed here because the comma inside QPair<QByteArray, QByteArray> would
        // split the arguments of the QFETCH macro.
        QFETCH(Headers, headers);

        setApiVersion(version);
        // One body serves all kinds: the lock job takes its token from it, and the others are
        // judged here by the request they sent.
        answerAll(200, lockAnswer("tok-new"));
        ParvellTest::LogCapture log;
        const Outcome outcome = run(kind, "tok-1", signature, counter);
        // Compares the last name instead of the whole list, because an unlock reports "done"
        // before its success.
        QCOMPARE(outcome.signalNames.last(),
                 kind == QLatin1String("get") ? QStringLiteral("metadataReceived") : QStringLiteral("success"));

        const auto requests = e2eeRequests();
        // No stored lock is in the journal, so even the lock kind sends one request without
        // lifting anything first.
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.verb, verb);
        QCOMPARE(request.path, QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/") + path);
        QCOMPARE(request.url.query(), query);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        for (const auto &pair : headers) {
            const auto &name = pair.first;
            const auto &value = pair.second;
            // Presence is looked up in the list of headers, ignoring case as HTTP does, so a
            // header sent with an empty value counts as present and fails a "-" entry.
            const bool present = std::any_of(request.headers.cbegin(), request.headers.cend(), [&name](const auto &h) {
                return h.first.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (value == "-")
                QVERIFY2(!present, name.constData());
            else
                QCOMPARE(request.header(name), value);
        }
        // A store without signature is sent anyway, with a warning; an update says nothing.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("empty signature for")),
                 kind == QLatin1String("store") && signature.isEmpty() ? 1 : 0);
    }

    // The metadata arrives as sent, "+", "/" and "=" included, in both write forms.
    void metadataBody_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("store") << "store";
        QTest::newRow("update") << "update";
    }

    void metadataBody()
    {
        QFETCH(QString, kind);
        answerAll(200, ocsBody({}));
        QCOMPARE(run(kind).signalNames, QStringList{QStringLiteral("success")});
        QMutexLocker lock(&_bodiesMutex);
        QCOMPARE(_bodies.size(), 1);
        // formValue() turns a raw "+" into a space, so equality shows that the job encoded it.
        // Sent raw, the part "oi+/+/PT0" would arrive as "oi / /PT0".
        QCOMPARE(formValue(_bodies.first(), "metaData"), metadata);
    }

    // The fetched reply as it came, and the signature only where the interface has one. A body
    // that is no JSON is passed on too: taken for no document, it would start the folder anew.
    void getMetadata_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("signature");
        const QByteArray document = ocsBody(QJsonObject{{QStringLiteral("meta-data"), QStringLiteral("{}")}});
        QTest::newRow("v2 keeps the signature") << "2.0" << document << QByteArray("c2ln");
        QTest::newRow("v1 keeps none") << "1.2" << document << QByteArray();
        // The signature is expected here as well: a body that cannot be parsed does not keep the
        // job from passing on the header.
        QTest::newRow("no JSON") << "2.0" << QByteArray("<html>") << QByteArray("c2ln");
    }

    void getMetadata()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, signature);
        setApiVersion(version);
        // Built by hand, because answer() has no parameter for response headers.
        Fault fault;
        fault.verb = "GET";
        fault.path = QStringLiteral("*/meta-data/") + QString::fromLatin1(folderId);
        fault.status = 200;
        fault.body = body;
        fault.contentType = "application/json";
        // Sent in the v1 row too, so the empty signature expected there is the job's doing and not
        // the server's.
        fault.headers = {{"X-BW-E2EE-SIGNATURE", "c2ln"}};
        _server->faults.add(fault);
        const Outcome outcome = run(QStringLiteral("get"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("metadataReceived")});
        QCOMPARE(outcome.status, 200);
        // Compared byte for byte with what the server sent, so the job must not parse the reply
        // and write it out again.
        QCOMPARE(outcome.reply, body);
        QCOMPARE(outcome.token, signature);
    }

    // Anything but 200 is an error carrying the status, 0 when no answer came; a success
    // whose body was cut off is no success either.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<bool>("dropInBody");
        QTest::addColumn<int>("expected");
        // Held as int because the column is int; the enum's own type would not match it.
        const int refused = QNetworkReply::ConnectionRefusedError;
        for (const char *kind : {"get", "store", "update", "unlock", "delete", "lock", "set", "clear"}) {
            QTest::addRow("%s, 403", kind) << kind << 403 << 0 << false << 403;
            // 201 counts as a success in HTTP, yet these jobs accept nothing but 200, so it has to
            // arrive as an error that still carries 201.
            QTest::addRow("%s, 201", kind) << kind << 201 << 0 << false << 201;
            // The 500 in these rows is not seen by the client: the connection error comes first,
            // so the expected status is 0.
            QTest::addRow("%s, no answer", kind) << kind << 500 << refused << false << 0;
        }
        QTest::newRow("lock, 200 cut off") << "lock" << 200 << 0 << true << 0;
        QTest::newRow("get, 200 cut off") << "get" << 200 << 0 << true << 0;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(int, networkError);
        QFETCH(bool, dropInBody);
        QFETCH(int, expected);
        // With keys loaded and a journal present, a lock job that took a cut-off answer for a
        // success could store a token. That gives the check of the journal at the end its meaning.
        loadKeys();
        Fault fault;
        fault.path = QStringLiteral("*/apps/end_to_end_encryption/api/*");
        fault.status = status;
        // A token of 4000 characters makes the body far longer than the 100 bytes let through
        // below, so the cut falls inside the token and the JSON stays incomplete although the
        // status 200 has arrived.
        fault.body = dropInBody ? lockAnswer(QByteArray(4000, 'x')) : ocsBody({});
        fault.contentType = "application/json";
        fault.actions.networkError = networkError;
        if (dropInBody) {
            fault.actions.drop = FaultActions::Drop::InBody;
            fault.actions.dropAfterBodyBytes = 100;
        }
        _server->faults.add(fault);
        const Outcome outcome = run(kind);
        QCOMPARE(outcome.signalNames.last(), QStringLiteral("error"));
        // An unlock may report "done" as well, so the errors are counted instead of comparing the
        // list: one failure must be reported exactly once.
        QCOMPARE(outcome.signalNames.count(QStringLiteral("error")), 1);
        QVERIFY(!outcome.signalNames.contains(QStringLiteral("success")));
        QCOMPARE(outcome.fileId, folderId);
        QCOMPARE(outcome.status, expected);
        // The journal was empty at the start, so this shows that no failing job added a row.
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    // The token of a lift is dropped once the server acted on the unlock, refusals included;
    // while it is unknown whether the server released the lock (no answer, overload, a
    // failing server) the token stays for a later release. done() comes first.
    void unlockJournalRow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<bool>("rowKept");
        QTest::newRow("200") << 200 << 0 << false;
        QTest::newRow("403") << 403 << 0 << false;
        QTest::newRow("404") << 404 << 0 << false;
        QTest::newRow("423") << 423 << 0 << false;
        QTest::newRow("no answer") << 500 << int(QNetworkReply::ConnectionRefusedError) << true;
        QTest::newRow("429") << 429 << 0 << true;
        QTest::newRow("500") << 500 << 0 << true;
        QTest::newRow("502") << 502 << 0 << true;
        QTest::newRow("503") << 503 << 0 << true;
    }

    void unlockJournalRow()
    {
        QFETCH(int, status);
        QFETCH(int, networkError);
        QFETCH(bool, rowKept);
        // The request carries "tok-1" while the row holds "stored". The row is dropped by folder
        // id, without comparing the two tokens.
        _journal->setE2EeLockedFolder(folderId, "stored");
        // A second folder's row must survive in each case, which shows that the job removes its
        // own folder's row and no other.
        _journal->setE2EeLockedFolder("00000043prvl", "other");
        answer("DELETE", QStringLiteral("/lock/") + QString::fromLatin1(folderId), status, ocsBody({}), networkError);
        const Outcome outcome = run(QStringLiteral("unlock with rollback"));
        const QString end = status == 200 && !networkError ? QStringLiteral("success") : QStringLiteral("error");
        // The full list is compared, so the order is checked too: "done" first, then a single
        // result.
        QCOMPARE(outcome.signalNames, (QStringList{QStringLiteral("done"), end}));
        QCOMPARE(outcome.status, networkError ? 0 : status);
        if (end == QLatin1String("error"))
            QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(_journal->e2EeLockedFolder(folderId), rowKept ? QByteArray("stored") : QByteArray());
        QCOMPARE(_journal->e2EeLockedFolder("00000043prvl"), QByteArray("other"));
    }

    // The new token is kept encrypted for the account, never in the clear; without the
    // account's key or a journal nothing is kept and the lock still succeeds.
    void lockKeepsToken_data()
    {
        QTest::addColumn<bool>("withKeys");
        QTest::addColumn<bool>("withJournal");
        QTest::newRow("keys and journal") << true << true;
        QTest::newRow("no public key") << false << true;
        QTest::newRow("no journal") << true << false;
    }

    void lockKeepsToken()
    {
        QFETCH(bool, withKeys);
        QFETCH(bool, withJournal);
        if (withKeys)
            loadKeys();
        // Has to happen before run(), which hands the journal's raw pointer to the job.
        if (!withJournal)
            _journal.reset();
        answer("POST", QStringLiteral("/lock/") + QString::fromLatin1(folderId), 200, lockAnswer("tok-new"));
        const Outcome outcome = run(QStringLiteral("lock"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("success")});
        QCOMPARE(outcome.fileId, folderId);
        QCOMPARE(outcome.token, QByteArray("tok-new"));
        if (!withJournal)
            return;
        // The caller receives the token in the clear through the signal, while the journal holds
        // just the encrypted form; the checks below compare the two.
        const QByteArray stored = _journal->e2EeLockedFolder(folderId);
        if (!withKeys) {
            // An empty result stands for no row: without a public key nothing is written, not even
            // the plain token.
            QCOMPARE(stored, QByteArray());
            return;
        }
        QVERIFY(!stored.isEmpty());
        // Not finding the plain text is not enough by itself, since the row could hold something
        // unrelated. Together with the decryption below it shows that the token is there and is
        // encrypted.
        QVERIFY(!stored.contains("tok-new"));
        QCOMPARE(decryptedFromJournal(), QByteArray("tok-new"));
    }

    // A lock this client left open is lifted with rollback and its own token first; the same
    // job then locks.
    void lockLiftsStoredLockFirst()
    {
        loadKeys();
        _journal->setE2EeLockedFolder(folderId, encryptedForAccount("tok-old"));
        const QString lockPath = QStringLiteral("/lock/") + QString::fromLatin1(folderId);
        answer("DELETE", lockPath, 200, ocsBody({}));
        answer("POST", lockPath, 200, lockAnswer("tok-new"));
        // The lock kind does not use the token and signature arguments, so both are empty; 3 is
        // the counter.
        const Outcome outcome = run(QStringLiteral("lock"), {}, {}, 3);
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("success")});
        QCOMPARE(outcome.token, QByteArray("tok-new"));

        const auto requests = e2eeRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].verb, QByteArray("DELETE"));
        QVERIFY(requests[0].path.endsWith(lockPath));
        QCOMPARE(requests[0].url.query(), QStringLiteral("abort=true"));
        // The journal held the encrypted form, so the job had to decrypt the old token with the
        // account's key before sending it.
        QCOMPARE(requests[0].header("e2e-token"), QByteArray("tok-old"));
        QCOMPARE(requests[1].verb, QByteArray("POST"));
        // The counter set before start() has to survive the lift and appear on the request that
        // takes the new lock.
        QCOMPARE(requests[1].header("X-BW-E2EE-COUNTER"), QByteArray("3"));
        // The row of the lifted lock has been replaced by the new token.
        QCOMPARE(decryptedFromJournal(), QByteArray("tok-new"));
    }

    // A left-over lock the server does not release is tried a bounded number of times; then
    // the lock fails with the last answer and the token stays for a later run.
    void lockGivesUpLifting_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("expected");
        QTest::newRow("no answer") << 500 << int(QNetworkReply::ConnectionRefusedError) << 0;
        QTest::newRow("503") << 503 << 0 << 503;
    }

    void lockGivesUpLifting()
    {
        QFETCH(int, status);
        QFETCH(int, networkError);
        QFETCH(int, expected);
        loadKeys();
        // Kept in a variable so that the last check can compare the row byte for byte instead of
        // through its decrypted token.
        const QByteArray stored = encryptedForAccount("tok-old");
        _journal->setE2EeLockedFolder(folderId, stored);
        const QString lockPath = QStringLiteral("/lock/") + QString::fromLatin1(folderId);
        answer("DELETE", lockPath, status, {}, networkError);
        // A new lock would be granted if it were asked for, so the count of 0 POST requests below
        // is the job's own decision.
        answer("POST", lockPath, 200, lockAnswer("tok-new"));
        const Outcome outcome = run(QStringLiteral("lock"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("error")});
        QCOMPARE(outcome.status, expected);
        QVERIFY(!outcome.message.isEmpty());
        // The limit is asked of the job class, so the test stays right when the number of attempts
        // is changed there.
        QCOMPARE(_server->log.count("DELETE", lockPath), LockEncryptFolderApiJob::maxLiftAttempts());
        QCOMPARE(_server->log.count("POST", lockPath), 0);
        QCOMPARE(_journal->e2EeLockedFolder(folderId), stored);
    }

    // A lift that needs no retry counts as one attempt: a retry that succeeds still locks.
    void lockLiftsAfterOneLostAnswer()
    {
        loadKeys();
        _journal->setE2EeLockedFolder(folderId, encryptedForAccount("tok-old"));
        const QString lockPath = QStringLiteral("/lock/") + QString::fromLatin1(folderId);
        // Limited to one use, so the sequence on the server is DELETE 503, DELETE 200, POST 200.
        // The order of these calls matters: the unlimited 200 for DELETE must come after the
        // limited 503.
        answer("DELETE", lockPath, 503, {}, 0, 1);
        answer("DELETE", lockPath, 200, ocsBody({}));
        answer("POST", lockPath, 200, lockAnswer("tok-new"));
        const Outcome outcome = run(QStringLiteral("lock"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("success")});
        QCOMPARE(_server->log.count("DELETE", lockPath), 2);
        QCOMPARE(decryptedFromJournal(), QByteArray("tok-new"));
    }

    // No request can be made without a usable token: the caller hears of it.
    void lockWithUndecryptableStoredToken()
    {
        loadKeys();
        // Well-formed Base64 but no ciphertext made with the account's key, so decryption is the
        // step that fails.
        const QByteArray garbage = QByteArray("garbage").toBase64();
        _journal->setE2EeLockedFolder(folderId, garbage);
        // Any request would be answered with success, so the count of 0 further down shows that
        // the job stopped by itself.
        answerAll(200, lockAnswer("tok-new"));
        ParvellTest::LogCapture log;
        const Outcome outcome = run(QStringLiteral("lock"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("error")});
        QCOMPARE(outcome.fileId, folderId);
        QVERIFY(!outcome.message.isEmpty());
        const auto entries = log.entries();
        // Other lines may be logged along the way, so category, level and text are matched
        // together. Exactly one such warning is expected.
        QCOMPARE(std::count_if(entries.cbegin(), entries.cend(),
                               [](const ParvellTest::LogCapture::Entry &entry) {
                                   return entry.category == QLatin1String("brackwind.sync.networkjob.clientsideencrypt")
                                           && entry.type == QtWarningMsg
                                           && entry.message.contains(QLatin1String("decrypt failed"));
                               }),
                 1);
        QCOMPARE(e2eeRequests().size(), 0);
        // The unusable entry stays as it was; the failed lock neither clears nor overwrites it.
        QCOMPARE(_journal->e2EeLockedFolder(folderId), garbage);
    }

    // A lock whose token cannot be kept is released again (nothing changed under it) and the
    // caller hears of the failure.
    void lockTokenNotStorable()
    {
        // A certificate but no keys loaded: the token cannot be encrypted.
        _account->e2e()->setCertificate(_keys.certificate());
        // Tells this case from the "no public key" row of lockKeepsToken(): with a null public key
        // the job would skip storing and succeed. Here the key exists, so the job tries to encrypt
        // and fails.
        QVERIFY(!_account->e2e()->getPublicKey().isNull());
        const QString lockPath = QStringLiteral("/lock/") + QString::fromLatin1(folderId);
        answer("POST", lockPath, 200, lockAnswer("tok-new"));
        answer("DELETE", lockPath, 200, ocsBody({}));
        const Outcome outcome = run(QStringLiteral("lock"));
        QCOMPARE(outcome.signalNames, QStringList{QStringLiteral("error")});
        // The server answered the lock with 200; the failure lies on the client's side, so no HTTP
        // status is reported.
        QCOMPARE(outcome.status, 0);
        QVERIFY(!outcome.message.isEmpty());
        // The release is a job of its own, a child of the account, and can outlive the lock job
        // that run() waited for. The log is read once no such job is left.
        QTRY_VERIFY(_account->findChildren<UnlockEncryptFolderApiJob *>().isEmpty());
        QCOMPARE(_server->log.count("DELETE", lockPath), 1);
        const auto release = _server->log.find("DELETE", lockPath).first();
        QCOMPARE(release.header("e2e-token"), QByteArray("tok-new"));
        // An empty query means a plain unlock without abort=true.
        QCOMPARE(release.url.query(), QString());
        QCOMPARE(_journal->e2EeLockedFolders().size(), 0);
    }

    // A file id that would leave its path segment is refused before any request.
    void unsafeFileId_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("fileId");
        // "clear" is left out because it uses the same job class as "set".
        for (const char *kind : {"get", "store", "update", "unlock", "delete", "lock", "set"}) {
            QTest::addRow("%s, parent", kind) << kind << QByteArray("../../../index.php");
            // Put into a path as it is, this id would turn a plain unlock into one with rollback,
            // as "v2/lock/42?abort=true" shows.
            QTest::addRow("%s, query", kind) << kind << QByteArray("42?abort=true");
            QTest::addRow("%s, empty", kind) << kind << QByteArray();
        }
    }

    void unsafeFileId()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, fileId);
        // Stored under the very id that is refused, so the last check shows that neither lock nor
        // unlock touches the journal on the way to the error.
        _journal->setE2EeLockedFolder(fileId, "stored");
        answerAll(200, lockAnswer("tok-new"));
        const Outcome outcome = run(kind, "tok-1", "c2ln", 0, fileId);
        QCOMPARE(outcome.signalNames.last(), QStringLiteral("error"));
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.fileId, fileId);
        // Looks at the whole log instead of e2eeRequests(), because a path that climbed out with
        // "../" would no longer match that filter.
        QCOMPARE(_server->log.entries().size(), 0);
        QCOMPARE(_journal->e2EeLockedFolder(fileId), QByteArray("stored"));
    }

    // A metadata change under a lock as the server keeps it: the document byte for byte, the
    // signature in the second generation only; an unlock keeps the change, one with rollback
    // puts the document back; a write with another token is refused.
    void metadataUnderLock_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("v1") << "1.2";
        QTest::newRow("v2") << "2.0";
    }

    void metadataUnderLock()
    {
        QFETCH(QString, version);
        const bool v2 = version == QLatin1String("2.0");
        // No reply is scripted in this test, so server and client must be set to the same version
        // for the model to understand the requests.
        _server->model.setEndToEndEncryption(version);
        setApiVersion(version);
        loadKeys();
        const QString folder = QStringLiteral("Secret");
        const QByteArray id = makeEncryptedFolder(folder);
        const QByteArray first = metadata;
        const QByteArray second = "c2Vjb25k+/+/ZG9j==";

        // In the second generation the counter rises from lock to lock, 1 here and 2 for the next
        // one. The first has no counter, so 0 is passed and nothing is sent.
        Outcome locked = run(QStringLiteral("lock"), {}, {}, v2 ? 1 : 0, id);
        QCOMPARE(locked.signalNames, QStringList{QStringLiteral("success")});
        QVERIFY(!locked.token.isEmpty());
        // The same token must be found in three places: in the signal, in the server's state and,
        // encrypted, in the journal.
        QCOMPARE(serverState(folder).lockToken, locked.token);
        QCOMPARE(decryptedFromJournal(id), locked.token);

        // Comes before the valid store, while the folder is locked, so 423 can only be due to the
        // wrong token.
        QCOMPARE(run(QStringLiteral("store"), "not the token", "c2ln", 0, id).status, 423);
        QCOMPARE(run(QStringLiteral("store"), locked.token, "c2ln", 0, id).signalNames,
                 QStringList{QStringLiteral("success")});
        QCOMPARE(serverState(folder).metadata, first);
        QCOMPARE(serverState(folder).signature, v2 ? QByteArray("c2ln") : QByteArray());
        // A plain unlock: the stored document has to remain, which the get below confirms.
        QCOMPARE(run(QStringLiteral("unlock"), locked.token, {}, 0, id).signalNames,
                 (QStringList{QStringLiteral("done"), QStringLiteral("success")}));
        QVERIFY(!serverState(folder).isLocked());
        QCOMPARE(_journal->e2EeLockedFolder(id), QByteArray());

        const Outcome fetched = run(QStringLiteral("get"), {}, {}, 0, id);
        QCOMPARE(fetched.status, 200);
        // The get job passes the reply on untouched, so the test itself takes the document out of
        // ocs, data, meta-data.
        QCOMPARE(QJsonDocument::fromJson(fetched.reply)
                         .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                         .toString()
                         .toUtf8(),
                 first);
        QCOMPARE(fetched.token, v2 ? QByteArray("c2ln") : QByteArray());

        // The second lock starts from the first document and its signature. That is the state to
        // which the rollback below must return.
        locked = run(QStringLiteral("lock"), {}, {}, v2 ? 2 : 0, id);
        QCOMPARE(locked.signalNames, QStringList{QStringLiteral("success")});
        // run() sends whatever _document holds at the time, so it is replaced before the updates.
        _document = second;
        QCOMPARE(run(QStringLiteral("update"), "not the token", "c2ln", 0, id).status, 423);
        // A signature other than that of the store, so the rollback can be checked on the
        // signature as well as on the document.
        QCOMPARE(run(QStringLiteral("update"), locked.token, "c2lnMg==", 0, id).signalNames,
                 QStringList{QStringLiteral("success")});
        QCOMPARE(serverState(folder).metadata, second);
        QCOMPARE(serverState(folder).signature, v2 ? QByteArray("c2lnMg==") : QByteArray());
        // The status 200 of the unlock says nothing about the document; the two checks after it
        // show that document and signature are back to those of the store.
        QCOMPARE(run(QStringLiteral("unlock with rollback"), locked.token, {}, 0, id).status, 200);
        QCOMPARE(serverState(folder).metadata, first);
        QCOMPARE(serverState(folder).signature, v2 ? QByteArray("c2ln") : QByteArray());
        QVERIFY(!serverState(folder).isLocked());
        QCOMPARE(_journal->e2EeLockedFolders().size(), 0);
    }

    // A client that stopped in the middle of a change (the lock's token still in its journal)
    // locks again: the old lock is lifted with rollback, so the half-made change is gone, and
    // the folder is locked anew.
    void lockAfterInterruptedChange()
    {
        loadKeys();
        const QString folder = QStringLiteral("Secret");
        const QByteArray id = makeEncryptedFolder(folder, metadata);
        // This lock is never released by the test. Its token stays in the journal, which is the
        // state an interrupted client would leave behind.
        const Outcome before = run(QStringLiteral("lock"), {}, {}, 1, id);
        QCOMPARE(before.signalNames, QStringList{QStringLiteral("success")});
        _document = "aGFsZi1tYWRl+/==";
        QCOMPARE(run(QStringLiteral("update"), before.token, "c2ln", 0, id).status, 200);
        // The half-made change must have reached the server first, otherwise finding the old
        // document later would prove nothing.
        QCOMPARE(serverState(folder).metadata, _document);

        // The job finds the stored token, lifts that lock with rollback and locks again, all
        // handled by the server's model without scripted replies.
        const Outcome after = run(QStringLiteral("lock"), {}, {}, 2, id);
        QCOMPARE(after.signalNames, QStringList{QStringLiteral("success")});
        QVERIFY(after.token != before.token);
        const RemoteE2eeState state = serverState(folder);
        QCOMPARE(state.lockToken, after.token);
        // A plain unlock would have kept the half-made document; the original one coming back
        // shows that the lift was done with rollback.
        QCOMPARE(state.metadata, metadata);
        QCOMPARE(decryptedFromJournal(id), after.token);
    }

    // Set marks an empty folder encrypted, Clear takes the mark away again.
    void encryptionFlag()
    {
        QByteArray id;
        {
            // The block gives the mutex back before run() sends a request.
            QMutexLocker lock(&_server->model.mutex());
            id = QByteArray::number(_server->files().insertDirectory(QStringLiteral("New")).fileId);
        }
        // Looks the folder up anew on each call, so no pointer into the server's tree is held
        // across a request.
        const auto encrypted = [this] {
            QMutexLocker lock(&_server->model.mutex());
            return _server->files().find(QStringLiteral("New"))->encrypted;
        };
        QCOMPARE(run(QStringLiteral("set"), {}, {}, 0, id).signalNames, QStringList{QStringLiteral("success")});
        QVERIFY(encrypted());
        QCOMPARE(run(QStringLiteral("clear"), {}, {}, 0, id).signalNames, QStringList{QStringLiteral("success")});
        QVERIFY(!encrypted());
    }

    // With every category on, no log line shows a lock token, whether it travels in the query
    // (first generation), in a header, or comes back in an answer, nor when a request fails.
    void tokenNeverLogged_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("status");
        QTest::newRow("v1") << "1.2" << 200;
        QTest::newRow("v2") << "2.0" << 200;
        QTest::newRow("v1, failing") << "1.2" << 500;
        QTest::newRow("v2, failing") << "2.0" << 500;
    }

    void tokenNeverLogged()
    {
        QFETCH(QString, version);
        QFETCH(int, status);
        loadKeys();
        setApiVersion(version);
        // Characters that percent-encoding changes, so both forms are looked for.
        const QByteArray token = "LoCkTok+t0k/en=";
        const QByteArray newToken = "NeWTok+t0k/en=";
        // In the failing rows the server repeats the token in its message, so log lines that quote
        // an error reply are covered as well.
        const QByteArray echoed = ocsBody(
                QJsonObject{{QStringLiteral("message"), QStringLiteral("bad token %1").arg(QString::fromUtf8(token))}});
        // The stored token makes the lock job lift first, so the old token also passes through
        // decryption and the lifting request while the log is captured.
        _journal->setE2EeLockedFolder(folderId, encryptedForAccount(token));
        const QString lockPath = QStringLiteral("/lock/") + QString::fromLatin1(folderId);
        // This answer and the next serve one request each, for the lift and for the new lock. The
        // lock therefore succeeds in the failing rows too, and later requests fall through to
        // answerAll() with the row's status.
        answer("DELETE", lockPath, 200, ocsBody({}), 0, 1);
        answer("POST", lockPath, 200, lockAnswer(newToken), 0, 1);
        answerAll(status, status == 200 ? ocsBody({}) : echoed);

        QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
        ParvellTest::LogCapture log;
        QCOMPARE(run(QStringLiteral("lock")).token, newToken);
        // Success or error depends on the row, so it is enough that each job reported a result.
        for (const char *kind : {"store", "update", "unlock", "unlock with rollback", "delete"})
            QVERIFY(run(QString::fromLatin1(kind), token).ended());
        // The filter rules are global to the process, so they are put back before the checks.
        QLoggingCategory::setFilterRules(QString());

        // The tokens did travel, so the logs had the chance to show them.
        const auto requests = e2eeRequests();
        QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [&token](const RequestLog::Entry &e) {
            // Depending on the generation, the token sits in a header or percent-encoded in the
            // query. The query is fully decoded first, since %2B would not compare equal to "+".
            return e.header("e2e-token") == token || e.url.query(QUrl::FullyDecoded).contains(QString::fromUtf8(token));
        }));
        // The marker shows that lines about requests were written with the token replaced, and not
        // merely left out.
        QVERIFY(log.count(QStringLiteral("[redacted]")) > 0);
        const auto entries = log.entries();
        // An empty capture would let the search below pass without looking at anything.
        QVERIFY(entries.size() > 10);
        for (const QByteArray &secret : {token, newToken}) {
            // Each token is searched in three forms, for example "LoCkTok+t0k/en=",
            // "LoCkTok%2Bt0k%2Fen%3D" and "LoCkTok". The part before the plus also catches a token
            // that was cut short or encoded in another way.
            for (const QString &form :
                 {QString::fromUtf8(secret), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(secret))),
                  QString::fromUtf8(secret.left(secret.indexOf('+')))}) {
                for (const auto &entry : entries)
                    QVERIFY2(!entry.message.contains(form),
                             qPrintable(entry.category + QLatin1String(": ") + entry.message));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMetadataJobs)
#include "testmetadatajobs.moc"
