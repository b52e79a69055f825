#include "account.h"
#include "conflictdialog.h"
#include "conflictrecord.h"
#include "folder.h"
#include "guiutility.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "quenmarkgui.h"
#include "scratchdir.h"
#include "socketapi.h"
#include "socketapitestutil.h"
#include "syncjournaldb.h"
#include "systray.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace HKV;
using ParvellTest::LogCapture;
using ParvellTest::SocketApiClient;
using ParvellTest::SocketApiFixture;

namespace {

// Has the form of a conflict copy of a.txt. The name alone is not enough for the dialog to open;
// the journal must hold a record too.
const QString conflictName = QStringLiteral("a (conflicted copy 2024-01-02 030405).txt");

// Puts a window of the test at the resource URLs of windows other parts of the program make.
class Redirect : public QQmlAbstractUrlInterceptor
{
public:
    // URLs without an entry pass through unchanged, so the engine's other documents load as usual.
    QUrl intercept(const QUrl &url, DataType) override { return targets.value(url, url); }
    QHash<QUrl, QUrl> targets;
};

// Hidden dialogs are skipped, since a closed one may still exist from an earlier row. Returns null
// when none is open.
QFileDialog *openFileDialog()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (auto *widget : widgets) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestFileManagerRequests : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> fixture;
    std::unique_ptr<SocketApiClient> client;
    std::unique_ptr<quenmarkGui> gui;
    Folder *folder = nullptr;
    // The engine does not own its interceptors, so this object must outlive its registration
    // between init() and cleanup().
    Redirect redirect;
    // Holds the replacement QML files for as long as the test object lives, since each test may
    // load them again.
    ParvellTest::ScratchDir documents;
    QStringList boxes;

    QString path(const QString &relative) const { return folder->cleanPath() + QLatin1Char('/') + relative; }

    void command(const QString &name, const QString &argument)
    {
        // One command is the name, a colon and the argument, in UTF-8.
        client->send((name + QLatin1Char(':') + argument).toUtf8());
        // Callers look for windows and boxes right after this, so it must not return before the
        // command has been handled.
        client->linesBeforeFence();
    }

    void addConflictRecord(const QString &relative)
    {
        // The path is relative to the folder; the base id only fills the record, and no test reads
        // it.
        ConflictRecord record;
        record.path = relative.toUtf8();
        record.baseFileId = "base-id";
        folder->journalDb()->setConflictRecord(record);
    }

private Q_SLOTS:
    void initTestCase()
    {
        SocketApiFixture::prepareRuntimeDir();
        // Declares the properties the program may set on its windows, as QML cannot set undeclared
        // ones. "probe" marks a window as the test's and tells which document it stands for.
        const QByteArray window = "import QtQuick.Window\nWindow { property string probe: \"%1\"; property var "
                                  "accountState; property var account; property string localPath; property var "
                                  "fileId; property var fileName; property var remoteItemPath; property var "
                                  "shortLocalPath }\n";
        for (const char *resource :
             {"qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml",
              "qrc:/qml/src/gui/integration/FileActionsWindow.qml", "qrc:/qml/src/gui/GovernanceLabelsDialog.qml"}) {
            // The last part of the resource path, such as "FileActionsWindow.qml", serves as the
            // file's name and as the probe value the tests look for.
            const QString name = QUrl(QString::fromLatin1(resource)).fileName();
            QByteArray document = window;
            document.replace("%1", name.toUtf8());
            redirect.targets.insert(QUrl(QString::fromLatin1(resource)),
                                    QUrl::fromLocalFile(documents.writeFile(name, document)));
        }
    }

    void init()
    {
        fixture = std::make_unique<SocketApiFixture>();
        folder = fixture->addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        client = fixture->connectClient();
        QVERIFY(client->isConnected());
        gui = std::make_unique<quenmarkGui>(nullptr);
        // Without this link the socket would take the commands but no window would open.
        gui->followFileManagerRequests(fixture->socketApi());
        Systray::instance()->trayEngine()->addUrlInterceptor(&redirect);
        boxes.clear();
        // Stands in for a modal box, which would block the test until somebody clicked it.
        Utility::setMessageBoxAnswerer(
                [this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
                    boxes.append(text);
                    return QMessageBox::Ok;
                });
    }

    void cleanup()
    {
        // The callback captures this test object, so it must not stay installed.
        Utility::setMessageBoxAnswerer({});
        Systray::instance()->trayEngine()->removeUrlInterceptor(&redirect);
        const auto windows = QGuiApplication::topLevelWindows();
        for (auto *window : windows) {
            // property() is invalid for a name the window does not declare, so the program's own
            // windows are left alone.
            if (window->property("probe").isValid())
                delete window;
        }
        // Taken down in reverse order of creation: the GUI follows the fixture's socket API and
        // must go before it.
        gui.reset();
        client.reset();
        fixture.reset();
    }

