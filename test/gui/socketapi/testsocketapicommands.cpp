/*
 * Sends file-manager commands as request lines to the folder manager's socket and checks what they
 * cause: reply lines, signals, message boxes, opened URLs, requests at the in-process test server,
 * and changes in the journal or on disk. init() gives each test and data row a new fixture, a
 * folder "f" and a connected client, and puts hooks in place of message boxes and the browser that
 * record into boxes and opened. command() returns when a later request has been answered, so
 * direct effects can be compared at once, while effects that pass through the server are waited
 * for. Records are stored in the journal directly, which makes an item count as synced without a
 * sync.
 */
#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "e2eefolders.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "protocolhandler.h"
#include "remotetree.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncjournaldb.h"

#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>

using namespace HKV;
using ParvellTest::LogCapture;
using ParvellTest::SocketApiClient;
using ParvellTest::SocketApiFixture;

namespace {
// The name of a conflict copy of a.txt. Without the part in parentheses it is a.txt again, the
// base name that windowSignals() and moveItem() expect.
const QString conflictName = QStringLiteral("a (conflicted copy 2024-01-02 030405).txt");

// A long name in a box's text shortened in its middle, so that the box does not cut it off.
void checkShortened(const QString &text, const QString &name)
{
    // U+2026 is the ellipsis in place of the middle. The full name must be absent as well, or a
    // text that held both would pass.
    QVERIFY2(!text.contains(name) && text.contains(QChar(0x2026)), qPrintable(text));
    // An empty result means that nothing is cut. The text is measured as plain text here, while
    // leaveShareLongName() measures rich text.
    const QString cut = ParvellTest::cutInMessageBox(text, Qt::PlainText);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

} // namespace

// One object serves the whole run, so its members carry over from test to test unless init() or
// cleanup() resets them.
class TestSocketApiCommands : public QObject
{
    Q_OBJECT

    struct Box
    {
        // What one message box would have shown. The answerer set in init() appends these in the
        // order the boxes are asked for.
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    // Declared before the client, so that the client is destroyed first here too, in the order
    // cleanup() keeps.
    std::unique_ptr<SocketApiFixture> fixture;
    std::unique_ptr<SocketApiClient> client;
    // Made by the fixture and valid only between init() and cleanup().
    Folder *folder = nullptr;
    QList<Box> boxes;
    // Returned for each recorded box. A test sets it before it sends the command, because the
    // question is answered while the command runs.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QList<QUrl> opened;
    // Made by the first row of encryptEmptyFolder() and used again by the next; cleanup() leaves
    // it alone on purpose, for the reason given there.
    std::unique_ptr<ParvellTest::KeyringSession> keyring;

    // An empty argument gives the folder's root with a slash at its end, which is how leaveShare()
    // names the root.
    QString path(const QString &relative) const { return folder->cleanPath() + QLatin1Char('/') + relative; }

    // Sends a plain command and returns what came back before the answer to a request sent
    // after it: plain commands run as their line is read, so their effects are done by then.
    QStringList command(const QString &name, const QString &argument)
    {
        // The client adds the line feed. A line break inside the argument would make two requests
        // of it.
        client->send((name + QLatin1Char(':') + argument).toUtf8());
        return client->linesBeforeFence();
    }

    // The share flags are not among the parameters of putRecord(), so they are set on the returned
    // copy, which is then stored again under the same path.
    SyncJournalFileRecord shareRecord(const QString &relative, bool shared, bool sharedByMe,
                                      VAzerEnums::ItemType type = VAzerEnums::ItemTypeDirectory)
    {
        SyncJournalFileRecord record = fixture->putRecord(folder, relative, type);
        record._isShared = shared;
        record._sharedByMe = sharedByMe;
        fixture->putRecord(folder, record);
        return record;
    }

private Q_SLOTS:
    void initTestCase() { SocketApiFixture::prepareRuntimeDir(); }

    // Runs before each data row as well, so a row sees no records, boxes or server requests of the
    // one before.
    void init()
    {
        fixture = std::make_unique<SocketApiFixture>();
        folder = fixture->addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        client = fixture->connectClient();
        QVERIFY(client->isConnected());
        // Connecting brings the registration line of folder "f". Dropped here, it cannot be
        // mistaken for something a command caused.
        client->lines.clear();
        boxes.clear();
        opened.clear();
        answer = QMessageBox::Yes;
        // Records the question and answers it at once. A real box would wait for a user, and the
        // fence behind the command would not be answered.
        Utility::setMessageBoxAnswerer([this](QMessageBox::Icon icon, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons) {
            boxes.append({icon, title, text});
            return answer;
        });
        // Returning true reports the page as opened; emailComposer() swaps in an opener that
        // returns false to reach the error path.
        Utility::setBrowserOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }

    // The hooks capture this object and are set through static functions, so they are taken out
    // before anything they could touch goes away.
    void cleanup()
    {
        Utility::setMessageBoxAnswerer({});
        Utility::setBrowserOpener({});
        client.reset();
        fixture.reset();
    }

    // --- SHARE ---

