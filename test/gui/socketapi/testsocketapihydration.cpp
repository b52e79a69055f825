// On-demand downloads over the socket: the checks of V2/HYDRATE_FILE, and a program that opens a
// placeholder on a real mount of our FUSE helper, which asks the folder manager's socket.

#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "placeholderattributes.h"
#include "server.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/xattr.h>

using namespace HKV;
using ParvellTest::fuseUnusableReason;
using ParvellTest::isFuseMount;

namespace {

QByteArray hydrateRequest(const QString &id, const QByteArray &fileId, const QString &file)
{
    const QJsonObject request{
            {QStringLiteral("id"), id},
            {QStringLiteral("arguments"),
             QJsonObject{{QStringLiteral("fileId"), QString::fromUtf8(fileId)}, {QStringLiteral("file"), file}}}};
    return "V2/HYDRATE_FILE:" + QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QString hydrateResult(const QString &id, const QJsonObject &arguments)
{
    const QJsonObject reply{{QStringLiteral("id"), id}, {QStringLiteral("arguments"), arguments}};
    return QStringLiteral("V2/HYDRATE_FILE_RESULT:")
            + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

QJsonObject status(const QString &word, const QString &error = {})
{
    QJsonObject result{{QStringLiteral("status"), word}};
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    return result;
}

QByteArray content(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

// A program of the user's reading a file, while the event loop serves the socket.
struct Reader
{
    QProcess process;
    explicit Reader(const QString &path) { process.start(QStringLiteral("cat"), {path}); }
    bool finish()
    {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 30000);
    }
};

} // namespace

class TestSocketApiHydration : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::SocketApiFixture> _fixture;
    std::unique_ptr<ParvellTest::KeyringSession> _keyring;

    // A virtual-files folder on a mount of our FUSE helper, after its first run; null when
    // the mount or the run did not come.
    Folder *mountedAndSynced()
    {
        Folder *folder = _fixture->addFolder(QStringLiteral("vfs"), QStringLiteral("/"), Vfs::Drasnel);
        if (!folder || !QTest::qWaitFor([folder] { return isFuseMount(folder->cleanPath()); }, 10000))
            return nullptr;
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 30000) ? folder : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The socket first, under the temporary folder: a socket's path has little room.
        ParvellTest::SocketApiFixture::prepareRuntimeDir();
        // Placeholders keep their records in extended attributes, which the test home's file
        // system keeps.
        qputenv("TMPDIR", QFile::encodeName(QDir::homePath()));
    }
    void init() { _fixture = std::make_unique<ParvellTest::SocketApiFixture>(); }
    void cleanup() { _fixture.reset(); }

    // Whatever the request, it is answered: a helper that waits for nothing would hang the open.
    void requestsAreChecked_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QJsonObject>("result");

