/*
 * Drives the dialog for file names that cannot be synced, against a test server and a real local
 * folder. Each test or row builds its own fixture with setUp(), places files on one or both sides,
 * and gets the dialog from open(), which waits until the permission check has ended. It then types
 * names, clicks buttons and compares the labels, the server's request log and the files on both
 * sides. Faults meant for the permission check must be added before open(), those meant for the
 * rename after it. The last two tests open the dialog through openFileProblemDialog() instead.
 */
#include "filenamedialogtestutil.h"
#include "fileproblemdialogs.h"
#include "invalidfilenamedialog.h"
#include "logcapture.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace HKV;
using namespace ParvellTest;

namespace {

// An upper limit only: the waits end as soon as their condition holds, so a generous value costs
// time just when a test fails.
constexpr int waitMs = 20000;

// A missing file and an empty one both give an empty array. The tests write only files with
// content, so an empty result means that there is no file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Expected when the new name is in use on the server, whether the name check finds it or the move
// is refused because of it. rename() also compares against this constant to decide whether OK must
// be off.
const QString nameTaken = QStringLiteral(
        "Cannot rename file because a file with the same name does already exist on the server. Please pick another "
        "name.");
// Expected when the request for the old name or the move itself fails, as opposed to the check of
// the new name.
const QString notConnected = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
// Expected when the request for the new name fails, so that it stays unknown whether the name is
// free.
const QString notChecked = QStringLiteral(
        "Could not check whether the new name is free on the server. Please make sure you are connected to the "
        "server.");

// A fault status that stands for a connection lost before any answer.
constexpr int lostConnection = -1;

// A status such as 500 becomes an HTTP answer with that code, while lostConnection becomes a
// network error without any HTTP status. The rows use 0 for "no fault", and callers test for it
// before they call this.
void addFault(TestServer::Server &server, const QByteArray &verb, const QString &path, int status)
{
    if (status != lostConnection) {
        server.faults.addStatus(verb, path, status);
        return;
    }
    TestServer::FaultActions actions;
    actions.networkError = QNetworkReply::RemoteHostClosedError;
    server.faults.addActions(verb, path, actions);
}

} // namespace

class TestInvalidFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileNameDialogFixture> _f;

    // Returns a bool instead of checking by itself, because a failed QVERIFY in a helper would
    // leave only the helper and let the test run on. Callers wrap the call in QVERIFY.
    bool setUp(const QString &remoteRoot = QStringLiteral("/"))
    {
        _f = std::make_unique<FileNameDialogFixture>();
        return _f->setUp(remoteRoot);
    }

    // The dialog for a file of the folder, once its permission check has ended.
    std::unique_ptr<InvalidFilenameDialog> open(const QString &relative, InvalidFilenameDialog::FilePresence presence,
                                                InvalidFilenameDialog::InvalidReason reason)
    {
        auto dialog = std::make_unique<InvalidFilenameDialog>(_f->account.state->account(), _f->folder,
                                                              _f->local(relative), presence, reason);
        // Shows the dialog without blocking, so the wait below can run the event loop and let the
        // server's answer come in.
        dialog->open();
        // The label holds this text while the check is running, so any other text, an empty one
        // included, means that it has ended. If the label does not show it to begin with, the wait
        // is over at once.
        const bool checked = QTest::qWaitFor(
                [&] { return label(*dialog, "errorLabel")->text() != QStringLiteral("Checking rename permissions …"); },
                waitMs);
        // Null stands for a check that did not end in time, so each caller verifies the pointer
        // before using it.
        return checked ? std::move(dialog) : nullptr;
    }

