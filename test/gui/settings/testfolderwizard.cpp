/*
 * Drives the folder wizard through its widgets against a test server and checks what its pages
 * show, which requests they send and what the finished wizard hands over. Before each test a new
 * fixture is filled with the same small folder tree; the test then builds the wizard on the
 * fixture's account, either stopping at the local page or going on to the remote page. The folder
 * chooser is replaced by one that takes its answers from a list, so a test fills that list before
 * the wizard asks. Listings arrive through the event loop, so tests wait for tree items to appear
 * before they use them.
 */
#include "configfile.h"
#include "folderfixture.h"
#include "folderwizard.h"
#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "guiutility.h"
#include "managedsettings.h"
#include "plugin.h"
#include "selectivesyncwidget.h"
#include "settingstestutil.h"
#include "theme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

using namespace HKV;
using ParvellTest::FolderFixture;

namespace {

// Milliseconds. The waits return as soon as their condition holds, so the full time is spent only
// when something fails to happen.
constexpr int listingBound = 10000;

// The tests count on this shape: four folders at the top, and one subfolder, Old, in Docs beside
// the file c.txt. Adding a folder at either place changes the child counts of 4 and 1 that the
// selective sync tests wait for.
void fillTree(TestServer::RemoteTree &files)
{
    files.insertFile(QStringLiteral("Photos/2024/a.jpg"), QByteArray(30, 'p'));
    files.insertDirectory(QStringLiteral("Photos/2023"));
    files.insertFile(QStringLiteral("Docs/Old/b.txt"), QByteArray(5, 'd'));
    files.insertFile(QStringLiteral("Docs/c.txt"), QByteArray(7, 'c'));
    files.insertDirectory(QStringLiteral("Enc/inner"));
    // Has to follow the insertion above, which brings Enc into the tree. The flag is set on Enc
    // itself, not on inner.
    files.find(QStringLiteral("Enc"))->encrypted = true;
    // Starts with the same letters as Enc but is not encrypted, so comparing paths by a bare
    // prefix would wrongly hide its inside too.
    files.insertDirectory(QStringLiteral("Encore/inner"));
}

} // namespace

class TestFolderWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> fixture;
    // Built on the fixture's account, so it has to go first. Declared after the fixture, it is
    // also destroyed before it; cleanup() keeps the same order.
    std::unique_ptr<FolderWizard> wizard;
    QStringList chosen; // answers of the folder chooser, in turn; "" cancels
    // The chooser opens some time after the wizard is shown, so tests wait for this to reach 1
    // before they look at the first page.
    int chooserCalls = 0;
    // The library paths from before the tests replaced them, put back in cleanupTestCase().
    QStringList pluginPaths;
    // Stays empty: as the sole library path it makes the program find no plug-in at all.
    QTemporaryDir noPlugins;
    // Holds nothing but a link to the suffix plug-in, made in initTestCase().
    QTemporaryDir suffixPlugin;

    // Searches the whole wizard by object name. Names used on several pages, such as warnLabel on
    // pages 0 and 1, have to be looked up from their page instead.
    template<typename T>
    T *child(const QString &name) const
    {
        return wizard->findChild<T *>(name);
    }
    // Looks below page 1 alone, because the selective sync page has a folder tree of its own.
    QTreeWidget *remoteTree() const
    {
        return wizard->page(1)->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
    }
    // Walks down from the top item by the text of column 0: "Photos/2024" goes from the root to
    // Photos, then to 2024. An empty path gives the root itself. The result is null while the root
    // or any folder on the way is not loaded, so null does not mean the server lacks the folder.
    QTreeWidgetItem *remoteItem(const QString &path) const
    {
        QTreeWidgetItem *item = remoteTree()->topLevelItem(0);
        // Skipping empty parts makes the empty path run the loop zero times, and lets slashes at
        // the ends be ignored.
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QTreeWidgetItem *next = nullptr;
            // The check of item covers a missing root as well as a name not found one level up;
            // from then on the result stays null.
            for (int i = 0; item && i < item->childCount(); ++i) {
                if (item->child(i)->text(0) == name)
                    next = item->child(i);
            }
            item = next;
        }
        return item;
    }
    // Looks the item up anew on each try while events are handled. It does not ask for a listing
    // itself: the caller expands the parent first, or the wait runs out and gives false.
    bool waitRemoteItem(const QString &path) const
    {
        return QTest::qWaitFor([&] { return remoteItem(path) != nullptr; }, listingBound);
    }
    // Virtual files of the suffix mode, or none at all: only the plug-ins in the folder count.
    void offerVirtualFiles(bool offer)
    {
        // Replaces the whole list instead of adding to it, so plug-ins lying next to the test
        // program do not count.
        QCoreApplication::setLibraryPaths({offer ? suffixPlugin.path() : noPlugins.path()});
    }
    void start()
    {
        wizard = std::make_unique<FolderWizard>(fixture->account());
        wizard->show();
    }
    // Through the local page with a fresh folder, to the remote page listed.
    bool toRemotePage()
    {
        // Set before the wizard starts, since an empty list would make the chooser answer as if
        // cancelled.
        chosen = {fixture->dir.mkpath(QStringLiteral("local"))};
        start();
        // The page has to have its folder before next() leaves it.
        if (!QTest::qWaitFor([this] { return chooserCalls == 1; }, listingBound))
            return false;
        wizard->next();
        // The root item is the sign that the first listing has arrived; tests read its children
        // straight after this returns true.
        return wizard->currentId() == 1 && QTest::qWaitFor([this] { return remoteItem({}) != nullptr; }, listingBound);
    }
    // Counts from the start of the test, as each test has a new server. To check that a single
    // step sends nothing, compare with a count taken before it.
    int requests(const QByteArray &verb) const { return fixture->server->log.count(verb); }
    QString warnText() const
    {
        auto *label = wizard->page(1)->findChild<QLabel *>(QStringLiteral("warnLabel"));
        // A hidden label gives an empty string even if it still holds an old text, so empty means
        // that the user sees no warning.
        return label->isVisibleTo(wizard.get()) ? label->text() : QString();
    }
    QString infoText() const
    {
        auto *label = wizard->page(1)->findChild<QLabel *>(QStringLiteral("infoLabel"));
        return label->isVisibleTo(wizard.get()) ? label->text() : QString();
    }
    bool warnFrameShown() const
    {
        return wizard->page(1)->findChild<QFrame *>(QStringLiteral("warnFrame"))->isVisibleTo(wizard.get());
    }

    // Empty when the window, laid out as it is shown, fits its screen and can be made as narrow.
    static QString fitsScreen(QWidget *window)
    {
        // Layout changes wait in the event queue. Delivering them first makes the sizes below
        // those of the present texts, not of the ones before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The larger of the two counts, so a small fixed minimum cannot hide a layout that needs
        // more room. With a minimum of 600, a hint of 1400 and a screen of 1280, the window fails
        // even if it is 900 wide at the moment.
        const int minimum = std::max(window->minimumWidth(), window->minimumSizeHint().width());
        const int available = window->screen()->availableGeometry().width();
        if (minimum <= available && window->width() <= available)
            return {};
        return QStringLiteral("%1 wide, at least %2, on a screen of %3")
                .arg(window->width())
                .arg(minimum)
                .arg(available);
    }

    // Empty when each word of the label's wrapped text shows whole: a word wider than the label
    // has no space to wrap at and is cut off.
    static QString wordsShownWhole(const QLabel *label)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTextDocument text;
        // Going through a document drops tags and resolves entities, so "sub&lt;a" is measured as
        // the "sub<a" that the user sees.
        text.setHtml(label->text());
        // The margin takes space on both sides: a contents width of 300 with a margin of 4 leaves
        // 292.
        const int room = label->contentsRect().width() - 2 * label->margin();
        // White space alone separates words here, so a path without spaces is measured as one
        // piece despite its slashes and hyphens.
        const auto words = text.toPlainText().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (label->fontMetrics().horizontalAdvance(word) > room)
                return QStringLiteral("\"%1\" is %2 wide in a label of %3")
                        .arg(word)
                        .arg(label->fontMetrics().horizontalAdvance(word))
                        .arg(room);
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before any settings are touched, so that the tests write to the test locations of
        // QStandardPaths and not to the user's own configuration.
        QStandardPaths::setTestModeEnabled(true);
        // Read before init() calls offerVirtualFiles(), which overwrites the paths.
        pluginPaths = QCoreApplication::libraryPaths();
        const QString plugin = QCoreApplication::applicationDirPath() + QStringLiteral("/libParvellsync_vfs_suffix.so");
        // Stops here, naming the file, when the plug-in is not built; otherwise the virtual file
        // tests would fail later with a less clear message.
        QVERIFY2(QFile::exists(plugin), qPrintable(plugin));
        QVERIFY(QFile::link(plugin, suffixPlugin.filePath(QStringLiteral("libParvellsync_vfs_suffix.so"))));
        // Takes the place of the native dialog, which would block the run. It answers at once, so
        // the page has its new folder when a click on the choose button returns. A list that has
        // run out answers like a cancelled dialog.
        Utility::setDirectoryChooser([this](QWidget *, const QString &, const QString &) {
            ++chooserCalls;
            return chosen.isEmpty() ? QString() : chosen.takeFirst();
        });
    }
    void cleanupTestCase()
    {
        // The chooser holds a pointer to this object, so it is removed before the object goes
        // away.
        Utility::setDirectoryChooser({});
        QCoreApplication::setLibraryPaths(pluginPaths);
    }
    void init()
    {
        fixture = std::make_unique<FolderFixture>();
        fillTree(fixture->files());
        chosen.clear();
        chooserCalls = 0;
        // No virtual files unless a test asks for them, and such a test has to do so before the
        // wizard reaches its last page.
        offerVirtualFiles(false);
    }
    void cleanup()
    {
        // Cleared here and not at the end of the tests that set it, because a failed check returns
        // from the test early while cleanup() still runs.
        ConfigFile().clearConfig(QStringLiteral("showExperimentalOptions"));
        wizard.reset();
        fixture.reset();
    }

    // --- local folder ---

    void cancellingTheFirstChooserRejectsTheWizard()
    {
        start();
        // Sees only what is emitted from here on. That is enough because the chooser, which finds
        // an empty list and so cancels, opens from the event loop during the wait below and not
        // within start().
        QSignalSpy rejected(wizard.get(), &QDialog::rejected);
        QVERIFY(QTest::qWaitFor([&] { return rejected.count() == 1; }, listingBound));
        QCOMPARE(chooserCalls, 1);
    }

    void localFolderIsChecked()
    {
        Folder *existing = fixture->addFolder(QStringLiteral("synced"));
        QVERIFY(existing);
        // Lies inside a folder that is already synced, which is the reason for the refusal. The
        // characters in its name would be taken for markup if the warning did not escape them.
        const QString inside = fixture->dir.mkpath(QStringLiteral("synced/sub<&>"));
        chosen = {inside};
        start();
        QVERIFY(QTest::qWaitFor([this] { return chooserCalls == 1; }, listingBound));
        QWizardPage *page = wizard->page(0);
        auto *warn = page->findChild<QLabel *>(QStringLiteral("warnLabel"));
        QVERIFY(!page->isComplete());
        QVERIFY(warn->isVisible());
        // One message: escaped text, no list.
        QVERIFY(warn->text().startsWith(QStringLiteral("Please choose a different location.")));
        QVERIFY(warn->text().contains(QStringLiteral("sub&lt;&amp;&gt;")));
        QVERIFY(!warn->text().contains(QStringLiteral("<li>")));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());

        // Read-only: only the chooser changes the folder.
        QVERIFY(child<QLineEdit>(QStringLiteral("localFolderLineEdit"))->isReadOnly());
        // A folder next to the synced one, not inside it, so the same page has to accept it and
        // take its warning back.
        chosen = {fixture->dir.mkpath(QStringLiteral("fresh"))};
        child<QPushButton>(QStringLiteral("localFolderChooseBtn"))->click();
        QVERIFY(page->isComplete());
        QVERIFY(!warn->isVisible());
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        // The field holds the path with the platform's separators, so whoever uses it as a Qt path
        // has to convert it back.
        QCOMPARE(wizard->field(QStringLiteral("sourceFolder")).toString(),
                 QDir::toNativeSeparators(fixture->dir.filePath(QStringLiteral("fresh"))));
        QVERIFY(wizard->securityScopedBookmarkData().isEmpty());
    }

    // Entering the first page anew opens the chooser only until a folder was chosen once.
    void chosenFolderIsNotAskedAgain()
    {
        chosen = {fixture->dir.mkpath(QStringLiteral("local"))};
        start();
        QVERIFY(QTest::qWaitFor([this] { return chooserCalls == 1; }, listingBound));
        wizard->restart();
        // When nothing is meant to happen there is nothing to wait for. Two rounds of events give
        // a queued opening of the chooser the chance to run before the calls are counted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(chooserCalls, 1);
        QVERIFY(wizard->isVisible());
        QVERIFY(wizard->page(0)->isComplete());
    }

    // --- remote folder ---

    void remoteTreeListsAndChooses()
    {
        QVERIFY(toRemotePage());
        QTreeWidgetItem *root = remoteItem({});
        QCOMPARE(root->text(0), Theme::instance()->appNameGUI());
        QVERIFY(root->isExpanded());
        QStringList names;
        for (int i = 0; i < root->childCount(); ++i)
            names.append(root->child(i)->text(0));
        // Sorted by name: fillTree() inserts Photos first, yet it comes last here.
        QCOMPARE(names, (QStringList{"Docs", "Enc", "Encore", "Photos"}));

        remoteTree()->setCurrentItem(root);
        QVERIFY(wizard->page(1)->isComplete());
        // The root gives "/" alone; other folders get a leading slash and no slash at the end.
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/"));

        // The inside of a folder is listed when it is expanded, so 2024 has no item before this.
        remoteItem(QStringLiteral("Photos"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Photos/2024")));
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Photos/2024")));
        QVERIFY(wizard->page(1)->isComplete());
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/Photos/2024"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("folderEntry"))->text(), QStringLiteral("/Photos/2024"));
    }

    void typedPathIsSelected()
    {
        QVERIFY(toRemotePage());
        auto *entry = child<QLineEdit>(QStringLiteral("folderEntry"));
        // Taken after the page's own listing, so an equal count further down proves that typing a
        // known path sent no request.
        const int listed = requests("PROPFIND");
        // Known already: selected without a listing.
        entry->setFocus();
        // Typed key by key as a user would, since setText() does not emit textEdited(). The slash
        // at the end does not keep Docs from being found, and it is selected without any wait.
        QTest::keyClicks(entry, QStringLiteral("/Docs/"));
        QCOMPARE(remoteTree()->currentItem(), remoteItem(QStringLiteral("Docs")));
        QCOMPARE(requests("PROPFIND"), listed);

        // Not loaded yet: listed after the typing stops, then selected.
        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("/Docs/Old"));
        // Typing passed through "/Docs", which is known, so this also shows that a selection made
        // on the way is dropped once the text names something not loaded.
        QVERIFY(!remoteTree()->currentItem());
        QVERIFY(QTest::qWaitFor(
                [&] {
                    return remoteItem(QStringLiteral("Docs/Old"))
                            && remoteTree()->currentItem() == remoteItem(QStringLiteral("Docs/Old"));
                },
                listingBound));
        QCOMPARE(fixture->server->log.count("PROPFIND", QStringLiteral("/Docs/Old")), 1);

        // Not on the server: nothing selected, and the answer clears what was said before.
        QVERIFY(QMetaObject::invokeMethod(wizard->page(1), "showWarn", Q_ARG(QString, "earlier")));
        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("/Nowhere"));
        QVERIFY(QTest::qWaitFor([&] { return !warnFrameShown(); }, listingBound));
        QCOMPARE(fixture->server->log.count("PROPFIND", QStringLiteral("/Nowhere")), 1);
        QVERIFY(!remoteTree()->currentItem());
    }

    void encryptedFolderKeepsItsInsideHidden()
    {
        QVERIFY(toRemotePage());
        QTreeWidgetItem *enc = remoteItem(QStringLiteral("Enc"));
        QVERIFY(enc);
        remoteTree()->setCurrentItem(enc);
        // No folder can be added below an encrypted one.
        QVERIFY(!child<QPushButton>(QStringLiteral("addFolderButton"))->isEnabled());
        enc->setExpanded(true);
        // Answers come in the order asked: once the sibling's inside is there, so was Enc's.
        remoteItem(QStringLiteral("Encore"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Encore/inner")));
        QCOMPARE(enc->childCount(), 0);
        // The same button works for the sibling, so it is the encryption that disables it and not
        // the start of the name.
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Encore")));
        QVERIFY(child<QPushButton>(QStringLiteral("addFolderButton"))->isEnabled());
    }

    void createsARemoteFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created"); // the folder made on the server; empty: refused
        QTest::newRow("plain") << "New"
                               << "New";
        // The name is one path segment of the request, whatever its characters.
        QTest::newRow("hash") << "a#b"
                              << "a#b";
        // Left as they are in a URL, "?" would begin the query and "#" the fragment, and either
        // request would reach just "a".
        QTest::newRow("question mark") << "a?b"
                                       << "a?b";
        // Must stay as typed: decoded once too often it would come out as "50%".
        QTest::newRow("percent") << "50%25"
                                 << "50%25";
        // This and the next three rows would lead to another folder or to more than one level, so
        // they are refused before any request.
        QTest::newRow("parent") << "../x"
                                << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("nested") << "a/b"
                                << "";
    }
    void createsARemoteFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, created);
        QVERIFY(toRemotePage());
        // With the root selected the new folder's path equals its name, so created serves for both
        // in the checks below.
        remoteTree()->setCurrentItem(remoteItem({}));
        const QStringList before = fixture->files().allPaths();
        // Calls the slot by name, past the dialog that would ask for the name.
        QVERIFY(QMetaObject::invokeMethod(wizard->page(1), "slotCreateRemoteFolder", Q_ARG(QString, name)));
        if (created.isEmpty()) {
            // Checked without waiting: the refusal and its warning are in place when the slot
            // returns.
            QCOMPARE(requests("MKCOL"), 0);
            QVERIFY(warnText().contains(QStringLiteral("cannot be a folder name")));
            QCOMPARE(fixture->files().allPaths(), before);
            return;
        }
        QVERIFY(QTest::qWaitFor(
                [&] { return remoteItem(created) && remoteTree()->currentItem() == remoteItem(created); },
                listingBound));
        QCOMPARE(requests("MKCOL"), 1);
        QVERIFY(fixture->files().isDirectory(created));
        // Exactly one path more, so no character of the name split it into several folders.
        QCOMPARE(fixture->files().allPaths().size(), before.size() + 1);
        QCOMPARE(warnText(),
                 QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(wizard->property("targetPath").toString(), QLatin1Char('/') + created);
    }

    // The server's folder names and error messages show as the characters they are.
    void serverTextsShownAsTheyAre()
    {
        // No "/" in it: that would make folders.
        const QString name = QStringLiteral("<b>Ann &amp; <img src=\"x.png\">");
        fixture->files().insertDirectory(QStringLiteral("Docs/") + name);
        QVERIFY(toRemotePage());
        remoteItem(QStringLiteral("Docs"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Docs/") + name));
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs/") + name));
        QTest::mouseClick(child<QPushButton>(QStringLiteral("addFolderButton")), Qt::LeftButton);
        auto *ask = wizard->page(1)->findChild<QInputDialog *>();
        QVERIFY(ask && ask->isVisible());
        auto *label = ask->findChild<QLabel *>();
        QCOMPARE(label->text(),
                 QStringLiteral("Enter the name of the new folder to be created below \"Docs/%1\":").arg(name));
        // The text alone does not settle it: in its default format a label guesses whether a text
        // is markup, and would render this name as such.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        ask->reject();

        const QString message = QStringLiteral("<b>Ann</b> locked &amp; <img src=\"x.png\">");
        // Added only now, as the listings above have to succeed. The message is escaped once for
        // its way through XML, where its "&amp;" travels as "&amp;amp;", and has to come out as it
        // was.
        fixture->server->faults.addStatus("PROPFIND", {}, 403,
                                          "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                          "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                          "<s:message>"
                                                  + message.toHtmlEscaped().toUtf8() + "</s:message></d:error>");
        // Not listed so far, so expanding it sends the request that fails.
        remoteItem(QStringLiteral("Photos"))->setExpanded(true);
        QVERIFY(QTest::qWaitFor([&] { return !warnText().isEmpty(); }, listingBound));
        // The warning is markup of our own: what it shows, as the user reads it.
        QTextDocument shown;
        shown.setHtml(warnText());
        QCOMPARE(shown.toPlainText(), QStringLiteral("Failed to list a folder. Error: ") + message);
    }

    void folderToolTipShowsThePath_data() { ParvellTest::addFolderNameRows(); }
    // The tool tip of a server folder shows its path as the characters it is.
    void folderToolTipShowsThePath()
    {
        QFETCH(QString, name);
        fixture->files().insertDirectory(QStringLiteral("Docs/") + name);
        QVERIFY(toRemotePage());
        remoteItem(QStringLiteral("Docs"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Docs/") + name));
        QCOMPARE(ParvellTest::shownToolTip(remoteItem(QStringLiteral("Docs/") + name)->toolTip(0)),
                 QStringLiteral("Docs/") + name);
    }

    void failedCreationSaysSo()
    {
        // Concerns MKCOL alone, so the listings of the page still work.
        fixture->server->faults.addStatus("MKCOL", {}, 403);
        QVERIFY(toRemotePage());
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs")));
        QVERIFY(QMetaObject::invokeMethod(wizard->page(1), "slotCreateRemoteFolder", Q_ARG(QString, "New")));
        QVERIFY(QTest::qWaitFor([&] { return !warnText().isEmpty(); }, listingBound));
        QCOMPARE(warnText(),
                 QStringLiteral("Failed to create the folder on %1. Please check manually.")
                         .arg(Theme::instance()->appNameGUI()));
        // The last two segments suffice to show that the request went below the selected folder,
        // whatever path the server puts in front.
        QCOMPARE(fixture->server->log.find("MKCOL").at(0).path.section(QLatin1Char('/'), -2),
                 QStringLiteral("Docs/New"));
    }

    void overlapWithSyncedFoldersIsAdvised_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("warn");
        QTest::addColumn<QString>("info");
        // The same folder or one around it gives a warning, one inside it an information, any
        // other nothing. The rows hold just the start of each message, because the local path that
        // follows differs from run to run.
        QTest::newRow("the synced folder") << "Photos"
                                           << "Please choose a different location. /Photos/ is already being synced to "
                                           << "";
        QTest::newRow("inside it") << "Photos/2024"
                                   << ""
                                   << "You are already syncing the subfolder /Photos/2024 at ";
        QTest::newRow("around it") << ""
                                   << "Please choose a different location. /Photos/ is already being synced to "
                                   << "";
        QTest::newRow("elsewhere") << "Docs"
                                   << ""
                                   << "";
    }
    void overlapWithSyncedFoldersIsAdvised()
    {
        QFETCH(QString, path);
        QFETCH(QString, warn);
        QFETCH(QString, info);
        Folder *synced = fixture->addFolder(QStringLiteral("photos"), QStringLiteral("/Photos"));
        QVERIFY(synced);
        QVERIFY(toRemotePage());
        // Needed for the row "inside it", whose folder has no item before Photos is listed.
        remoteItem(QStringLiteral("Photos"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Photos/2024")));
        remoteTree()->setCurrentItem(remoteItem(path));
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled()); // advice only
        // A message that should not be there is caught here, as the checks of the beginnings below
        // pass whenever nothing is expected.
        QCOMPARE(warnText().isEmpty(), warn.isEmpty());
        QCOMPARE(infoText().isEmpty(), info.isEmpty());
        QVERIFY(warn.isEmpty() || warnText().startsWith(warn));
        QVERIFY(info.isEmpty() || infoText().startsWith(info));
        if (!warn.isEmpty() || !info.isEmpty())
            QVERIFY(QString(warnText() + infoText()).endsWith(synced->cleanPath() + QLatin1Char('.')));
    }

    // Paths wider than the screen as one line, in the warnings of both pages and in the question
    // for a new folder's name: the wizard and the question still fit the screen.
    void longPathsFitScreen()
    {
        // 44 characters four times make 176: long enough to outgrow a line, yet below the 255
        // bytes that common file systems allow for one name.
        const QString name = QStringLiteral("Quarterly-reports-of-the-finance-department-").repeated(4);
        Folder *synced = fixture->addFolder(name, QStringLiteral("/Photos/") + name);
        QVERIFY(synced);
        fixture->files().insertDirectory(QStringLiteral("Photos/") + name);

        // Inside the synced folder of the same name, so the local page has to warn about a path
        // that holds the long name twice.
        chosen = {fixture->dir.mkpath(name + QLatin1Char('/') + name)};
        start();
        QVERIFY(QTest::qWaitFor([this] { return chooserCalls == 1; }, listingBound));
        auto *localWarning = wizard->page(0)->findChild<QLabel *>(QStringLiteral("warnLabel"));
        QVERIFY(localWarning->isVisible());
        QVERIFY2(fitsScreen(wizard.get()).isEmpty(), qPrintable(fitsScreen(wizard.get())));
        // Checked besides the width, because a window can also fit the screen by cutting its text
        // off.
        QVERIFY2(wordsShownWhole(localWarning).isEmpty(), qPrintable(wordsShownWhole(localWarning)));

        // The folder above is refused, so a good one is needed to go on.
        chosen = {fixture->dir.mkpath(QStringLiteral("local"))};
        child<QPushButton>(QStringLiteral("localFolderChooseBtn"))->click();
        wizard->next();
        QVERIFY(QTest::qWaitFor([this] { return remoteItem({}) != nullptr; }, listingBound));
        remoteItem(QStringLiteral("Photos"))->setExpanded(true);
        QVERIFY(waitRemoteItem(QStringLiteral("Photos/") + name));
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Photos/") + name));
        QVERIFY(warnText().startsWith(QStringLiteral("Please choose a different location.")));
        QVERIFY2(fitsScreen(wizard.get()).isEmpty(), qPrintable(fitsScreen(wizard.get())));
        auto *remoteWarning = wizard->page(1)->findChild<QLabel *>(QStringLiteral("warnLabel"));
        QVERIFY2(wordsShownWhole(remoteWarning).isEmpty(), qPrintable(wordsShownWhole(remoteWarning)));

        QTest::mouseClick(child<QPushButton>(QStringLiteral("addFolderButton")), Qt::LeftButton);
        auto *ask = wizard->page(1)->findChild<QInputDialog *>();
        QVERIFY(ask && ask->isVisible());
        QVERIFY2(fitsScreen(ask).isEmpty(), qPrintable(fitsScreen(ask)));
        ask->reject();
    }

    // --- selective sync and the result ---

    void withoutVirtualFilesTheTreeDecides()
    {
        QVERIFY(toRemotePage());
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs")));
        wizard->next();
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard->currentPage());
        QVERIFY(page);
        // Without a plug-in there is no mode to offer, so the page has no box at all and the tree
        // alone decides.
        QVERIFY(!page->virtualFilesBox());
        QTreeWidget *tree = page->selectiveSyncWidget()->folderTree();
        // The tree lists folders, so Docs has the one child Old; c.txt does not count.
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 1; },
                                listingBound));
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Docs"));
        tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(wizard->result(), int(QDialog::Accepted));
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);
        // Relative to the chosen folder and ending in a slash: "Old/", not "Docs/Old/".
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(), QStringList{QStringLiteral("Old/")});

        // What the wizard gives makes a folder that syncs what was chosen.
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = QDir::fromNativeSeparators(wizard->field(QStringLiteral("sourceFolder")).toString());
        definition.targetPath = wizard->property("targetPath").toString();
        Folder *folder = FolderMan::instance()->addFolder(fixture->state.data(), definition);
        QVERIFY(folder);
        // Stored before the first sync, which would otherwise download Old as well.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                  wizard->property("selectiveSyncBlackList").toStringList());
        // Set up before the sync is scheduled, so that its end cannot be missed.
        QSignalSpy finished(folder, &Folder::syncFinished);
        FolderMan::instance()->setSyncEnabled(true);
        FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).value<SyncResult>().status(), SyncResult::Success);
        QVERIFY(QFile::exists(definition.localPath + QStringLiteral("/c.txt")));
        QVERIFY(!QFile::exists(definition.localPath + QStringLiteral("/Old")));
    }

    void virtualFilesFreezeTheTree()
    {
        offerVirtualFiles(true);
        // The suffix mode is offered only with the experimental options shown.
        QVERIFY(ConfigFile().setConfig(QStringLiteral("showExperimentalOptions"), true));
        // Makes sure that the plug-in and the option took effect, so that a missing box further
        // down is the page's doing.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        QVERIFY(toRemotePage());
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs")));
        wizard->next();
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard->currentPage());
        QCheckBox *box = page->virtualFilesBox();
        QVERIFY(box);
        QCOMPARE(box->text(),
                 QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());
        QVERIFY(page->selectiveSyncWidget()->isEnabled());

        // The experimental mode asks first; "Stay safe" unticks the box again.
        box->click();
        // The tree is frozen as soon as the box is ticked, before the question is answered.
        QVERIFY(!page->selectiveSyncWidget()->isEnabled());
        QMessageBox *question = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (question = page->findChild<QMessageBox *>()) != nullptr; },
                                listingBound));
        QCOMPARE(question->windowTitle(), QStringLiteral("Enable experimental feature?"));
        // Turns null when the question is deleted. The wait for that keeps the second search from
        // finding the first question again.
        const QPointer<QMessageBox> firstQuestion = question;
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == QLatin1String("Stay safe"))
                button->click();
        }
        QVERIFY(!box->isChecked());
        QVERIFY(QTest::qWaitFor([&] { return !firstQuestion; }, listingBound));
        QVERIFY(page->selectiveSyncWidget()->isEnabled());

        box->click();
        QVERIFY(QTest::qWaitFor([&] { return (question = page->findChild<QMessageBox *>()) != nullptr; },
                                listingBound));
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == QLatin1String("Enable experimental placeholder mode"))
                button->click();
        }
        QVERIFY(box->isChecked());
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(wizard->result(), int(QDialog::Accepted));
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), true);
        // With virtual files the property is not set at all, which differs from an empty list that
        // would mean everything is downloaded.
        QVERIFY(!wizard->property("selectiveSyncBlackList").isValid());
    }

    void serverEnforcedVirtualFilesAreShownReadOnly()
    {
        offerVirtualFiles(true);
        QVERIFY(ConfigFile().setConfig(QStringLiteral("showExperimentalOptions"), true));
        ServerManagedSettings managed;
        managed.enforced.insert(QStringLiteral("virtualFilesMode"), Vfs::modeToString(Vfs::WithSuffix));
        // In place before the wizard is built, so that the page finds the mode enforced when it is
        // set up.
        ConfigFile().setServerManagedSettings(managed);
        QVERIFY(toRemotePage());
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs")));
        wizard->next();
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard->currentPage());
        QCheckBox *box = page->virtualFilesBox();
        QVERIFY(box);
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
        QVERIFY(!page->selectiveSyncWidget()->isEnabled());
        const QList<QLabel *> labels = page->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
            return label->isVisible() && label->text() == QLatin1String("Managed by your organization");
        }));
        // The settings outlast the wizard, so they are emptied for the tests that follow.
        ConfigFile().setServerManagedSettings({});
    }

    void goingBackForgetsTheTree()
    {
        QVERIFY(toRemotePage());
        remoteTree()->setCurrentItem(remoteItem(QStringLiteral("Docs")));
        wizard->next();
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard->currentPage());
        QTreeWidget *tree = page->selectiveSyncWidget()->folderTree();
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 1; },
                                listingBound));
        // Unticks Old, the choice that must be gone when another folder is chosen.
        tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);
        wizard->back();
        QVERIFY(waitRemoteItem({}));
        remoteTree()->setCurrentItem(remoteItem({}));
        wizard->next();
        // The page and its tree are the same objects as before, so the count tells old from new: 1
        // for Docs, 4 for the root.
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 4; },
                                listingBound));
        QCOMPARE(tree->topLevelItem(0)->text(0), Theme::instance()->appName());
        // Had the unticked Old survived the change of folder, it would be listed here.
        QVERIFY(page->selectiveSyncWidget()->createBlackList().isEmpty());
    }
};

// Gives the tests an application object that supports widgets. The moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFolderWizard)
#include "testfolderwizard.moc"