    void share_data()
    {
        QTest::addColumn<QString>("request"); // below the folder; "/..." is outside every folder
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("reply");

        QTest::newRow("synced file") << "s.txt" << true << "SHARE:OK:";
        QTest::newRow("not synced yet") << "new.txt" << true << "SHARE:NOTSYNCED:";
        // This item has a journal record like the synced one; the mangled name stored in it is
        // what makes the answer NOP instead of OK.
        QTest::newRow("inside an encrypted folder") << "enc.txt" << true << "SHARE:NOP:";
        QTest::newRow("outside every folder") << "/elsewhere/s.txt" << true << "SHARE:NOP:";
        // The item is one that would answer NOTSYNCED on a connected account, so this row shows
        // that the connection is looked at first.
        QTest::newRow("disconnected, not synced") << "new.txt" << false << "SHARE:NOTCONNECTED:";
    }

    void share()
    {
        QFETCH(QString, request);
        QFETCH(bool, connected);
        QFETCH(QString, reply);

        // No file is written for these items: the answer depends on the journal record, not on
        // what lies on the disk.
        const SyncJournalFileRecord synced = fixture->putRecord(folder, QStringLiteral("s.txt"));
        SyncJournalFileRecord encrypted = fixture->putRecord(folder, QStringLiteral("enc.txt"));
        encrypted._e2eMangledName = "mangled";
        fixture->putRecord(folder, encrypted);
        if (!connected)
            fixture->accountState()->setState(AccountState::Disconnected);

        // Only the row outside every folder starts with a slash and is sent as it stands; the
        // others are placed below the folder.
        const QString localPath = request.startsWith(QLatin1Char('/')) ? request : path(request);
        QSignalSpy shared(fixture->socketApi(), &SocketApi::shareCommandReceived);
        // A folder that can no longer sync is withdrawn too; only the answer counts here.
        const QStringList lines
                = command(QStringLiteral("SHARE"), localPath).filter(QRegularExpression(QStringLiteral("^SHARE:")));
        // Comparing the whole list also catches a second SHARE answer. The reply ends with the
        // local path exactly as it was sent.
        QCOMPARE(lines, QStringList{reply + localPath});
        if (reply == QLatin1String("SHARE:OK:")) {
            QCOMPARE(shared.size(), 1);
            QCOMPARE(shared.at(0).at(0).toString(), localPath);
            // This signal carries the numeric id, whereas governanceLabels() expects the full id
            // of the record; the two cannot be swapped.
            QCOMPARE(shared.at(0).at(1).toByteArray(), synced.numericFileId());
        } else {
            QCOMPARE(shared.size(), 0);
        }
    }

    // --- LEAVESHARE ---

    void leaveShare_data()
    {
        // The column left says whether a DELETE must reach the server. Whether the user is asked
        // at all is worked out in the test from item and connected.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QMessageBox::StandardButton>("userAnswer");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("connected");

        QTest::newRow("root of a share received") << "in" << QMessageBox::Yes << true << true;
        QTest::newRow("user declines") << "in" << QMessageBox::No << false << true;
        QTest::newRow("not shared") << "plain" << QMessageBox::Yes << false << true;
        QTest::newRow("shared by me") << "mine" << QMessageBox::Yes << false << true;
        // Carries the same flags as "in", but its parent is shared too, so it is not the root of
        // the share and the command must leave it alone.
        QTest::newRow("inside a share received") << "in/sub" << QMessageBox::Yes << false << true;
        QTest::newRow("not in the journal") << "unknown" << QMessageBox::Yes << false << true;
        QTest::newRow("the folder root") << "" << QMessageBox::Yes << false << true;
        // Not asked: the deletion would go out before the account's credentials are read.
        QTest::newRow("account not connected") << "in" << QMessageBox::Yes << false << false;
    }

    void leaveShare()
    {
        QFETCH(QString, item);
        QFETCH(QMessageBox::StandardButton, userAnswer);
        QFETCH(bool, left);
        QFETCH(bool, connected);

        // Leaving deletes the item on the server: any other item would lose the user's data.
        for (const QString &name : {QStringLiteral("in"), QStringLiteral("in/sub"), QStringLiteral("plain"),
                                    QStringLiteral("mine"), QStringLiteral("unknown")}) {
            // The items exist on the server as well, "unknown" included, so a DELETE sent by
            // mistake would find something to remove.
            fixture->server().files().insertDirectory(name);
            fixture->mkdir(folder, name);
        }
        shareRecord(QStringLiteral("in"), true, false);
        shareRecord(QStringLiteral("in/sub"), true, false);
        shareRecord(QStringLiteral("plain"), false, false);
        shareRecord(QStringLiteral("mine"), true, true);
        answer = userAnswer;
        // Drops earlier requests, so the counts below belong to this command alone.
        fixture->server().log.clear();
        if (!connected)
            fixture->accountState()->setState(AccountState::Disconnected);

        command(QStringLiteral("LEAVESHARE"), path(item));
        if (left) {
            QCOMPARE(boxes.size(), 1);
            QVERIFY(boxes.first().text.contains(path(item)));
            // The request goes out through the event loop after the question is answered, so it is
            // waited for; the fence in command() does not cover it.
            QTRY_COMPARE(fixture->server().log.count("DELETE"), 1);
            QVERIFY(fixture->server().log.find("DELETE").first().path.endsWith(QLatin1String("/in")));
        } else {
            // The question appears only for "in" on a connected account. With the answer No that
            // makes one box and no DELETE; with the account disconnected there is no box either.
            QCOMPARE(boxes.size(), item == QLatin1String("in") && connected ? 1 : 0);
            // Lets pending events run, so that a request started by mistake has a chance to reach
            // the log before it is counted.
            QTest::qWait(0);
            QCOMPARE(fixture->server().log.count("DELETE"), 0);
        }
        QVERIFY(fixture->server().files().contains(QStringLiteral("plain")));
    }