    // The file manager's requests for a window of a file open that window for the file.
    void windowRequests_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("window");
        QTest::newRow("activity") << "ACTIVITY"
                                  << "FileDetailsWindow.qml";
        QTest::newRow("file actions") << "FILE_ACTIONS"
                                      << "FileActionsWindow.qml";
        QTest::newRow("governance labels") << "FILES_GOVERNANCE_LABELS"
                                           << "GovernanceLabelsDialog.qml";
    }
    void windowRequests()
    {
        QFETCH(QString, command);
        QFETCH(QString, window);
        // An empty map is enough: the governance row needs the key to be present, not any value in
        // it.
        fixture->account()->setCapabilities({{QStringLiteral("governance"), QVariantMap()}});
        fixture->putRecord(folder, QStringLiteral("a.txt"));
        const QString file = fixture->writeFile(folder, QStringLiteral("a.txt"));
        // The fetched column hides the method of the same name, hence this->.
        this->command(command, file);
        // The governance dialog gets the full path in fileName, the other two windows in
        // localPath.
        const bool byName = window == QLatin1String("GovernanceLabelsDialog.qml");
        QQuickWindow *opened = nullptr;
        const auto windows = QGuiApplication::topLevelWindows();
        for (auto *candidate : windows) {
            if (candidate->property("probe").toString() == window
                && (byName ? candidate->property("fileName").toString() : candidate->property("localPath").toString())
                        == file)
                opened = qobject_cast<QQuickWindow *>(candidate);
        }
        QVERIFY2(opened, qPrintable(window));
    }

    // The conflict dialog opens only for two items of the folder named, the one a conflict copy
    // the journal knows; whatever else reaches the socket or the slot opens nothing.
    void resolveConflict_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("conflicted"); // empty: as the socket names it
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("known conflict") << true << QString() << QString() << "f" << true;
        QTest::newRow("conflict name without record") << false << QString() << QString() << "f" << false;
        // This copy has a journal record as well, so only its place outside the folder can be the
        // ground for refusing it.
        QTest::newRow("conflict outside the folder") << true << "../outside/" + conflictName << "d/a.txt"
                                                     << "f" << false;
        // From the folder, "d/.." leads back to it and the next ".." to its parent, so this names
        // outside/a.txt beside the folder. path() does not clean it, and the dots reach the slot.
        QTest::newRow("base outside the folder") << true << "d/" + conflictName << "d/../../outside/a.txt"
                                                 << "f" << false;
        // Resolves to the folder's own directory, which is no item in it.
        QTest::newRow("base is the folder") << true << "d/" + conflictName << "."
                                            << "f" << false;
        // Both paths are good here; only the alias matches no folder.
        QTest::newRow("another folder's alias") << true << "d/" + conflictName << "d/a.txt"
                                                << "nosuchfolder" << false;
    }
    void resolveConflict()
    {
        QFETCH(bool, recorded);
        QFETCH(QString, conflicted);
        QFETCH(QString, base);
        QFETCH(QString, alias);
        QFETCH(bool, accepted);
        fixture->writeFile(folder, QStringLiteral("d/a.txt"));
        const QString conflictFile = fixture->writeFile(folder, QStringLiteral("d/") + conflictName);
        // The outside files really exist, so a refusal cannot come from a missing file.
        fixture->dir.writeFile(QStringLiteral("outside/") + conflictName);
        fixture->dir.writeFile(QStringLiteral("outside/a.txt"));
        if (recorded) {
            addConflictRecord(QStringLiteral("d/") + conflictName);
            addConflictRecord(QStringLiteral("../outside/") + conflictName);
        }

        LogCapture log;
        // Over the socket only the conflict copy is named, and the program finds the base and the
        // folder itself. The other rows give the slot all of them.
        if (conflicted.isEmpty())
            command(QStringLiteral("RESOLVE_CONFLICT"), conflictFile);
        else
            gui->slotResolveConflict(path(conflicted), path(base), QStringLiteral("a.txt"), alias);
        // A refusal must leave exactly one warning, so that a request dropped silently fails the
        // test too.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Refusing to resolve a conflict")), accepted ? 0 : 1);
        QList<ConflictDialog *> dialogs;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto dialog = qobject_cast<ConflictDialog *>(widget); dialog && dialog->isVisible())
                dialogs.append(dialog);
        }
        QCOMPARE(dialogs.size(), accepted ? 1 : 0);
        if (accepted) {
            // Canonical paths are compared because the test directory may be reached through a
            // symbolic link.
            QCOMPARE(QFileInfo(dialogs.first()->localVersionFilename()).canonicalFilePath(),
                     QFileInfo(conflictFile).canonicalFilePath());
            QCOMPARE(QFileInfo(dialogs.first()->remoteVersionFilename()).fileName(), QStringLiteral("a.txt"));
            QCOMPARE(dialogs.first()->baseFilename(), QStringLiteral("a.txt"));
            // Closed so that the next row does not count it as its own.
            dialogs.first()->close();
        }
    }

    // The move request asks where to, in the item's directory with the proposed name picked, and
    // moves the item there when that is a free place of the same folder; otherwise the item stays
    // and the user is told why.
    void moveItem_data()
    {
        QTest::addColumn<QString>("target"); // below the folder
        QTest::addColumn<bool>("moved");

        QTest::newRow("inside the folder") << "d/e/renamed.txt" << true;
        QTest::newRow("to the folder root") << "renamed.txt" << true;
        QTest::newRow("over an existing file") << "d/other.txt" << false;
        QTest::newRow("outside the folder") << "../outside.txt" << false;
        QTest::newRow("into a missing directory") << "missing/renamed.txt" << false;
    }
    void moveItem()
    {
        QFETCH(QString, target);
        QFETCH(bool, moved);
        const QString item = fixture->writeFile(folder, QStringLiteral("d/new.txt"), "content");
        fixture->writeFile(folder, QStringLiteral("d/other.txt"), "other");
        fixture->mkdir(folder, QStringLiteral("d/e"));
        // Only the directory gets a record; new.txt stays unknown to the journal. With d recorded
        // this way, the dialog is expected at the folder's root, proposing new.txt there and not
        // in d.
        fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory, QStringLiteral("K"));

        command(QStringLiteral("MOVE_ITEM"), item);
        QFileDialog *dialog = openFileDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Compared as a whole, so an added option such as DontConfirmOverwrite would fail the
        // test.
        QCOMPARE(dialog->options(), QFileDialog::HideNameFilterDetails);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder->cleanPath()).canonicalPath());
        QCOMPARE(dialog->selectedFiles(), QStringList(QDir::cleanPath(path(QStringLiteral("new.txt")))));

        // Emitting the signal skips the dialog's own checks, so a taken or missing place reaches
        // the program's code, which has to refuse it.
        Q_EMIT dialog->urlSelected(QUrl::fromLocalFile(path(target)));
        dialog->close();
        // Both halves are needed: with d/other.txt as target the file exists anyway, and only the
        // item still being in place shows that nothing moved.
        QCOMPARE(QFile::exists(path(target)) && !QFile::exists(item), moved);
        QCOMPARE(boxes.size(), moved ? 0 : 1);
        if (moved) {
            QFile file(path(target));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("content"));
        } else {
            // A refused move must not have touched the file already there, which matters most when
            // it was the target.
            QFile file(path(QStringLiteral("d/other.txt")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("other"));
        }
    }

    // Long names in the refusal show shortened in their middle, so that the box cuts neither
    // off at its edge.
    void moveRefusedLongNames()
    {
        // 9 letters repeated 20 times give 180. With "other " and ".txt" the name has 190
        // characters, within the 255 that common file systems allow.
        const QString longPart = QStringLiteral("Quarterly").repeated(20);
        const QString item = fixture->writeFile(folder, QStringLiteral("d/new %1.txt").arg(longPart), "content");
        const QString taken = fixture->writeFile(folder, QStringLiteral("d/other %1.txt").arg(longPart), "other");
        fixture->putRecord(folder, QStringLiteral("d"), VAzerEnums::ItemTypeDirectory, QStringLiteral("K"));
        command(QStringLiteral("MOVE_ITEM"), item);
        QFileDialog *dialog = openFileDialog();
        QVERIFY(dialog);
        Q_EMIT dialog->urlSelected(QUrl::fromLocalFile(taken));
        dialog->close();
        QCOMPARE(boxes.size(), 1);
        const QString text = boxes.first();
        // The full run of 180 letters is gone, and there is one ellipsis for each of the two
        // names.
        QVERIFY2(!text.contains(longPart) && text.count(QChar(0x2026)) == 2, qPrintable(text));
        // The end of a name survives the cut, so its extension stays readable: "Quarterly.txt"
        // leaves at least "rly.txt".
        QVERIFY2(text.contains(QLatin1String("rly.txt could not be moved to ")), qPrintable(text));
        QVERIFY2(text.endsWith(QLatin1String("rly.txt: There already is an item at the new location.")),
                 qPrintable(text));
        // An empty result means that the box shows the whole text.
        const QString cut = ParvellTest::cutInMessageBox(text, Qt::PlainText);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }
};

// Needs a full QApplication, because the file and conflict dialogs are widgets.
QTEST_MAIN(TestFileManagerRequests)
#include "testfilemanagerrequests.moc"