private Q_SLOTS:
    // Sends the standard paths to test locations, so that the user's own settings and data are
    // left alone. It has to happen before the first fixture is built.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every row, also a failed one. Dialogs owned by a test function are already
    // destroyed by then, so they do not outlive the account and folder they were given.
    void cleanup() { _f.reset(); }

    void permissionCheck_data()
    {
        QTest::addColumn<int>("presence");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("error");

        const int present = InvalidFilenameDialog::PresentOnServer;
        const QString refused = QStringLiteral(
                "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("may rename and move") << present << true << QStringLiteral("RGDNVW") << 0 << QString();
        // Against the full set "RGDNVW" this row lacks only N and the next one only V. Either gap
        // alone has to be enough for a refusal.
        QTest::newRow("may not rename") << present << true << QStringLiteral("RGDVW") << 0 << refused;
        QTest::newRow("may not move") << present << true << QStringLiteral("RGDNW") << 0 << refused;
        // Permissions missing from the answer are not a refusal: the rename stays on offer.
        QTest::newRow("no permissions sent") << present << true << QString() << 0 << QString();
        // The server does not know the file, and that outcome must not be reported as an error.
        QTest::newRow("not on the server") << present << false << QString() << 0 << QString();
        QTest::newRow("server error") << present << true << QString() << 500
                                      << QStringLiteral("Failed to fetch permissions with error 500");
        // No HTTP status has arrived when the connection breaks, hence the 0 in the message.
        QTest::newRow("connection lost") << present << true << QString() << lostConnection
                                         << QStringLiteral("Failed to fetch permissions with error 0");
        // The missing permissions and the 500 would each give an error if the server were asked,
        // so an empty error shows that it was not. The request log is checked for this row as
        // well.
        QTest::newRow("only here: nothing asked")
                << int(InvalidFilenameDialog::LocalOnly) << true << QStringLiteral("RG") << 500 << QString();
    }

    // Renaming is offered only when the server lets the user rename and move the file, or does
    // not know it; the field and OK stay off otherwise. OK waits for a new name.
    void permissionCheck()
    {
        QFETCH(int, presence);
        QFETCH(bool, onServer);
        QFETCH(QString, permissions);
        QFETCH(int, faultStatus);
        QFETCH(QString, error);
        QVERIFY(setUp());
        // The last argument is the path on the server; an empty one puts the file only on the
        // local disk.
        _f->writeFile(QStringLiteral("docs/a:b.txt"), "mine", onServer ? QStringLiteral("docs/a:b.txt") : QString());
        if (onServer && !permissions.isEmpty())
            _f->files().find(QStringLiteral("docs/a:b.txt"))->permissions = permissions;
        // Added before open(), because the dialog's first request already has to meet it. The
        // leading star covers whatever comes before the folder in the request path.
        if (faultStatus)
            addFault(*_f->account.server, "PROPFIND", QStringLiteral("*/docs/a:b.txt"), faultStatus);

        auto dialog = open(QStringLiteral("docs/a:b.txt"), InvalidFilenameDialog::FilePresence(presence),
                           InvalidFilenameDialog::InvalidOnSystem);
        QVERIFY(dialog);
        QCOMPARE(label(*dialog, "errorLabel")->text(), error);
        QCOMPARE(nameField(*dialog)->isEnabled(), error.isEmpty());
        // Off in every row, even where renaming is allowed, because the field still holds the old
        // name.
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(nameField(*dialog)->text(), QStringLiteral("a:b.txt"));
        QCOMPARE(label(*dialog, "descriptionLabel")->text(),
                 QStringLiteral("The file \"docs/a:b.txt\" could not be synced because the name contains characters "
                                "which are not allowed on this system."));
        if (presence == InvalidFilenameDialog::LocalOnly)
            QCOMPARE(_f->account.server->log.count("PROPFIND", QStringLiteral("a:b.txt")), 0);
    }

    // A name the server refuses has no character this system refuses: as it stands it is still
    // no new name, also typed again, and no reason is shown for it.
    void unchangedNameIsNoRename()
    {
        QVERIFY(setUp());
        // The name has no character that could be complained about, so the only thing keeping OK
        // off is that it has not changed.
        _f->writeFile(QStringLiteral("docs/CON"), "mine", QStringLiteral("docs/CON"));
        auto dialog = open(QStringLiteral("docs/CON"), InvalidFilenameDialog::PresentOnServer,
                           InvalidFilenameDialog::InvalidOnServer);
        QVERIFY(dialog);
        QVERIFY(nameField(*dialog)->isEnabled());
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        // The detour over another name shows that OK does come on, and that typing the old name
        // again takes it back.
        typeName(*dialog, QStringLiteral("CON2"));
        QVERIFY(button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        typeName(*dialog, QStringLiteral("CON"));
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(label(*dialog, "errorLabel")->text(), QString());
    }

    void nameValidation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<bool>("useInvalidName");

        QTest::newRow("free name") << QStringLiteral("ab.txt") << QString() << true << false;
        QTest::newRow("refused characters once each")
                << QStringLiteral("a??b*?.txt") << QStringLiteral("Filename contains illegal characters: ? *") << false
                << false;
        // Only the slash is named, not the dots. Accepting it would let a new name lead out of the
        // file's folder.
        QTest::newRow("a slash") << QStringLiteral("../ab.txt")
                                 << QStringLiteral("Filename contains illegal characters: /") << false << false;
        // The full stop itself is not listed, so the message ends after the colon and its blank.
        // An empty name, in the next row, gives the same text.
        QTest::newRow("full stop at the end")
                << QStringLiteral("ab.") << QStringLiteral("Filename contains illegal characters: ") << false << false;
        QTest::newRow("nothing") << QString() << QStringLiteral("Filename contains illegal characters: ") << false
                                 << false;
        // OK stays on because the name is usable once trimmed. The second button offers to keep
        // the blanks instead.
        QTest::newRow("leading blank") << QStringLiteral(" ab.txt")
                                       << QStringLiteral("Filename contains leading spaces.") << true << true;
        QTest::newRow("trailing blank") << QStringLiteral("ab.txt ")
                                        << QStringLiteral("Filename contains trailing spaces.") << true << true;
        // Trimmed, this is "a:b", which still holds a refused colon, so OK is off. The message
        // about the blanks takes precedence over the one about the character.
        QTest::newRow("blanks around a refused name")
                << QStringLiteral(" a:b ") << QStringLiteral("Filename contains leading and trailing spaces.") << false
                << true;
        // Trimmed, it would name the folder the file lies in.
        QTest::newRow("only blanks") << QStringLiteral("   ")
                                     << QStringLiteral("Filename contains leading and trailing spaces.") << false
                                     << true;
    }

    // Every edit of the name is judged at once: refused characters, a full stop at the end and
    // blanks at either end are named; OK follows whether the name can be used.
    void nameValidation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        QFETCH(bool, useInvalidName);
        QVERIFY(setUp());
        _f->writeFile(QStringLiteral("docs/a:b.txt"), "mine", {});
        auto dialog = open(QStringLiteral("docs/a:b.txt"), InvalidFilenameDialog::LocalOnly,
                           InvalidFilenameDialog::InvalidOnSystem);
        QVERIFY(dialog);
        typeName(*dialog, typed);
        // The field must keep the blanks as typed; trimming them there would hide what the message
        // is about.
        QCOMPARE(nameField(*dialog)->text(), typed);
        QCOMPARE(label(*dialog, "errorLabel")->text(), error);
        QCOMPARE(button(*dialog, QDialogButtonBox::Ok)->isEnabled(), okEnabled);
        // The lookup gives null when the dialog has no such button, so its presence is compared
        // first and its text only if it exists.
        QPushButton *no = button(*dialog, QDialogButtonBox::No);
        QCOMPARE(no != nullptr, useInvalidName);
        if (no)
            QCOMPARE(no->text(), QStringLiteral("Use invalid name"));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QByteArray>("takenOnServer"); // content at the new name before OK
        QTest::addColumn<bool>("takenBeforeMove"); // the new name is taken as the move arrives
        QTest::addColumn<bool>("takenHere");
        QTest::addColumn<QByteArray>("faultVerb");
        QTest::addColumn<QString>("faultName");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("error"); // empty: the rename is done and the dialog accepted

        const QString root = QStringLiteral("/");
        const QString oldName = QStringLiteral("a:b.txt");
        const QString newName = QStringLiteral("ab.txt");
        QTest::newRow("on the server") << root << true << QByteArray() << false << false << QByteArray() << QString()
                                       << 0 << QString();
        QTest::newRow("on the server, in a server folder") << QStringLiteral("/Remote") << true << QByteArray() << false
                                                           << false << QByteArray() << QString() << 0 << QString();
        QTest::newRow("only here") << root << false << QByteArray() << false << false << QByteArray() << QString() << 0
                                   << QString();
        QTest::newRow("name exists on the server") << root << true << QByteArray("theirs") << false << false
                                                   << QByteArray() << QString() << 0 << nameTaken;
        // The name is still free when it is checked and is taken only as the MOVE arrives. This is
        // the gap that a check beforehand cannot close, so the move itself has to refuse to
        // overwrite.
        QTest::newRow("name taken before the move")
                << root << true << QByteArray() << true << false << QByteArray() << QString() << 0 << nameTaken;
        // Neither a server error nor a time-out says the name is free.
        QTest::newRow("name check fails while the name is taken")
                << root << true << QByteArray("theirs") << false << false << QByteArray("PROPFIND") << newName << 503
                << notChecked;
        // The other file is really there, so treating the failed check as "free" would be wrong,
        // not merely careless.
        QTest::newRow("connection lost at the name check")
                << root << true << QByteArray("theirs") << false << false << QByteArray("PROPFIND") << newName
                << lostConnection << notChecked;
        // A file that exists only here still has its new name checked on the server, and a failed
        // check stops the local rename too.
        QTest::newRow("name check fails for a file only here")
                << root << false << QByteArray() << false << false << QByteArray("PROPFIND") << newName << 401
                << notChecked;
        // The fault sits on the old name, so the request for the file itself fails and the message
        // differs from that of a failed name check.
        QTest::newRow("file check fails") << root << true << QByteArray() << false << false << QByteArray("PROPFIND")
                                          << oldName << 500 << notConnected;
        QTest::newRow("move refused") << root << true << QByteArray() << false << false << QByteArray("MOVE") << oldName
                                      << 403 << notConnected;
        // The expected text ends in a blank because it is only the beginning of the message. That
        // is why rename() compares with startsWith().
        QTest::newRow("name exists here") << root << false << QByteArray() << false << true << QByteArray() << QString()
                                          << 0 << QStringLiteral("Could not rename local file. ");
    }

    // The rename goes to the server when the file is there, else to the disk; it never replaces
    // a file at the new name, and every failure leaves the dialog open with its reason.
    void rename()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(bool, onServer);
        QFETCH(QByteArray, takenOnServer);
        QFETCH(bool, takenBeforeMove);
        QFETCH(bool, takenHere);
        QFETCH(QByteArray, faultVerb);
        QFETCH(QString, faultName);
        QFETCH(int, faultStatus);
        QFETCH(QString, error);
        QVERIFY(setUp(remoteRoot));
        // Paths in the server's model have no leading slash: "/Remote" leads to "Remote/docs/",
        // the plain root to "docs/".
        const QString remoteDir
                = remoteRoot == QStringLiteral("/") ? QStringLiteral("docs/") : QStringLiteral("Remote/docs/");
        const QString oldRemote = remoteDir + QStringLiteral("a:b.txt");
        const QString newRemote = remoteDir + QStringLiteral("ab.txt");
        _f->writeFile(QStringLiteral("docs/a:b.txt"), "mine", onServer ? oldRemote : QString());
        // Makes sure the folder exists on the server in the rows where the file itself is only
        // local.
        _f->files().insertDirectory(remoteDir);
        if (!takenOnServer.isEmpty())
            _f->files().insertFile(newRemote, takenOnServer);
        if (takenHere)
            _f->writeFile(QStringLiteral("docs/ab.txt"), "here", {});
        auto *server = _f->account.server.get();
        if (takenBeforeMove) {
            TestServer::Fault fault;
            fault.verb = "MOVE";
            // Runs when the MOVE reaches the server, thus after the name check has passed. The
            // path is captured by value because the fault is kept beyond this block.
            fault.onHit = [server, newRemote](const TestServer::ServerRequest &) {
                // The model is changed only while its mutex is held; the lock lasts until the
                // lambda returns.
                QMutexLocker lock(&server->model.mutex());
                server->files().insertFile(newRemote, "theirs");
            };
            server->faults.add(fault);
        }

        // Passed as present on the server even in the rows where it is not. The dialog has to find
        // out by asking, and then choose between a move on the server and a local rename.
        auto dialog = open(QStringLiteral("docs/a:b.txt"), InvalidFilenameDialog::PresentOnServer,
                           InvalidFilenameDialog::InvalidOnSystem);
        QVERIFY(dialog);
        QVERIFY(nameField(*dialog)->isEnabled());
        // Past the permission check: the faults hit the rename's own requests.
        if (faultStatus)
            addFault(*server, faultVerb, QStringLiteral("*/docs/") + faultName, faultStatus);
        // The trailing blank is deliberate: all expected paths say "ab.txt", so the rename must
        // use the trimmed name.
        typeName(*dialog, QStringLiteral("ab.txt "));
        // Set up before the click, so that the signal cannot be missed.
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        button(*dialog, QDialogButtonBox::Ok)->click();

        const QString oldLocal = _f->local(QStringLiteral("docs/a:b.txt"));
        const QString newLocal = _f->local(QStringLiteral("docs/ab.txt"));
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, waitMs);
            QVERIFY(!dialog->isVisible());
            if (onServer) {
                const auto moves = server->log.find("MOVE");
                // Exactly one request, so the move was neither repeated nor split up.
                QCOMPARE(moves.size(), 1);
                // With this WebDAV header the server refuses the move if the target exists,
                // instead of replacing it.
                QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
                QVERIFY(!_f->files().contains(oldRemote));
                QCOMPARE(_f->files().find(newRemote)->content, QByteArray("mine"));
                // The next sync brings the new name down.
                QCOMPARE(contentOf(oldLocal), QByteArray("mine"));
            } else {
                // A file unknown to the server is renamed on the disk alone, without any attempt
                // to move it remotely.
                QCOMPARE(server->log.count("MOVE"), 0);
                QVERIFY(!QFileInfo::exists(oldLocal));
                QCOMPARE(contentOf(newLocal), QByteArray("mine"));
            }
            return;
        }
        // The wait also ends when the dialog is accepted, so a rename that wrongly succeeds fails
        // at the next check and not after the full time limit.
        QTRY_VERIFY_WITH_TIMEOUT(!accepted.isEmpty() || label(*dialog, "errorLabel")->text().startsWith(error), waitMs);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog->isVisible());
        QCOMPARE(contentOf(oldLocal), QByteArray("mine"));
        QCOMPARE(contentOf(newLocal), takenHere ? QByteArray("here") : QByteArray());
        QCOMPARE(_f->files().contains(oldRemote), onServer);
        // In the row where the name is taken late, takenOnServer is empty but the server holds
        // "theirs" by now, so that content is expected. In the other rows the content from the
        // start must be untouched.
        const QByteArray expectedAtNewName = takenBeforeMove ? QByteArray("theirs") : takenOnServer;
        QCOMPARE(_f->files().contains(newRemote), !expectedAtNewName.isEmpty());
        if (!expectedAtNewName.isEmpty())
            QCOMPARE(_f->files().find(newRemote)->content, expectedAtNewName);
        // A name known to be taken must not be sent again as it stands.
        if (error == nameTaken)
            QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
    }

    // Only the folder's own path is taken off the file's: a folder holding its own path further
    // down keeps that part of the file's relative path.
    void folderPathFurtherDown()
    {
        QVERIFY(setUp());
        const QString folderPath = _f->folder->path();
        // With a folder at "/tmp/f/" the file lies at "/tmp/f/x/tmp/f/a:b.txt". Removing every
        // occurrence of the folder's path would leave "xa:b.txt" instead of "x/tmp/f/a:b.txt".
        const QString relativeDir = QStringLiteral("x") + folderPath;
        _f->writeFile(relativeDir + QStringLiteral("a:b.txt"), "mine", {});
        auto dialog = open(relativeDir + QStringLiteral("a:b.txt"), InvalidFilenameDialog::LocalOnly,
                           InvalidFilenameDialog::InvalidOnSystem);
        QVERIFY(dialog);
        QVERIFY(label(*dialog, "descriptionLabel")->text().contains(relativeDir + QStringLiteral("a:b.txt")));
        typeName(*dialog, QStringLiteral("ab.txt"));
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        button(*dialog, QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, waitMs);
        QCOMPARE(contentOf(_f->local(relativeDir + QStringLiteral("ab.txt"))), QByteArray("mine"));
        // The full relative path must also be the one used to check the new name on the server,
        // not only the one shown and renamed locally.
        QCOMPARE(_f->account.server->log.count("PROPFIND", relativeDir + QStringLiteral("ab.txt")), 1);
    }

    void serverExplanation_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QString>("explanation");

        QTest::newRow("nothing forbidden") << QVariantMap{} << QString();
        // Entries are joined with blanks and each list has a line of its own. Lists the server
        // does not send add no line.
        QTest::newRow("characters and extensions")
                << QVariantMap{{QStringLiteral("forbidden_filename_characters"), QStringList{"?", "*"}},
                               {QStringLiteral("forbidden_filename_extensions"), QStringList{".part", ".filepart"}}}
                << QStringLiteral("The following characters are not allowed: ? *\nThe following file extensions are "
                                  "not allowed: .part .filepart");
        // QVariantMap sorts its keys, which would put the basenames first. The expected order,
        // characters, basenames, filenames, extensions, therefore has to come from the dialog.
        QTest::newRow("all four")
                << QVariantMap{{QStringLiteral("forbidden_filename_characters"), QStringList{"\\"}},
                               {QStringLiteral("forbidden_filename_basenames"), QStringList{"con", "aux"}},
                               {QStringLiteral("forbidden_filenames"), QStringList{".htaccess"}},
                               {QStringLiteral("forbidden_filename_extensions"), QStringList{".part"}}}
                << QStringLiteral("The following characters are not allowed: \\\nThe following "
                                  "basenames are not allowed: con aux\nThe following filenames are "
                                  "not allowed: .htaccess\nThe following file extensions are not "
                                  "allowed: .part");
    }

    // A name the server refused is explained with the server's own lists.
    void serverExplanation()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QString, explanation);
        QVERIFY(setUp());
        // Set before the dialog is created, so that the lists are there when it puts its
        // explanation together.
        _f->account.state->account()->setCapabilities({{QStringLiteral("files"), files}});
        _f->writeFile(QStringLiteral("a?b.txt"), "mine", {});
        auto dialog = open(QStringLiteral("a?b.txt"), InvalidFilenameDialog::LocalOnly,
                           InvalidFilenameDialog::InvalidOnServer);
        QVERIFY(dialog);
        QCOMPARE(label(*dialog, "descriptionLabel")->text(),
                 QStringLiteral("The file \"a?b.txt\" could not be synced because the name contains characters which "
                                "are not allowed on the server."));
        QCOMPARE(label(*dialog, "explanationLabel")->text(), explanation);
    }

    // From an activity row: its own dialog, opened on the row's file, which renames the file or
    // reports the name the user keeps; a second row's dialog replaces the first.
    void fromActivityRow()
    {
        QVERIFY(setUp());
        const QString spaced = _f->writeFile(QStringLiteral(" notes.txt"), "mine", {});
        const QString other = _f->writeFile(QStringLiteral("a:b.txt"), "other", {});
        using Request = ActivityListModel::FileProblemDialogRequest;
        QStringList resolved;
        const auto record = [&resolved](const QString &path) { resolved.append(path); };
        // Looks only at visible dialogs, because one that was replaced may still exist until its
        // deletion is carried out.
        const auto shownDialogs = [] {
            QList<InvalidFilenameDialog *> found;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto dialog = qobject_cast<InvalidFilenameDialog *>(widget); dialog && dialog->isVisible())
                    found.append(dialog);
            }
            return found;
        };

        openFileProblemDialog({Request::InvalidName, QStringLiteral("f"), {other}, record});
        QCOMPARE(shownDialogs().size(), 1);
        // A guarded pointer, since these dialogs delete themselves and a plain one could be left
        // dangling.
        QPointer<InvalidFilenameDialog> first = shownDialogs().constFirst();
        openFileProblemDialog({Request::InvalidNameOnServer, QStringLiteral("f"), {spaced}, record});
        QCOMPARE(shownDialogs().size(), 1);
        QPointer<InvalidFilenameDialog> dialog = shownDialogs().constFirst();
        QVERIFY(dialog != first);
        // The test does not own this dialog, so closing it has to free it.
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // This dialog does not come from open(), so the enabled field is taken as the sign that
        // its permission check has ended.
        QTRY_VERIFY_WITH_TIMEOUT(nameField(*dialog)->isEnabled(), waitMs);
        // The name is judged without any typing: the blank at the start of " notes.txt" is
        // reported as soon as renaming is possible.
        QCOMPARE(label(*dialog, "errorLabel")->text(), QStringLiteral("Filename contains leading spaces."));

        button(*dialog, QDialogButtonBox::No)->click();
        // Keeping the name reports the file's own path, within the click itself; the file stays
        // where it is.
        QCOMPARE(resolved, QStringList{spaced});
        QTRY_VERIFY(!dialog);
        QVERIFY(QFileInfo::exists(spaced));

        openFileProblemDialog({Request::InvalidNameOnServer, QStringLiteral("f"), {spaced}, record});
        dialog = shownDialogs().constFirst();
        QTRY_VERIFY_WITH_TIMEOUT(nameField(*dialog)->isEnabled(), waitMs);
        typeName(*dialog, QStringLiteral("notes.txt"));
        button(*dialog, QDialogButtonBox::Ok)->click();
        // A rename has to wait for the server's check of the new name, so the report comes later,
        // unlike the one for the kept name.
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 2, waitMs);
        // An empty path tells a finished rename apart from a name the user kept.
        QCOMPARE(resolved.last(), QString());
        QCOMPARE(contentOf(_f->local(QStringLiteral("notes.txt"))), QByteArray("mine"));
        QTRY_VERIFY(!dialog);

        // A request for a folder that is gone opens nothing.
        LogCapture log;
        openFileProblemDialog({Request::InvalidName, QStringLiteral("gone"), {other}, record});
        QVERIFY(shownDialogs().isEmpty());
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("No folder with an account for")), 1);
    }

    // The dialog works on its folder: when the folder goes, so does the dialog.
    void closesWithItsFolder()
    {
        QVERIFY(setUp());
        const QString file = _f->writeFile(QStringLiteral("a:b.txt"), "mine", {});
        using Request = ActivityListModel::FileProblemDialogRequest;
        openFileProblemDialog({Request::InvalidName, QStringLiteral("f"), {file}, {}});
        QPointer<InvalidFilenameDialog> dialog;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto found = qobject_cast<InvalidFilenameDialog *>(widget); found && found->isVisible())
                dialog = found;
        }
        QVERIFY(dialog);
        // Takes the folder away while the dialog is open. The guarded pointer turning null shows
        // that the dialog was destroyed, not merely hidden.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestInvalidFilenameDialog)
#include "testinvalidfilenamedialog.moc"