    // A long name of the share shows shortened in its middle, as the characters it is, so that
    // the question does not cut it off at its edge.
    void leaveShareLongName()
    {
        // The tag and the entity are characters of the name here, not formatting. With 22 times
        // the nine letters of "Quarterly" the name has 216 characters, too long for the box but
        // still short enough for a file name.
        const QString name = QStringLiteral("<b>Lake &amp; %1 end").arg(QStringLiteral("Quarterly").repeated(22));
        fixture->server().files().insertDirectory(name);
        fixture->mkdir(folder, name);
        shareRecord(name, true, false);
        // Only the text of the question matters in this test, so the share is kept.
        answer = QMessageBox::No;
        command(QStringLiteral("LEAVESHARE"), path(name));
        QCOMPARE(boxes.size(), 1);
        // The box gets rich text. The document turns it into the characters a user reads, so
        // escapes in the source do not disturb the comparison.
        QTextDocument shown;
        shown.setHtml(boxes.first().text);
        const QString text = shown.toPlainText();
        QVERIFY2(text.startsWith(QLatin1String("Do you want to leave the share ")), qPrintable(text));
        // The end of the name must still be there, which shows that the cut was made in the middle
        // and not at the edge.
        QVERIFY2(!text.contains(name) && text.contains(QChar(0x2026)) && text.contains(QLatin1String("erly end? ")),
                 qPrintable(text));
        const QString cut = ParvellTest::cutInMessageBox(boxes.first().text, Qt::RichText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }

    // The question waits for the user in an event loop of its own; the file manager may go away
    // meanwhile, and its socket with it, before the read handler goes on.
    void leaveShareQuestionOutlivesTheClient()
    {
        fixture->server().files().insertDirectory(QStringLiteral("in"));
        fixture->mkdir(folder, QStringLiteral("in"));
        shareRecord(QStringLiteral("in"), true, false);
        LogCapture log;
        bool asked = false;
        // Takes the place of the answerer from init() and is called while this function waits
        // below, so the locals it captures by reference are still alive.
        Utility::setMessageBoxAnswerer(
                [&](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
                    asked = true;
                    // Losing the socket here puts the loss between the reading of the LEAVESHARE
                    // line and the return of its handler.
                    client->socket.abort();
                    // As the box's own loop would: on until the user answers, after the socket went.
                    QEventLoop loop;
                    QTimer poll;
                    int afterLoss = 0;
                    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                        // Turns are counted only once the server has logged the loss, and the loop
                        // ends at the eleventh. By then, events the loss put into the queue have
                        // had time to run, and the handler goes on with its connection gone.
                        if (log.contains(QStringLiteral("Lost connection")) && ++afterLoss > 10)
                            loop.quit();
                    });
                    poll.start(0);
                    loop.exec();
                    return QMessageBox::No;
                });
        // VERSION goes out in the same write, so another line is waiting behind the one whose
        // handler is held up by the question.
        client->send(("LEAVESHARE:" + path(QStringLiteral("in")) + "\nVERSION").toUtf8());
        QTRY_VERIFY(asked);
        QTRY_VERIFY(!client->isConnected());
        // The server still serves.
        auto next = fixture->connectClient();
        QVERIFY(next->isConnected());
        // The registration lines of the new connection come back from request() too, so the answer
        // is picked out by its prefix.
        QCOMPARE(next->request("VERSION", QStringLiteral("VERSION:")).filter(QStringLiteral("VERSION:")).size(), 1);
    }

    // --- the commands that open a window of the tray ---