        const QJsonObject notInFolder{{QStringLiteral("error"), QStringLiteral("cannot hydrate unknown file")}};
        const QJsonObject mismatch
                = status(QStringLiteral("ERROR"), QStringLiteral("the file id does not belong to the file"));
        QTest::newRow("outside every folder") << QStringLiteral("/elsewhere/a.txt") << QByteArray("1") << notInFolder;
        QTest::newRow("file id of another file") << QStringLiteral("a.txt") << QByteArray("other") << mismatch;
        QTest::newRow("no file id") << QStringLiteral("a.txt") << QByteArray() << mismatch;
        QTest::newRow("file without record") << QStringLiteral("b.txt") << QByteArray("1") << mismatch;
        QTest::newRow("through a parent path to another file")
                << QStringLiteral("sub/../b.txt") << QByteArray("a-id") << mismatch;
        QTest::newRow("a file of its own")
                << QStringLiteral("c.txt") << QByteArray("c-id")
                << status(QStringLiteral("ERROR"), QStringLiteral("the file is not a placeholder"));
        QTest::newRow("no download in this mode")
                << QStringLiteral("a.txt") << QByteArray("a-id")
                << status(QStringLiteral("ERROR"), QStringLiteral("the file cannot be downloaded now"));
    }
    void requestsAreChecked()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, fileId);
        QFETCH(QJsonObject, result);

        Folder *folder = _fixture->addFolder(QStringLiteral("plain"));
        QVERIFY(folder);
        SyncJournalFileRecord record
                = _fixture->putRecord(folder, QStringLiteral("a.txt"), VAzerEnums::ItemTypeVirtualFile);
        record._fileId = "a-id";
        _fixture->putRecord(folder, record);
        record = _fixture->putRecord(folder, QStringLiteral("c.txt"));
        record._fileId = "c-id";
        _fixture->putRecord(folder, record);
        _fixture->writeFile(folder, QStringLiteral("c.txt"), "local changes");
        _fixture->writeFile(folder, QStringLiteral("a.txt"), "a");
        _fixture->writeFile(folder, QStringLiteral("b.txt"), "b");
        if (!file.startsWith(QLatin1Char('/')))
            file = folder->path() + file;

        const auto client = _fixture->connectClient();
        const QStringList lines = client->request(hydrateRequest(QStringLiteral("7"), fileId, file),
                                                  QStringLiteral("V2/HYDRATE_FILE_RESULT:"));
        QCOMPARE(lines.constLast(), hydrateResult(QStringLiteral("7"), result));
    }

    // A download whose folder goes meanwhile ends without a result of its own: the request is
    // answered all the same.
    void folderRemovedDuringDownload()
    {
        if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        _fixture->server().files().insertFile(QStringLiteral("slow.bin"), content(5000));
        Folder *folder = mountedAndSynced();
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("slow.bin"), &record));

        _fixture->server().faults.addActions("GET", {}, {.stall = true});
        const auto client = _fixture->connectClient();
        client->send(hydrateRequest(QStringLiteral("4"), record._fileId, root + QStringLiteral("/slow.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server().log.count("GET", QStringLiteral("slow.bin")), 1, 30000);
        QPointer<Folder> guard(folder);
        FolderMan::instance()->removeFolder(folder);
        QTRY_VERIFY(!guard);
        QTRY_COMPARE_WITH_TIMEOUT(
                client->lines.filter(QStringLiteral("V2/HYDRATE_FILE_RESULT:")),
                QStringList{hydrateResult(
                        QStringLiteral("4"),
                        status(QStringLiteral("ERROR"), QStringLiteral("the folder of the file was removed")))},
                30000);
        _fixture->server().faults.clear();
    }

    // A placeholder in an end-to-end encrypted folder on the mount, as the user comes to have
    // one: the folder encrypted from the file manager, a file written into it and uploaded, then
    // freed up. The server lists no clear name there; what it serves under one is no file of
    // the user's, and asking for it would tell it the name. The open fails before any request and
    // the user is told the way out, which downloads and decrypts the file in a run. Once with
    // nothing at the clear name, once with a plain file there. The keys are the account's for
    // the whole process, so this is one test.
    void encryptedPlaceholderIsNotAskedForByName()
    {
        if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        // Kept until the process ends: a session bus that goes away ends the process.
        if (!_keyring)
            _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QStringList boxes;
        Utility::setMessageBoxAnswerer(
                [&boxes](QMessageBox::Icon, const QString &title, const QString &, QMessageBox::StandardButtons) {
                    boxes.append(title);
                    return QMessageBox::Ok;
                });
        ParvellTest::NoAnswerPrompter prompter;
        const AccountPtr account = _fixture->account();
        const auto restore = qScopeGuard([&account] {
            Utility::setMessageBoxAnswerer({});
            account->e2e()->setPrompter(nullptr);
        });
        _fixture->server().model.setEndToEndEncryption(QStringLiteral("2.0"));
        account->setCapabilities(_fixture->server().model.capabilities.toVariantMap());
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->e2e()->setPrompter(&prompter);
        QSignalSpy initialized(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        QVERIFY(!initialized.isEmpty() || initialized.wait(120000));
        QVERIFY(account->e2e()->isInitialized());

        _fixture->server().files().insertDirectory(QStringLiteral("enc"));
        Folder *folder = mountedAndSynced();
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        const QString path = root + QStringLiteral("/enc/secret.txt");
        const auto sync = [folder] {
            QSignalSpy finished(folder, &Folder::syncFinished);
            folder->startSync();
            return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 30000);
        };
        const auto client = _fixture->connectClient();
        client->send(QStringLiteral("ENCRYPT:%1/enc").arg(root).toUtf8());
        QVERIFY(QTest::qWaitFor([&boxes] { return !boxes.isEmpty(); }, 30000));
        QCOMPARE(boxes, QStringList{QStringLiteral("Folder encrypted successfully")});
        const QByteArray secret = content(4000);
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write(secret) == secret.size() && written.flush());
        // Not taken for a file still being written.
        QVERIFY(written.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
        written.close();
        QVERIFY(sync());
        QVERIFY(!_fixture->server().files().find(QStringLiteral("enc/secret.txt")));
        client->send(("MAKE_ONLINE_ONLY:" + path).toUtf8());
        QVERIFY(sync());
        QVERIFY(folder->vfs().isDehydratedPlaceholder(path));
        const auto namingIt = [this] {
            QStringList paths;
            for (const auto &entry : _fixture->server().log.entries()) {
                if (entry.path.contains(QStringLiteral("secret.txt")))
                    paths.append(QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path);
            }
            return paths;
        };
        for (const bool plainAtClearName : {false, true}) {
            if (plainAtClearName)
                _fixture->server().files().insertFile(QStringLiteral("enc/secret.txt"), content(4000).toUpper());
            _fixture->server().log.clear();
            QSignalSpy shown(folder, &Folder::downloadErrorToShow);

            Reader reader(path);
            QVERIFY(reader.finish());
            QVERIFY(reader.process.exitCode() != 0);
            QVERIFY2(reader.process.readAllStandardError().contains("Input/output error"), "not EIO");
            QCOMPARE(reader.process.readAllStandardOutput(), QByteArray());
            QCOMPARE(namingIt(), QStringList());
            QCOMPARE(_fixture->server().log.count("GET"), 0);
            QVERIFY(folder->vfs().isDehydratedPlaceholder(path));
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first().first().toString(), QStringLiteral("enc/secret.txt"));
            QVERIFY2(shown.first().last().toString().contains(QStringLiteral("\"Make Always Available Locally\"")),
                     qPrintable(shown.first().last().toString()));
        }

        // The way out, once the server holds nothing at the clear name.
        QVERIFY(_fixture->server().files().remove(QStringLiteral("enc/secret.txt")));
        client->send(("MAKE_AVAILABLE_LOCALLY:" + path).toUtf8());
        QVERIFY(sync());
        QCOMPARE(namingIt(), QStringList());
        Reader available(path);
        QVERIFY(available.finish());
        QCOMPARE(available.process.readAllStandardOutput(), secret);
    }

    void catReadsTheServersBytes()
    {
        if (const QString reason = fuseUnusableReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QByteArray alpha = content(70000);
        const QByteArray bravo = content(3000);
        _fixture->server().files().insertFile(QStringLiteral("alpha.bin"), alpha);
        _fixture->server().files().insertFile(QStringLiteral("docs/bravo.bin"), bravo);
        _fixture->server().files().insertFile(QStringLiteral("broken.bin"), bravo);
        _fixture->server().files().insertFile(QStringLiteral("cut.bin"), alpha);
        Folder *folder = mountedAndSynced();
        QVERIFY(folder);
        const QString root = folder->cleanPath();
        QSignalSpy finished(folder, &Folder::syncFinished);
        QCOMPARE(_fixture->server().log.count("GET", QStringLiteral(".bin")), 0);
        QVERIFY(folder->vfs().isDehydratedPlaceholder(root + QStringLiteral("/alpha.bin")));

        // The helper holds the open until the client has downloaded the content.
        Reader reader(root + QStringLiteral("/alpha.bin"));
        QVERIFY(reader.finish());
        QCOMPARE(reader.process.readAllStandardError(), QByteArray());
        QCOMPARE(reader.process.exitCode(), 0);
        QCOMPARE(reader.process.readAllStandardOutput(), alpha);
        QCOMPARE(_fixture->server().log.count("GET", QStringLiteral("alpha.bin")), 1);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("alpha.bin"), &record));
        QCOMPARE(record._type, VAzerEnums::ItemTypeFile);
        // Hydrated now: a second read asks nobody.
        Reader again(root + QStringLiteral("/alpha.bin"));
        QVERIFY(again.finish());
        QCOMPARE(again.process.readAllStandardOutput(), alpha);
        QCOMPARE(_fixture->server().log.count("GET", QStringLiteral("alpha.bin")), 1);

        // A request for a download that runs already is answered when that one ends.
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("docs/bravo.bin"), &record));
        const QString bravoPath = root + QStringLiteral("/docs/bravo.bin");
        const auto client = _fixture->connectClient();
        // The running download's id for another path does not join it.
        client->send(hydrateRequest(QStringLiteral("1"), record._fileId, bravoPath) + '\n'
                     + hydrateRequest(QStringLiteral("2"), record._fileId, bravoPath) + '\n'
                     + hydrateRequest(QStringLiteral("3"), record._fileId, root + QStringLiteral("/broken.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(client->lines.filter(QStringLiteral("V2/HYDRATE_FILE_RESULT:")).size(), 3, 30000);
        QCOMPARE(client->lines.filter(QStringLiteral("V2/HYDRATE_FILE_RESULT:")),
                 QStringList({hydrateResult(QStringLiteral("3"),
                                            status(QStringLiteral("ERROR"),
                                                   QStringLiteral("the file id does not belong to the file"))),
                              hydrateResult(QStringLiteral("1"), status(QStringLiteral("OK"))),
                              hydrateResult(QStringLiteral("2"), status(QStringLiteral("OK")))}));
        QCOMPARE(_fixture->server().log.count("GET", QStringLiteral("bravo.bin")), 1);
        QFile bravoFile(bravoPath);
        QVERIFY(bravoFile.open(QIODevice::ReadOnly));
        QCOMPARE(bravoFile.readAll(), bravo);

        // A download cut short while its content was copied in (the client ended): the next
        // run takes what is there for no file of the user's, the next open fills it.
        const QString cut = root + QStringLiteral("/cut.bin");
        auto cutRecord
                = Drasnel::PlaceHolderAttributes::fromAttributes(QFile::encodeName(cut).toStdString(), std::nothrow);
        QVERIFY(cutRecord && cutRecord->isOk());
        cutRecord->state = Drasnel::Constants::States::Hydrating;
        const std::vector<std::uint8_t> recordData = cutRecord->toData();
        QCOMPARE(::setxattr(QFile::encodeName(cut).constData(), "user.drasnel.data", recordData.data(),
                            recordData.size(), 0),
                 0);
        QFile partial(cut);
        QVERIFY(partial.open(QIODevice::WriteOnly));
        QCOMPARE(partial.write(alpha.left(1000)), 1000);
        partial.close();
        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(_fixture->server().log.count("PUT"), 0);
        QCOMPARE(_fixture->server().files().find(QStringLiteral("cut.bin"))->content, alpha);
        Reader healed(cut);
        QVERIFY(healed.finish());
        QCOMPARE(healed.process.readAllStandardOutput(), alpha);

        // A failed download fails the open, and the placeholder stays.
        TestServer::FaultActions drop;
        drop.drop = TestServer::FaultActions::Drop::InBody;
        drop.dropAfterBodyBytes = 1000;
        _fixture->server().faults.addActions("GET", {}, drop);
        Reader failing(root + QStringLiteral("/broken.bin"));
        QVERIFY(failing.finish());
        QVERIFY(failing.process.exitCode() != 0);
        QVERIFY2(failing.process.readAllStandardError().contains("Input/output error"), "not EIO");
        QCOMPARE(failing.process.readAllStandardOutput(), QByteArray());
        QVERIFY(folder->vfs().isDehydratedPlaceholder(root + QStringLiteral("/broken.bin")));
        _fixture->server().faults.clear();

        // Without a client to ask, the open fails at once.
        const int downloads = _fixture->server().log.count("GET", QStringLiteral("broken.bin"));
        QVERIFY(QFile::remove(_fixture->socketApi()->socketPath()));
        Reader unanswered(root + QStringLiteral("/broken.bin"));
        QVERIFY(unanswered.finish());
        QVERIFY(unanswered.process.exitCode() != 0);
        QVERIFY2(unanswered.process.readAllStandardError().contains("Input/output error"), "not EIO");
        QCOMPARE(_fixture->server().log.count("GET", QStringLiteral("broken.bin")), downloads);
    }
};

QTEST_GUILESS_MAIN(TestSocketApiHydration)
#include "testsocketapihydration.moc"