    void windowSignals()
    {
        SocketApi *api = fixture->socketApi();
        QSignalSpy activity(api, &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(api, &SocketApi::fileActionsCommandReceived);
        QSignalSpy conflict(api, &SocketApi::resolveConflictCommandReceived);
        // Both files lie in a subfolder, so the conflict's base path has to keep the "d/" when it
        // is worked out. Neither has a journal record; these commands do without one.
        const QString file = fixture->writeFile(folder, QStringLiteral("d/a.txt"));
        const QString conflicted = fixture->writeFile(folder, QStringLiteral("d/") + conflictName);

        // The path is sent with a slash at its end, and the signal must carry it without.
        QCOMPARE(command(QStringLiteral("ACTIVITY"), file + QLatin1Char('/')), QStringList());
        QCOMPARE(command(QStringLiteral("FILE_ACTIONS"), file), QStringList());
        command(QStringLiteral("RESOLVE_CONFLICT"), file); // no conflict: nothing
        command(QStringLiteral("RESOLVE_CONFLICT"), conflicted);

        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity.at(0).at(0).toString(), file);
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).at(0).toString(), file);
        QCOMPARE(conflict.size(), 1);
        // The arguments are the conflict copy, the path of the file it belongs to, that file's
        // bare name and the alias of the folder. The second is joined without a slash because
        // folder->path() already ends in one.
        QCOMPARE(conflict.at(0),
                 QVariantList({conflicted, QString(folder->path() + QStringLiteral("d/a.txt")), QStringLiteral("a.txt"),
                               QStringLiteral("f")}));
    }

    void governanceLabels()
    {
        SocketApi *api = fixture->socketApi();
        QSignalSpy labels(api, &SocketApi::governanceLabelsCommandReceived);
        const SyncJournalFileRecord record = fixture->putRecord(folder, QStringLiteral("a.txt"));
        fixture->writeFile(folder, QStringLiteral("a.txt"));

        command(QStringLiteral("FILES_GOVERNANCE_LABELS"), path(QStringLiteral("a.txt")));
        QCOMPARE(labels.size(), 0); // the server offers no labels

        // The key alone turns the labels on; its map may be empty. Of the three requests in this
        // test only the last one signals: the first came before the capability, and new.txt has no
        // record.
        fixture->account()->setCapabilities({{QStringLiteral("governance"), QVariantMap()}});
        command(QStringLiteral("FILES_GOVERNANCE_LABELS"), path(QStringLiteral("new.txt")));
        command(QStringLiteral("FILES_GOVERNANCE_LABELS"), path(QStringLiteral("a.txt")));
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.at(0).at(0).value<AccountPtr>(), fixture->account());
        QCOMPARE(labels.at(0).at(1).toString(), path(QStringLiteral("a.txt")));
        QCOMPARE(labels.at(0).at(2).toByteArray(), record._fileId);
    }

    void moveItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("directory");
        // Journal letters stored for "d": C lets files be added and K lets folders be added. An
        // empty text means that no record is stored, so the parent does not count as synced.
        QTest::addColumn<QString>("parentPermissions");
        // The suggested target stays in "d" if that folder takes the kind of item, otherwise it is
        // the top of the folder. A conflict copy also gets its base name back: with CK it goes to
        // d/a.txt, with K alone to a.txt.
        QTest::addColumn<QString>("target"); // below the folder

        QTest::newRow("conflict, may add files") << "d/" + conflictName << false << "CK"
                                                 << "d/a.txt";
        QTest::newRow("conflict, may not add files") << "d/" + conflictName << false << "K"
                                                     << "a.txt";
        QTest::newRow("conflict, parent not synced") << "d/" + conflictName << false << ""
                                                     << "a.txt";
        QTest::newRow("directory, may add folders") << "d/e" << true << "K"
                                                    << "d/e";
        QTest::newRow("directory, may add only files") << "d/e" << true << "C"
                                                       << "e";
    }

    void moveItem()
    {
        QFETCH(QString, item);
        QFETCH(bool, directory);
        QFETCH(QString, parentPermissions);
        QFETCH(QString, target);

        // The item exists on the disk but has no journal record of its own; only its parent may
        // get one.
        const QString local = directory ? fixture->mkdir(folder, item) : fixture->writeFile(folder, item);
        if (!parentPermissions.isEmpty())
            fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory, parentPermissions);
        QSignalSpy move(fixture->socketApi(), &SocketApi::moveItemCommandReceived);
        command(QStringLiteral("MOVE_ITEM"), local);
        QCOMPARE(move.size(), 1);
        QCOMPARE(move.at(0), QVariantList({local, QString(folder->path() + target)}));

        // A path outside the folder sends no signal, so the count stays at the one from above.
        command(QStringLiteral("MOVE_ITEM"), fixture->dir.writeFile(QStringLiteral("outside.txt")));
        QCOMPARE(move.size(), 1);
    }

    // --- links and the browser ---

    void privateLinks()
    {
        // The expected link is built from the record's numeric id, so neither the blank in the
        // name nor the path has a part in it.
        const SyncJournalFileRecord record = fixture->putRecord(folder, QStringLiteral("a b.txt"));
        fixture->writeFile(folder, QStringLiteral("a b.txt"));
        const QString expected
                = fixture->account()->internalLinkUrl(record.numericFileId()).toString(QUrl::FullyEncoded);
        QVERIFY(!expected.isEmpty());

        command(QStringLiteral("OPEN_PRIVATE_LINK"), path(QStringLiteral("a b.txt")));
        QCOMPARE(opened, QList<QUrl>{QUrl(expected)});

        // Emptied first, so that a link left from before cannot pass for the copied one.
        QGuiApplication::clipboard()->clear();
        command(QStringLiteral("COPY_PRIVATE_LINK"), path(QStringLiteral("a b.txt")));
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), expected);

        // The link is the body, encoded so that nothing in it can start another field.
        opened.clear();
        command(QStringLiteral("EMAIL_PRIVATE_LINK"), path(QStringLiteral("a b.txt")));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(opened.first());
        // A bare ampersand inside the link would show up here as a third field.
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("I shared something with you"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), expected);

        // Not synced, or outside the folders: nothing at all.
        opened.clear();
        command(QStringLiteral("OPEN_PRIVATE_LINK"), path(QStringLiteral("new.txt")));
        command(QStringLiteral("OPEN_PRIVATE_LINK"), fixture->dir.filePath(QStringLiteral("elsewhere")));
        QCOMPARE(opened, QList<QUrl>());
    }

    void emailComposer()
    {
        // Characters of the query's syntax in the texts stay inside their field.
        QVERIFY(Utility::openEmailComposer(QStringLiteral("a&b=c"), QStringLiteral("x#y%z&body=forged")));
        QCOMPARE(opened.size(), 1);
        const QUrlQuery query(opened.first());
        // Put in as they are, the texts would give more fields: "a&b=c" would split at the
        // ampersand and "&body=forged" would start a second body, while the "#" would end the
        // query.
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("a&b=c"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("x#y%z&body=forged"));

        // With an opener that reports failure, the composer returns false and tells the user in a
        // box.
        Utility::setBrowserOpener([](const QUrl &) { return false; });
        QVERIFY(!Utility::openEmailComposer(QStringLiteral("s"), QStringLiteral("b")));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, QStringLiteral("Could not open email client"));
    }

    void edit()
    {
        // The server lists one editor for text files and answers an opening with its URL.
        TestServer::Server &server = fixture->server();
        const QUrl editorUrl(QStringLiteral("https://editor.invalid/open?token=t"));
        server.model.addRoute(
                "GET", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"),
                [](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                    // Only text/plain is listed, which gives n.txt an editor and leaves p.png
                    // without one.
                    const QJsonObject editor{{QStringLiteral("id"), QStringLiteral("texteditor")},
                                             {QStringLiteral("name"), QStringLiteral("Text")},
                                             {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/plain")}}};
                    return TestServer::ProtocolHandler::ocsAnswer(
                            false, 200, 200,
                            QJsonObject{
                                    {QStringLiteral("editors"), QJsonObject{{QStringLiteral("texteditor"), editor}}}});
                });
        server.model.addRoute("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing/open"),
                              [editorUrl](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                                  return TestServer::ProtocolHandler::ocsAnswer(
                                          false, 200, 200, QJsonObject{{QStringLiteral("url"), editorUrl.toString()}});
                              });
        // The list arrives after this call has returned. Without the wait below, the first EDIT
        // requests would find no editor for any type, and their silence would prove nothing.
        fixture->account()->fetchDirectEditors(QUrl(QStringLiteral("https://x.invalid/")), QStringLiteral("e1"));
        QTRY_VERIFY(fixture->account()->capabilities().getDirectEditorForMimetype(
                QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"))));

        fixture->putRecord(folder, QStringLiteral("d/n.txt"));
        fixture->putRecord(folder, QStringLiteral("p.png"));
        fixture->writeFile(folder, QStringLiteral("d/n.txt"), "text");
        // The PNG signature fits the suffix, so finding the type by name or by content comes to
        // the same result.
        fixture->writeFile(folder, QStringLiteral("p.png"), "\x89PNG\r\n\x1a\n");
        fixture->writeFile(folder, QStringLiteral("new.txt"), "text");
        // The editor list has been fetched by now, so from here on the log holds only what the
        // EDIT commands ask for.
        server.log.clear();

        // No editor for the type, and not synced: no request at all.
        QCOMPARE(command(QStringLiteral("EDIT"), path(QStringLiteral("p.png"))), QStringList());
        command(QStringLiteral("EDIT"), path(QStringLiteral("new.txt")));
        QCOMPARE(server.log.count("POST", QStringLiteral("directEditing")), 0);

        command(QStringLiteral("EDIT"), path(QStringLiteral("d/n.txt")));
        // The URL comes with the server's answer to the POST, so its opening is waited for.
        QTRY_COMPARE(opened, QList<QUrl>{editorUrl});
        const auto posts = server.log.find("POST", QStringLiteral("directEditing/open"));
        QCOMPARE(posts.size(), 1);
        const QUrlQuery query(posts.first().url);
        // The path is sent as seen from the account's root. The folder syncs with "/", so d/n.txt
        // becomes /d/n.txt.
        QCOMPARE(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/d/n.txt"));
        QCOMPARE(query.queryItemValue(QStringLiteral("editorId")), QStringLiteral("texteditor"));
    }

    // --- pin states ---

    void pinStates()
    {
        // Two folders with suffix placeholders are added beside "f", so that one command can name
        // files in different folders.
        Folder *second = fixture->addFolder(QStringLiteral("g"), QStringLiteral("/g"), Vfs::WithSuffix);
        QVERIFY(second);
        fixture->server().files().insertDirectory(QStringLiteral("g"));
        Folder *first = fixture->addFolder(QStringLiteral("h"), QStringLiteral("/h"), Vfs::WithSuffix);
        QVERIFY(first);
        const QString a = fixture->writeFile(first, QStringLiteral("a.txt"));
        const QString b = fixture->writeFile(second, QStringLiteral("b.txt"));

        // Collects folders from two sources, the queue and the start of a sync, because a folder
        // that begins to sync may have left the queue before anyone looks at it.
        QSet<Folder *> scheduled;
        QObject watching; // ends the connections with the test
        connect(FolderMan::instance(), &FolderMan::scheduleQueueChanged, &watching, [&] {
            for (Folder *queued : FolderMan::instance()->scheduleQueue())
                scheduled.insert(queued);
        });
        connect(first, &Folder::syncStarted, &watching, [&] { scheduled.insert(first); });
        connect(second, &Folder::syncStarted, &watching, [&] { scheduled.insert(second); });

        // A path outside every folder, and an empty one, are skipped without stopping the rest.
        const QChar separator(30);
        // Four entries: a file in "h", a path outside, an empty one between two separators, and a
        // file in "g". As the good ones stand first and last, stopping at a bad entry would leave
        // b.txt unpinned.
        command(QStringLiteral("MAKE_ONLINE_ONLY"),
                a + separator + fixture->dir.filePath(QStringLiteral("elsewhere")) + separator + separator + b);
        QCOMPARE(*first->vfs().pinState(QStringLiteral("a.txt")), PinState::OnlineOnly);
        QCOMPARE(*second->vfs().pinState(QStringLiteral("b.txt")), PinState::OnlineOnly);
        QTRY_VERIFY_WITH_TIMEOUT(scheduled.contains(first) && scheduled.contains(second), 10000);

        // The new pin replaces the online-only state the same file was given above.
        command(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), a);
        QCOMPARE(*first->vfs().pinState(QStringLiteral("a.txt")), PinState::AlwaysLocal);
    }

    // --- DELETE_ITEM ---

    void deleteItem_data()
    {
        QTest::addColumn<QString>("item"); // below the folder
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QMessageBox::StandardButton>("userAnswer");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("conflict copy") << conflictName << false << QMessageBox::Yes << true;
        QTest::newRow("conflict copy, user declines") << conflictName << false << QMessageBox::No << false;
        // A record does not protect a conflict copy: it stays deletable after its upload, unlike
        // the synced file further down.
        QTest::newRow("uploaded conflict copy") << conflictName << true << QMessageBox::Yes << true;
        QTest::newRow("unsynced file") << "new.txt" << false << QMessageBox::Yes << true;
        QTest::newRow("unsynced directory") << "newdir" << false << QMessageBox::Yes << true;
        // Answering Yes changes nothing here, because the request is turned down before any
        // question.
        QTest::newRow("synced file") << "s.txt" << true << QMessageBox::Yes << false;
        QTest::newRow("synced directory") << "sdir" << true << QMessageBox::Yes << false;
    }

    void deleteItem()
    {
        QFETCH(QString, item);
        QFETCH(bool, synced);
        QFETCH(QMessageBox::StandardButton, userAnswer);
        QFETCH(bool, deleted);

        // The names newdir and sdir end in "dir", which is what selects a directory in this table.
        const bool directory = item.endsWith(QLatin1String("dir"));
        const QString local = directory ? fixture->mkdir(folder, item) : fixture->writeFile(folder, item, "x");
        // A file inside makes the directory non-empty, so it disappears only if its contents are
        // removed with it.
        if (directory)
            fixture->writeFile(folder, item + QStringLiteral("/inner.txt"));
        if (synced)
            fixture->putRecord(folder, item, directory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile);
        answer = userAnswer;

        command(QStringLiteral("DELETE_ITEM"), local);
        QCOMPARE(QFileInfo::exists(local), !deleted);
        // A deletable item asks once, whether the user agrees or not. A synced one has the answer
        // Yes and deleted false, which gives 0 boxes.
        QCOMPARE(boxes.size(), (deleted || userAnswer == QMessageBox::No) ? 1 : 0);
    }

    void deleteItemStaysInTheFolder()
    {
        // "link/.." is the link's parent for the kernel, not the folder: a conflict name there
        // must not make a file outside the folder deletable.
        const QString outside = fixture->dir.mkpath(QStringLiteral("outside/sub"));
        const QString victim = fixture->dir.writeFile(QStringLiteral("outside/") + conflictName, "keep");
        // The link leads to outside/sub. Cleaned as text, "link/../" and the conflict name give a
        // file right in the folder, but the kernel goes to the parent of outside/sub and reaches
        // the victim.
        QVERIFY(QFile::link(outside, path(QStringLiteral("link"))));
        // A link's own conflict name does not make its target deletable either.
        const QString target = fixture->dir.writeFile(QStringLiteral("target.txt"), "keep");
        QVERIFY(QFile::link(target, path(conflictName)));
        LogCapture log;

        command(QStringLiteral("DELETE_ITEM"), path(QStringLiteral("link/../")) + conflictName);
        QVERIFY(QFileInfo::exists(victim));
        QVERIFY(log.contains(QStringLiteral("Ignoring DELETE_ITEM request for path outside sync root:")));
        // The folder itself and, with "..", its parent are refused as well; the empty box list
        // below shows that not even a question is asked.
        command(QStringLiteral("DELETE_ITEM"), folder->cleanPath());
        command(QStringLiteral("DELETE_ITEM"), path(QStringLiteral("..")));
        QVERIFY(QFileInfo::exists(folder->cleanPath()));
        QCOMPARE(boxes.size(), 0);

        // The link lies in the folder under a conflict name and may be deleted. The link goes and
        // the file it points to stays.
        command(QStringLiteral("DELETE_ITEM"), path(conflictName));
        QCOMPARE(boxes.size(), 1);
        // Asks about the link itself; exists() would follow it to the target.
        QVERIFY(!QFileInfo(path(conflictName)).isSymLink());
        QVERIFY(QFileInfo::exists(target));
    }

    // --- locks ---

    void locks()
    {
        TestServer::Server &server = fixture->server();
        // Both files exist on the server, so a lock request there has something to act on.
        server.files().insertFile(QStringLiteral("a.txt"), "a");
        server.files().insertFile(QStringLiteral("b.txt"), "b");
        fixture->writeFile(folder, QStringLiteral("a.txt"), "a");
        fixture->writeFile(folder, QStringLiteral("b.txt"), "b");
        SyncJournalFileRecord a = fixture->putRecord(folder, QStringLiteral("a.txt"));
        a._etag = server.files().find(QStringLiteral("a.txt"))->etag; // the lock request names it
        fixture->putRecord(folder, a);
        // b.txt is locked by another user: only that user may lift it.
        SyncJournalFileRecord b = fixture->putRecord(folder, QStringLiteral("b.txt"));
        // The unlock is decided from the stored flag, owner type and owner id, so no lock has to
        // exist on the server for this.
        b._lockstate._locked = true;
        b._lockstate._lockOwnerType = SyncFileItemEnums::UserLock;
        b._lockstate._lockOwnerId = QStringLiteral("someone-else");
        fixture->putRecord(folder, b);
        server.log.clear();

        // Sent before the LOCK, so once the LOCK has arrived, an UNLOCK wrongly sent for b.txt
        // would have had its turn. That gives the zero count below its meaning.
        command(QStringLiteral("UNLOCK_FILE"), path(QStringLiteral("b.txt")));
        command(QStringLiteral("LOCK_FILE"), path(QStringLiteral("a.txt")));
        QTRY_COMPARE(server.log.count("LOCK"), 1);
        QVERIFY(server.log.find("LOCK").first().path.endsWith(QLatin1String("/a.txt")));
        QTRY_VERIFY(server.files().find(QStringLiteral("a.txt"))->lock.locked);
        QCOMPARE(server.files().find(QStringLiteral("a.txt"))->lock.ownerType, int(TestServer::RemoteLock::UserLock));
        QCOMPARE(server.log.count("UNLOCK"), 0);

        // The user's own lock is lifted with the owner type it was taken with.
        SyncJournalFileRecord own = fixture->putRecord(folder, QStringLiteral("b.txt"));
        own._etag = server.files().find(QStringLiteral("b.txt"))->etag;
        own._lockstate._locked = true;
        own._lockstate._lockOwnerType = SyncFileItemEnums::UserLock;
        // The id that marks a lock as the user's own; with "someone-else" in this field the same
        // command stayed silent above.
        own._lockstate._lockOwnerId = fixture->account()->davUser();
        fixture->putRecord(folder, own);
        command(QStringLiteral("UNLOCK_FILE"), path(QStringLiteral("b.txt")));
        QTRY_COMPARE(server.log.count("UNLOCK"), 1);
        QVERIFY(server.log.find("UNLOCK").first().path.endsWith(QLatin1String("/b.txt")));
        QCOMPARE(server.log.find("UNLOCK").first().header("X-User-Lock-Type"), QByteArray("0"));

        // A stored owner type outside the known ones reads as unknown: lifted as the user's lock.
        // The refused unlock (the server had no lock) is recorded first.
        QTRY_VERIFY([this] {
            SyncJournalFileRecord rec;
            return folder->journalDb()->getFileRecord(QStringLiteral("b.txt"), &rec) && !rec._lockstate._locked;
        }());
        own._lockstate._lockOwnerType = 7;
        // The copy still says locked, so storing it also brings back the lock that the journal has
        // just dropped.
        fixture->putRecord(folder, own);
        command(QStringLiteral("UNLOCK_FILE"), path(QStringLiteral("b.txt")));
        QTRY_COMPARE(server.log.count("UNLOCK"), 2);
        QCOMPARE(server.log.find("UNLOCK").last().header("X-User-Lock-Type"), QByteArray("0"));

        // Disconnected: nothing is asked of the server.
        fixture->accountState()->setState(AccountState::Disconnected);
        command(QStringLiteral("LOCK_FILE"), path(QStringLiteral("b.txt")));
        QTest::qWait(0);
        // The one LOCK counted is the earlier one for a.txt.
        QCOMPARE(server.log.count("LOCK"), 1);
    }

    // --- ENCRYPT ---

    void encrypt()
    {
        // The three requests to be ignored each fail for one reason: file.txt is synced but no
        // directory, "outside" is in no folder, and "unsynced" has no record. Only "secret" meets
        // the conditions.
        const QString dir = fixture->mkdir(folder, QStringLiteral("secret"));
        const QString unsynced = fixture->mkdir(folder, QStringLiteral("unsynced"));
        const QString file = fixture->writeFile(folder, QStringLiteral("file.txt"));
        fixture->putRecord(folder, QStringLiteral("secret"), VAzerEnums::ItemTypeDirectory);
        fixture->putRecord(folder, QStringLiteral("file.txt"));
        LogCapture log;

        command(QStringLiteral("ENCRYPT"), file);
        command(QStringLiteral("ENCRYPT"), fixture->dir.mkpath(QStringLiteral("outside")));
        command(QStringLiteral("ENCRYPT"), unsynced);
        QTRY_VERIFY(log.contains(QStringLiteral("Ignoring ENCRYPT request for non-directory path:")));
        QTRY_VERIFY(log.contains(QStringLiteral("Ignoring ENCRYPT request for path outside sync root:")));
        QTRY_VERIFY(log.contains(QStringLiteral("Ignoring ENCRYPT request for path missing a valid journal record:")));
        QCOMPARE(boxes.size(), 0);

        // No account has end-to-end encryption set up: the user is told, nothing is started. The
        // account's long name shows shortened.
        const QString accountName = QStringLiteral("Ann ") + QStringLiteral("Quarterly").repeated(20);
        fixture->account()->setDavDisplayName(accountName);
        fixture->server().log.clear();
        command(QStringLiteral("ENCRYPT"), dir);
        QTRY_COMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.first().title, QStringLiteral("Failed to encrypt folder at \"secret\""));
        QVERIFY2(boxes.first().text.startsWith(QLatin1String("The account Ann Quarterly")),
                 qPrintable(boxes.first().text));
        checkShortened(boxes.first().text, accountName);
        // The log was cleared just before the command, so zero entries means that no request of
        // any kind went out.
        QCOMPARE(fixture->server().log.entries().size(), 0);
    }

    // With keys set up, an empty synced folder is encrypted on the server and in the journal.
    void encryptEmptyFolder_data()
    {
        // 0 adds no fault. Any other value is the status with which the server refuses the PUT
        // that marks the folder as encrypted.
        QTest::addColumn<int>("flagStatus");
        QTest::newRow("encrypted") << 0;
        QTest::newRow("server refuses") << 403;
    }

    void encryptEmptyFolder()
    {
        QFETCH(int, flagStatus);
        // Kept until the process ends: a session bus that goes away ends the process.
        if (!keyring)
            keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(keyring->isReady(), qPrintable(keyring->errorString()));
        ParvellTest::NoAnswerPrompter prompter;
        const AccountPtr account = fixture->account();
        // The server's model and the capabilities set on the account have to name the same
        // version, since the account is told directly here and does not ask the server.
        fixture->server().model.setEndToEndEncryption(QStringLiteral("2.0"));
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                   QVariantMap{{QStringLiteral("enabled"), true},
                                               {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->e2e()->setPrompter(&prompter);
        // The prompter is a local object and the account keeps a pointer to it. The guard is
        // declared later, so it runs first and clears that pointer on each way out of the test, a
        // failed check included.
        const auto noPrompter = qScopeGuard([&account] { account->e2e()->setPrompter(nullptr); });
        QSignalSpy initialized(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // Initialization may finish inside the call, before wait() could see the signal, so the
        // spy is looked at first.
        QVERIFY(!initialized.isEmpty() || initialized.wait(120000));
        QVERIFY(account->e2e()->isInitialized());

        // Longer than a box can show as one line.
        const QString name = QStringLiteral("secret ") + QStringLiteral("Quarterly").repeated(20);
        const QString dir = fixture->mkdir(folder, name);
        qint64 fileId = 0;
        {
            // Held only for the insertion; the id is copied out, so nothing refers into the model
            // after the lock is gone.
            QMutexLocker lock(&fixture->server().model.mutex());
            fileId = fixture->server().model.files().insertDirectory(name).fileId;
        }
        SyncJournalFileRecord record = fixture->putRecord(folder, name, VAzerEnums::ItemTypeDirectory);
        // The journal stores the long form of the id: the number filled up to eight digits, then
        // the instance part. File id 42 becomes 00000042ocinstance. It has to name the directory
        // just made on the server.
        record._fileId = QByteArray::number(fileId).rightJustified(8, '0') + "ocinstance";
        fixture->putRecord(folder, record);
        // Known from an earlier encryption of the folder, under the id its listing gives.
        const QByteArray listedId = QByteArray::number(fileId);
        // Counter 5 and the checksum "earlier" are marks: each outcome below is told by whether
        // they are still there.
        folder->journalDb()->setE2EeFolderState(listedId, {5, {"earlier"}});
        TestServer::E2eeFolders e2ee(fixture->server().model);
        // Whatever form of the folder's id the command sends.
        if (flagStatus)
            fixture->server().faults.addStatus("PUT", e2ee.faultPath(QStringLiteral("encrypted"), QString()),
                                               flagStatus);

        command(QStringLiteral("ENCRYPT"), dir);
        // The box tells that the attempt has ended, whether it worked or not, so journal and
        // server are read only after it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 30000);
        SyncJournalFileRecord after;
        QVERIFY(folder->journalDb()->getFileRecord(name, &after));
        if (flagStatus) {
            QCOMPARE(boxes.first().icon, QMessageBox::Critical);
            QCOMPARE(boxes.first().title, QStringLiteral("Failed to encrypt folder"));
            const QString text = boxes.first().text;
            // Both ends of the shortened name are checked, "secret Quarterly" and "rly"; the
            // middle is left to checkShortened().
            QVERIFY2(text.startsWith(QLatin1String("Could not encrypt the following folder: \"secret Quarterly"))
                             && text.contains(QLatin1String("rly\".\n\nServer replied with error: ")),
                     qPrintable(text));
            checkShortened(text, name);
            // After a refusal the server has no encryption state for the folder, its record is not
            // marked encrypted, and the earlier counter is still 5.
            QVERIFY(!e2ee.state(name));
            QVERIFY(!after.isE2eEncrypted());
            QCOMPARE(folder->journalDb()->e2EeFolderState(listedId).counter, quint64(5));
            return;
        }
        QCOMPARE(boxes.first().icon, QMessageBox::Information);
        QCOMPARE(boxes.first().title, QStringLiteral("Folder encrypted successfully"));
        const QString text = boxes.first().text;
        QVERIFY2(text.startsWith(QLatin1String("The following folder was encrypted successfully: \"secret Quarterly"))
                         && text.endsWith(QLatin1String("rly\"")),
                 qPrintable(text));
        checkShortened(text, name);
        QVERIFY(!e2ee.metadata(name).isEmpty());
        QVERIFY(after.isE2eEncrypted());
        // The new document counts from the start: what was known of the earlier ones is gone.
        const SyncJournalDb::E2EeFolderState state = folder->journalDb()->e2EeFolderState(listedId);
        // A counter still at 5 would mean that the earlier state had been carried over to the new
        // document.
        QVERIFY(state.counter < 5);
        QVERIFY(!state.keyChecksums.contains("earlier"));
    }
};

// Needs the full GUI application, unlike the line tests: the clipboard and the measuring of box
// texts depend on it.
QTEST_MAIN(TestSocketApiCommands)
#include "testsocketapicommands.moc"
