/*
 * Runs the account page against an in-process test server and checks what the user would see, and
 * what ends up in the folders' journals. A test builds a Fixture, adds sync folders through the
 * folder manager, creates the page on the fixture's account state, then finds widgets by object
 * name or calls slots by name. Much of the state is process-wide: the folder manager, the box
 * answerer, the directory chooser, library paths and logging rules. Helpers and scope guards
 * therefore put back what they change. Set-up that the page must find, such as capabilities or
 * journal lists, comes before the page is built.
 */
#include "account.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "connectedaccount.h"
#include "encryptfolderjob.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "messageboxfit.h"
#include "networktestutil.h"
#include "plugin.h"
#include "scratchdir.h"
#include "server.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "waitfor.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <memory>

#include <unistd.h>

using namespace HKV;

namespace {

// A connected account of the in-process test server with sync folders on scratch folders and
// its account page.
struct Fixture : ParvellTest::ConnectedAccount
{
    // Members are destroyed after the destructor body has run, so the folders are taken out of the
    // manager while their local directories are still there.
    ParvellTest::ScratchDir dir;
    // Plain pointers to what addFolder() got from the manager. A test that removes a folder
    // itself, or lets the page add one, has to update this list too, because the destructor works
    // from it.
    QList<Folder *> folders;

    // Takes the folders out of the manager, which is a singleton and would otherwise carry them
    // into the next test. The server and the account sit in the base class, so they are still
    // alive while this body runs.
    ~Fixture()
    {
        for (Folder *folder : std::as_const(folders)) {
            // The pointer is compared by address before anything is read through it, so a folder
            // that has already left the manager is skipped without being touched.
            if (!FolderMan::instance()->map().values().contains(folder))
                continue;
            // A run started by startHangingSync() stays stalled as long as its fault is set.
            // Without clearing it first, the wait below could use up its 30 seconds.
            server->faults.clear();
            (void)QTest::qWaitFor([folder] { return !folder->isBusy(); }, 30000);
            FolderMan::instance()->removeFolder(folder);
        }
        // Objects handed to deleteLater() go now, while the server and the account they may refer
        // to still exist, and not in the middle of the next test.
        NetworkTest::flushDeferredDeletes();
        // The flag is static and so outlives the fixture. A run cut short here must not make the
        // next test's folders believe that a sync is still going on.
        SyncEngine::s_anySyncRunning = false;
    }

    // The alias doubles as the name of the scratch directory: "a" syncs the scratch directory's
    // "a/" with the server's root. Tests can therefore place local files under "a/..." directly,
    // and two folders of one fixture need different aliases.
    Folder *addFolder(const QString &alias, Vfs::Mode mode = Vfs::Off)
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.virtualFilesMode = mode;
        // The directory is created here, before the manager is given the definition, and the slash
        // that ends a local path is added by hand.
        definition.localPath = dir.mkpath(alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        Folder *folder = FolderMan::instance()->addFolder(state.data(), definition);
        Q_ASSERT(folder);
        folders.append(folder);
        return folder;
    }

    // A run that hangs in its first listing until the fault is cleared or the run is stopped.
    void startHangingSync(Folder *folder)
    {
        // The fault has to be in place before the run starts, or the first listing could be
        // answered normally and the run could end before the test acts on it. It matches any path
        // and stays set until the test or the destructor clears the faults.
        server->faults.addActions("PROPFIND", QStringLiteral("*"), {.stall = true});
        folder->startSync();
        QVERIFY(QTest::qWaitFor([folder] { return folder->isSyncRunning(); }));
    }

    // The account's end-to-end encryption counts as set up on this device.
    void setUpEncryption()
    {
        // The server's offer comes first, then a mnemonic alone is stored; no key pair is
        // generated and nothing is uploaded from here. That is enough for the page to offer
        // "Forget encryption setup".
        offerEncryption();
        account->e2e()->setMnemonic(QStringLiteral("the words the set-up showed"));
    }
    // The server offers end-to-end encryption; the keys are not set up.
    void offerEncryption()
    {
        // The account is given the changed capabilities directly, so no request has to finish
        // first. The tests do this before they build the page, which then meets the offer from the
        // start.
        server->model.setEndToEndEncryption(QStringLiteral("2.0"));
        account->setCapabilities(server->model.capabilities.toVariantMap());
    }

    // Entries are directory paths with a slash at the end, "enc/" for a folder and "/" for the
    // root, so expected lists have to be spelled the same way. Being static, it can be used
    // without naming the fixture object.
    static QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        return folder->journalDb()->getSelectiveSyncList(type, &ok);
    }
};

// Records the questions of the modal boxes and answers each with the given button.
struct BoxAnswers
{
    // In the order the boxes came up, text only. Tests use the count to tell how far a chain of
    // boxes has got.
    QStringList texts;
    // Catches the boxes that go through the program's answerer hook. Questions which the page
    // opens as real, window-modal boxes are not caught; those are found with questionTitled() or
    // openQuestion() and answered with clickButton().
    explicit BoxAnswers(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        // The hook keeps a pointer to this object, so it must stay where it is until the
        // destructor has taken the hook away. The hook is a process-wide setting, so two of these
        // objects should not be alive at once.
        Utility::setMessageBoxAnswerer(
                [this, answer](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
                    texts.append(text);
                    return answer;
                });
    }
    ~BoxAnswers() { Utility::setMessageBoxAnswerer({}); }
};

// Searches all descendants and gives null when none has both the type and the object name. The
// names are those of the page's widgets, so renaming a widget there means renaming it here.
template<class Widget>
Widget *findChildNamed(QWidget *page, const char *name)
{
    return page->findChild<Widget *>(QLatin1String(name));
}

// The window-modal question that is open now, among the top-level windows.
QMessageBox *openQuestion()
{
    // A box that was closed but not yet deleted is still among the top-level widgets, hence the
    // visibility check. Null is a useful answer as well: encryptRefused() takes it to mean that
    // the page refused without asking.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The folder list of a page and the row of a sync folder in it.
QTreeView *folderList(QWidget *page)
{
    return findChildNamed<QTreeView>(page, "_folderList");
}

// Looks through the top-level rows by alias, since the model hands out the alias and not the
// folder. The row that adds a folder is in the same list, so positions are not assumed. A folder
// without a row gives an invalid index.
QModelIndex folderRow(QWidget *page, Folder *folder)
{
    QAbstractItemModel *model = folderList(page)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(FolderStatusModel::AliasRole).toString() == folder->alias())
            return index;
    }
    return {};
}

// Clicks the add-folder row's button, with the pointer where the click is, as a user does.
void clickAddFolder(QWidget *page)
{
    // The page must be shown and laid out before this is called, because the click position comes
    // from the row's rectangle; both callers wait for the window to be exposed first.
    QTreeView *view = folderList(page);
    QAbstractItemModel *model = view->model();
    QModelIndex add;
    for (int row = 0; row < model->rowCount() && !add.isValid(); ++row) {
        if (model->index(row, 0).data(FolderStatusModel::AddButtonRole).toBool())
            add = model->index(row, 0);
    }
    QVERIFY(add.isValid());
    const QPoint at = view->visualRect(add).center();
    // A simulated click does not move the pointer itself. Code that asks for the pointer's
    // position while handling the click would otherwise see wherever it happened to be.
    QCursor::setPos(view->viewport()->mapToGlobal(at));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// The page's "current folder" slots act on the list's current row, so this comes before they are
// invoked.
void selectFolder(QWidget *page, Folder *folder)
{
    const QModelIndex index = folderRow(page, folder);
    Q_ASSERT(index.isValid());
    folderList(page)->setCurrentIndex(index);
}

// The open question box with that title, among the page's children or the top-level windows.
QMessageBox *questionTitled(QWidget *page, const QString &title)
{
    // A box that has the page as its parent is a window too and so can be in both lists. The
    // duplicate does no harm, as the first visible match is returned.
    QList<QMessageBox *> boxes = page->findChildren<QMessageBox *>();
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            boxes.append(box);
    }
    for (QMessageBox *box : std::as_const(boxes)) {
        if (box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

// The text must match in full, including the "&" that marks the shortcut letter: "&Yes", not
// "Yes". When no button matches, the failure is recorded and only this helper returns, so the
// calling test carries on with its next line.
void clickButton(QMessageBox *box, const QString &text)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text) {
            // The click runs the box's handlers before it returns, and they may close the box or
            // change the page. Nothing here uses the box or its buttons afterwards.
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// The visible button of the encryption message with that text.
QPushButton *encryptionButton(QWidget *page, const QString &text)
{
    // Asks isHidden() and not isVisible(), because several tests never show the page. A button on
    // an unshown page is not visible, but it counts as hidden only when it was hidden itself.
    const auto buttons = findChildNamed<QWidget>(page, "encryptionMessage")->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text && !button->isHidden())
            return button;
    }
    return nullptr;
}

// An entry of a folder row's context menu, opened by a right click on the row, clicked.
void clickFolderMenuEntry(QWidget *page, Folder *folder, const QString &entry)
{
    QTreeView *view = folderList(page);
    // The row's centre is in viewport coordinates, which is why the event goes to the viewport and
    // the global position is mapped from it.
    const QPoint at = view->visualRect(folderRow(page, folder)).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &rightClick);
    QMenu *menu = nullptr;
    // The menu is expected to open without blocking, so it is looked for while events are
    // processed. Menus of earlier clicks may still be children of the view; the visible one is
    // taken.
    QVERIFY(QTest::qWaitFor([&] {
        const auto menus = view->findChildren<QMenu *>();
        for (QMenu *shown : menus) {
            if (shown->isVisible())
                menu = shown;
        }
        return menu != nullptr;
    }));
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == entry) {
            // The click lands on the entry's own rectangle in the menu, so the entry is chosen the
            // way a user chooses it, instead of by triggering its action.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + entry));
}

// The text a box shows, as the characters the user reads.
QString shownText(const QString &text, Qt::TextFormat format)
{
    // Automatic format follows Qt's own guess. "Tom & Jerry" does not look like markup and stays
    // as it is, while "Ann &amp; Bob" in rich text is read as "Ann & Bob".
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Whether a box shows the path of the long name shortened in its middle, its end kept (the name's
// own, or what the box names after the shortened part), and no line of it cut at its edge.
void checkShortenedName(const QString &text, Qt::TextFormat format, const QString &name, const QString &end = {})
{
    // All checks but the last work on the characters as read, so an escaped name and a plain one
    // are judged alike. With a name ending in "Quarterly end" and no other end given, the last
    // four characters, " end", must survive, an ellipsis must be present and the full name must
    // not.
    const QString shown = shownText(text, format);
    QVERIFY2(!shown.contains(name), qPrintable(shown));
    QVERIFY2(shown.contains(end.isEmpty() ? name.right(4) : end), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    // Measured with the raw text and its format, since the width depends on how the box draws it.
    // An empty result means that nothing was cut; otherwise the result serves as the failure
    // message.
    const QString cut = ParvellTest::cutInMessageBox(text, format);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() before the
// rest. A slot named like a test with "_data" added supplies that test's rows, and the test body
// runs once for each row with a new Fixture.
class TestAccountSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    // Holds the copied virtual-file plug-in. The library paths point here during the whole run, so
    // the directory has to live as long as the test object and not just through initTestCase().
    ParvellTest::ScratchDir _plugins;

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard settings and data locations to test ones, so it comes before anything
        // that might look up or write a path there.
        QStandardPaths::setTestModeEnabled(true);
        // The suffix mode is the best virtual-file mode here, whatever else the build holds.
        QVERIFY(QFile::copy(QStringLiteral(SUFFIX_VFS_PLUGIN),
                            _plugins.filePath(QFileInfo(QStringLiteral(SUFFIX_VFS_PLUGIN)).fileName())));
        // Qt's own plug-ins (the TLS back-end among them) stay; the program's folder goes.
        QStringList paths = QCoreApplication::libraryPaths();
        // Virtual-file plug-ins lying beside the test program would otherwise be found as well,
        // and the best available mode would depend on what was built. Only the copied one remains,
        // which the comparison below confirms.
        paths.removeAll(QCoreApplication::applicationDirPath());
        paths.append(_plugins.path());
        QCoreApplication::setLibraryPaths(paths);
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        // Tests here wait for real runs, unlike those on a fixture that leaves scheduling off.
        // addFolderThroughWizard() also counts on this value when it checks that scheduling is on
        // again after the wizard.
        FolderMan::instance()->setSyncEnabled(true);
    }

    // --- connection text, quota and account actions ---

    void connectionText_data()
    {
        // Start and end are checked apart because the link to the server lies between them, and
        // its address differs from run to run. The test looks for the link on its own.
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QString>("toggleText");

        const qint64 mb = 1024 * 1024;
        // The display name set by the test is "Alice <Example>". The label shows rich text, so the
        // name must arrive there with its angle brackets escaped.
        const QString user = QStringLiteral(" as Alice &lt;Example&gt;");
        QTest::newRow("connected") << int(AccountState::Connected) << qint64(0) << qint64(0) << QString()
                                   << "Connected to " << user + "." << false << "Log out";
        // Totals that are not positive do not all read the same. A total of -1 hides the quota
        // although 5 MB are in use, while -3 in the row "used only" still shows the used amount
        // without a total.
        QTest::newRow("no quota") << int(AccountState::Connected) << qint64(-1) << qint64(5 * mb) << QString()
                                  << "Connected to " << user + "." << false << "Log out";
        QTest::newRow("quota") << int(AccountState::Connected) << qint64(10 * mb) << qint64(mb) << QString()
                               << "Connected to "
                               << user
                        + QStringLiteral(" (%1 of %2 in use).")
                                  .arg(Utility::octetsToString(mb), Utility::octetsToString(10 * mb))
                               << false << "Log out";
        QTest::newRow("used only") << int(AccountState::Connected) << qint64(-3) << qint64(mb) << QString()
                                   << "Connected to "
                                   << user + QStringLiteral(" (%1 in use).").arg(Utility::octetsToString(mb)) << false
                                   << "Log out";
        // The version warning closes the text after a line break, so this row does not check the
        // user's name. It is the one row that expects the label to be styled as an error.
        QTest::newRow("old server") << int(AccountState::Connected) << qint64(0) << qint64(0)
                                    << QStringLiteral("19.0.2") << "Connected to "
                                    << "<br>The server version 19.0.2 is unsupported! Proceed at your own risk." << true
                                    << "Log out";
        // The quota shows only in the connected text.
        QTest::newRow("signed out") << int(AccountState::SignedOut) << qint64(10 * mb) << qint64(mb) << QString()
                                    << "Signed out from " << user + "." << false << "Log in";
        // The expected end starts with the closing tag of the link: in this state the sentence
        // goes on after the server's address and names no user.
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << qint64(0) << qint64(0) << QString()
                                     << "Server "
                                     << "</a> is currently in maintenance mode." << false << "Log out";
    }
    void connectionText()
    {
        QFETCH(int, state);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, serverVersion);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, errorBox);
        QFETCH(QString, toggleText);

        Fixture f;
        f.account->setDavDisplayName(QStringLiteral("Alice <Example>"));
        if (!serverVersion.isEmpty())
            f.account->setServerVersion(serverVersion);
        AccountSettings page(f.state.data());
        // The quota is reported before the state is set, so the label read below has to combine
        // both. In the signed-out row the 1 of 10 MB given here must leave no trace.
        page.slotUpdateQuota(total, used);
        f.state->setState(AccountState::State(state));

        auto *label = findChildNamed<QLabel>(&page, "connectLabel");
        const QString text = label->text();
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QVERIFY2(text.endsWith(end), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("href=\"%1\"").arg(f.account->url().toString())), qPrintable(text));
        // The label counts as an error box when it has any style sheet at all; the exact style is
        // left open.
        QCOMPARE(!label->styleSheet().isEmpty(), errorBox);
        QCOMPARE(findChildNamed<QPushButton>(&page, "_toggleSignInOutButton")->text(), toggleText);
    }

    // Without a display name the page names the WebDAV user, and follows a name that comes later.
    void connectionTextNamesTheUser()
    {
        Fixture f;
        // With the display name empty, the page has to fall back on the server's user ID. The
        // check that this ID is not empty keeps the comparison below from passing on a blank name.
        f.account->setDavDisplayName({});
        AccountSettings page(f.state.data());
        auto *label = findChildNamed<QLabel>(&page, "connectLabel");
        const QString davUser = f.server->model.defaultUserId;
        QVERIFY(!davUser.isEmpty());
        QVERIFY2(label->text().endsWith(QStringLiteral(" as %1.").arg(davUser)), qPrintable(label->text()));
        // No page method is called after this, so the label has to follow the account's change by
        // itself.
        f.account->setDavDisplayName(QStringLiteral("Alice"));
        QVERIFY2(label->text().endsWith(QStringLiteral(" as Alice.")), qPrintable(label->text()));
    }

    // Connection errors come from the server and the network: shown as text, never as markup.
    void connectionErrorsAreText()
    {
        Fixture f;
        AccountSettings page(f.state.data());
        // The validator's result is handed over directly, as though a connection check had just
        // timed out. No real time-out has to be waited for, and the error text can be chosen
        // freely.
        f.state->slotConnectionValidatorResult(
                ConnectionValidator::Timeout,
                {QStringLiteral("<a href=\"https://elsewhere.example\">retry</a> <b>now</b>")});
        QCOMPARE(f.state->state(), AccountState::NetworkError);
        const QString text = findChildNamed<QLabel>(&page, "connectLabel")->text();
        QVERIFY2(text.contains(QStringLiteral("&lt;a href=&quot;https://elsewhere.example&quot;&gt;retry&lt;/a&gt; "
                                              "&lt;b&gt;now&lt;/b&gt;")),
                 qPrintable(text));
        // The label has a link of its own, to the server. The search is therefore for this one
        // address as a link target, and not for links in general.
        QVERIFY2(!text.contains(QStringLiteral("href=\"https://elsewhere.example\"")), qPrintable(text));
    }

    // A password in the server address reaches neither the page nor the log.
    void addressPasswordNotShown()
    {
        Fixture f;
        QUrl url = f.account->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("s3cret-pass"));
        f.account->setUrl(url);
        // An old version makes the page write a log line. The test needs that line: a log without
        // the password would prove nothing if nothing had been logged.
        f.account->setServerVersion(QStringLiteral("19.0.2"));
        // Debug output of this category is switched on before the capture and the page exist, so
        // that messages from the page's construction are caught too. The rules hold for the whole
        // process and are cleared again once the page has done its work.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.gui.account.settings.debug=true"));
        ParvellTest::LogCapture log;
        AccountSettings page(f.state.data());
        f.state->setState(AccountState::Connected);
        QLoggingCategory::setFilterRules({});

        const QString text = findChildNamed<QLabel>(&page, "connectLabel")->text();
        // Finding "alice@" shows that the address was displayed with its user part. That gives the
        // next check its weight: the password was left out, not the whole address.
        QVERIFY2(text.contains(QStringLiteral("alice@")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("s3cret-pass")), qPrintable(text));
        QVERIFY(log.contains(QStringLiteral("is unsupported")));
        QVERIFY(!log.contains(QStringLiteral("s3cret-pass")));
    }

    // A public share link account can only be left: no log in or out, not even asked directly.
    void publicShareLinkAccount()
    {
        Fixture f;
        // The path "/s/" and a token make the account count as a public share link, which is
        // checked before the page is built, as the page's buttons depend on it.
        f.account->setUrl(QUrl(f.account->url().toString() + QStringLiteral("/s/sharetoken")));
        QVERIFY(f.account->isPublicShareLink());
        AccountSettings page(f.state.data());

        QVERIFY(findChildNamed<QPushButton>(&page, "_toggleSignInOutButton")->isHidden());
        QCOMPARE(findChildNamed<QPushButton>(&page, "_removeAccountButton")->text(), QStringLiteral("Leave share"));
        QCOMPARE(findChildNamed<QLabel>(&page, "accountActionsDescription")->text(),
                 QStringLiteral("Remove this public share connection from the client."));
        // Calling the slot by name goes past the hidden button. The call must find the slot, and
        // the account must stay connected all the same.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotToggleSignInState"));
        QCOMPARE(f.state->state(), AccountState::Connected);
    }

    // --- end-to-end encryption panel ---

    // The set-up button cannot start a second set-up, and so a second key pair, while one runs;
    // new keys show their mnemonic once.
    void encryptionSetUpRunsOnce()
    {
        Fixture f;
        f.offerEncryption();
        ClientSideEncryption *e2e = f.account->e2e();
        // The spy exists before the page, since the page starts its own look-up for keys and the
        // signal could otherwise be missed.
        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        AccountSettings page(f.state.data());
        // The page's own look-up finds no keys and may not make any.
        QVERIFY(initialized.wait(30000));
        QVERIFY(!e2e->isInitialized());

        QPushButton *setUp = encryptionButton(&page, QStringLiteral("Set up encryption"));
        QVERIFY(setUp);
        QVERIFY(setUp->isEnabled());
        int mnemonicDialogs = 0;
        // The mnemonic dialog is modal and would wait for a user. A timer keeps firing while a
        // modal dialog runs its own event loop, so it can find the dialog every 20 ms, count it
        // and accept it.
        QTimer closer;
        connect(&closer, &QTimer::timeout, &closer, [&mnemonicDialogs] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                dialog && dialog->windowTitle() == QStringLiteral("End-to-end encryption mnemonic")) {
                ++mnemonicDialogs;
                dialog->accept();
            }
        });
        closer.start(20);

        setUp->click();
        QVERIFY(!setUp->isEnabled());
        // The button is disabled by now, but the message also holds the action behind it.
        // Triggering that action directly tries the second way into the set-up while the first is
        // still running.
        const QList<QAction *> actions = findChildNamed<QWidget>(&page, "encryptionMessage")->actions();
        QCOMPARE(actions.size(), 1);
        actions.first()->trigger();

        QVERIFY(QTest::qWaitFor([e2e] { return e2e->isInitialized(); }, 60000));
        QVERIFY(QTest::qWaitFor([&mnemonicDialogs] { return mnemonicDialogs == 1; }, 30000));
        // POST and PUT are added together, so the check does not depend on which of them carries
        // the key. A second set-up would make the sum 2.
        QCOMPARE(f.server->log.count("POST", QStringLiteral("/public-key"))
                         + f.server->log.count("PUT", QStringLiteral("/public-key")),
                 1);
        QVERIFY(!encryptionButton(&page, QStringLiteral("Set up encryption")));
        QVERIFY(encryptionButton(&page, QStringLiteral("Forget encryption setup")));
        QVERIFY(encryptionButton(&page, QStringLiteral("Display mnemonic")));
    }

    // Forgetting the keys stops the account's syncs first and holds them until the local
    // encrypted copies are dealt with; edits that never reached the server are kept and told.
    void forgetEncryptionHoldsSyncs()
    {
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        // The file has 32 bytes, while the journal entry below records a size of 3 and another
        // modification time. That difference makes it an edit that never reached the server.
        f.dir.writeFile(QStringLiteral("a/enc/edited.txt"), "changed here after the last sync");
        SyncJournalFileRecord record;
        record._path = "enc/edited.txt";
        record._e2eMangledName = "0123456789abcdef";
        record._type = VAzerEnums::ItemTypeFile;
        record._fileSize = 3;
        record._modtime = 1000;
        record._etag = "e1";
        record._fileId = "f1";
        QVERIFY(folder->journalDb()->setFileRecord(record));
        // The run is left hanging on purpose: forgetting the keys then has to stop it. The fault
        // is never cleared in this test, so the run cannot end by being answered.
        f.startHangingSync(folder);
        f.setUpEncryption();
        AccountSettings page(f.state.data());

        // Written inside the handler, at the moment the keys go. Checking after the wait would be
        // too late, as the folder may sync again by then. It starts as false, so a signal that
        // never comes fails the test as well.
        bool heldWhenForgotten = false;
        connect(f.account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this,
                [&] { heldWhenForgotten = !folder->canSync() && !folder->isSyncRunning(); });
        BoxAnswers answers;
        encryptionButton(&page, QStringLiteral("Forget encryption setup"))->click();
        // The first box is the question, the second tells of the kept edits. The second appears
        // only after the run has stopped and the keys are gone, so its arrival marks the end of
        // the whole chain.
        QVERIFY(QTest::qWaitFor([&answers] { return answers.texts.size() == 2; }, 30000));
        QVERIFY(heldWhenForgotten);
        QVERIFY2(answers.texts.last().contains(QStringLiteral("1 file")), qPrintable(answers.texts.last()));
        QVERIFY(QFile::exists(f.dir.filePath(QStringLiteral("a/enc/edited.txt"))));
        // The hold is separate from the pause the user sets: the folder must not come out of it
        // paused, and must be able to sync again.
        QVERIFY(!folder->syncPaused());
        QVERIFY(folder->canSync());
        QVERIFY(encryptionButton(&page, QStringLiteral("Set up encryption")));
    }

    // A long user name in the question shows shortened in its middle, as the characters it is.
    void forgetEncryptionLongUserName()
    {
        Fixture f;
        f.setUpEncryption();
        // The tag and the entity show whether the name is treated as text. "Quarterly" repeated 22
        // times adds 198 letters without a space, so no line break can make it fit.
        const QString name = QStringLiteral("<b>Ann &amp; %1 end").arg(QStringLiteral("Quarterly").repeated(22));
        f.account->setDavUser(name);
        AccountSettings page(f.state.data());
        // Cancelling keeps it to this one box, and the last check makes sure that the keys are
        // still there.
        BoxAnswers answers(QMessageBox::Cancel);
        encryptionButton(&page, QStringLiteral("Forget encryption setup"))->click();
        QCOMPARE(answers.texts.size(), 1);
        checkShortenedName(answers.texts.first(), Qt::RichText, name);
        QVERIFY(f.account->e2e()->isInitialized());
    }

    // Closing the window while the keys go neither lets a sync run before they are gone nor
    // leaves the folders paused: the hold ends with the forgetting and is never saved.
    void forgetEncryptionOutlivesThePage()
    {
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        f.dir.mkpath(QStringLiteral("a/enc"));
        // The entry makes "enc" an encrypted folder in the journal, which gives the forgetting a
        // local copy to deal with after the page has gone.
        SyncJournalFileRecord record;
        record._path = "enc";
        record._type = VAzerEnums::ItemTypeDirectory;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        record._etag = "e1";
        record._fileId = "f1";
        QVERIFY(folder->journalDb()->setFileRecord(record));
        f.setUpEncryption();
        QSignalSpy forgotten(f.account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        {
            // The page lives only in this block. It is destroyed right after the question was
            // answered, before the event loop has had a chance to finish the forgetting.
            AccountSettings page(f.state.data());
            BoxAnswers answers;
            encryptionButton(&page, QStringLiteral("Forget encryption setup"))->click();
            QCOMPARE(answers.texts.size(), 1);
        }
        // Still nothing forgotten, but the folder is already held: it cannot sync, although it
        // does not count as paused. A saved pause would stay if the program ended now.
        QVERIFY(forgotten.isEmpty());
        QVERIFY(!folder->canSync());
        QVERIFY(!folder->syncPaused());

        QVERIFY(forgotten.wait(30000));
        QVERIFY(folder->canSync());
        // The local copies go as well, with no page left to see to it.
        QVERIFY(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList).contains(QStringLiteral("enc/")));
    }

    // Showing the page opens the one folder of an account; with more, none.
    void showOpensSingleFolder_data()
    {
        QTest::addColumn<int>("folders");
        QTest::newRow("one folder") << 1;
        QTest::newRow("two folders") << 2;
    }
    void showOpensSingleFolder()
    {
        QFETCH(int, folders);
        Fixture f;
        QList<Folder *> added;
        // The folders are there before the page is built and shown. With two of them both rows
        // must stay closed, so the same comparison serves either case.
        for (int i = 0; i < folders; ++i)
            added.append(f.addFolder(QStringLiteral("f%1").arg(i)));
        AccountSettings page(f.state.data());
        page.show();
        for (Folder *folder : std::as_const(added))
            QCOMPARE(folderList(&page)->isExpanded(folderRow(&page, folder)), folders == 1);
    }

    // A link of the big-folder bar selects its row, with every row above it opened; one whose
    // row is not listed only logs.
    void linkSelectsRow()
    {
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        // Inserting "p/c" makes "p" appear as well, which gives the link a row two levels below
        // the sync folder.
        f.server->files().insertDirectory(QStringLiteral("p/c"));
        AccountSettings page(f.state.data());
        page.show();
        QTreeView *tree = folderList(&page);
        auto *model = qobject_cast<FolderStatusModel *>(tree->model());
        const QModelIndex folderIndex = folderRow(&page, folder);
        // Rows are fetched from the server when their parent is opened, so the tree is walked one
        // level at a time. Both levels are closed again afterwards; otherwise the test could not
        // tell whether the link opened them.
        tree->expand(folderIndex);
        QVERIFY(QTest::qWaitFor([&] { return model->indexOfPath(folder, QStringLiteral("p")).isValid(); }, 30000));
        const QModelIndex p = model->indexOfPath(folder, QStringLiteral("p"));
        tree->expand(p);
        QVERIFY(QTest::qWaitFor([&] { return model->indexOfPath(folder, QStringLiteral("p/c")).isValid(); }, 30000));
        tree->collapse(p);
        tree->collapse(folderIndex);

        // The link is a path followed by "?folder=" and the alias. This path ends in a slash while
        // the model is asked for "p/c" without one, so both spellings have to lead to the same
        // row.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotLinkActivated",
                                          Q_ARG(QString, QStringLiteral("p/c/?folder=") + folder->alias())));
        QCOMPARE(tree->currentIndex(), model->indexOfPath(folder, QStringLiteral("p/c")));
        QVERIFY(tree->isExpanded(p));
        QVERIFY(tree->isExpanded(folderIndex));

        ParvellTest::LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotLinkActivated",
                                          Q_ARG(QString, QStringLiteral("p/missing?folder=") + folder->alias())));
        QVERIFY(log.contains(QStringLiteral("Unable to find a valid index for")));
        // The link that led nowhere must leave the earlier selection alone.
        QCOMPARE(tree->currentIndex(), model->indexOfPath(folder, QStringLiteral("p/c")));
    }

    // --- folder actions ---

    // "Sync Running" answers for the folder it asked about, whatever is current by then.
    void terminateQuestion_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("answer");
        // The column "meanwhile" names what happens between the question and the answer; an empty
        // one means nothing does.
        QTest::newRow("yes") << QString() << QStringLiteral("&Yes");
        QTest::newRow("no") << QString() << QStringLiteral("&No");
        QTest::newRow("yes after another row was selected") << QStringLiteral("select") << QStringLiteral("&Yes");
        QTest::newRow("yes after the folder was removed") << QStringLiteral("remove") << QStringLiteral("&Yes");
    }
    void terminateQuestion()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, answer);
        Fixture f;
        Folder *asked = f.addFolder(QStringLiteral("a"));
        Folder *other = f.addFolder(QStringLiteral("b"));
        AccountSettings page(f.state.data());
        f.startHangingSync(asked);
        QSignalSpy finished(asked, &Folder::syncFinished);

        selectFolder(&page, asked);
        // While a run is going on, the slot called with false asks first. The folder must not be
        // paused until the question is answered, which is checked before anything else happens.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotEnableCurrentFolder", Q_ARG(bool, false)));
        QMessageBox *box = questionTitled(&page, QStringLiteral("Sync Running"));
        QVERIFY(box);
        QVERIFY(!asked->syncPaused());
        if (meanwhile == QLatin1String("select"))
            selectFolder(&page, other);
        // Becomes null when the folder object is destroyed. Waiting for that makes sure the answer
        // is given after the object has gone, not merely after the manager dropped it.
        QPointer<Folder> removed;
        if (meanwhile == QLatin1String("remove")) {
            removed = asked;
            FolderMan::instance()->removeFolder(asked);
            f.folders.removeAll(asked);
            QVERIFY(QTest::qWaitFor([&removed] { return !removed; }, 30000));
        }
        clickButton(box, answer);

        QVERIFY(!other->syncPaused());
        // From here on "asked" would point to a deleted folder. For this row it is enough that the
        // click did no damage and that the other folder was left running as it was.
        if (meanwhile == QLatin1String("remove"))
            return;
        // "Yes" pauses the folder and ends the run, although the server is still stalling it. "No"
        // must leave the hanging run in place.
        const bool yes = answer == QLatin1String("&Yes");
        QCOMPARE(asked->syncPaused(), yes);
        if (yes)
            QVERIFY(finished.wait(30000));
        else
            QVERIFY(asked->isSyncRunning());
    }

    // The removal box names the folder it was opened for; it is looked up again when answered.
    void removeFolderConnection_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("removedMeanwhile");
        QTest::newRow("remove") << QStringLiteral("Remove Folder Sync Connection") << false;
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false;
        QTest::newRow("remove after it was removed elsewhere")
                << QStringLiteral("Remove Folder Sync Connection") << true;
    }
    void removeFolderConnection()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removedMeanwhile);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        Folder *kept = f.addFolder(QStringLiteral("b"));
        // Copied now, because the folder may be deleted by the time the manager is asked about it
        // below.
        const QString alias = folder->alias();
        AccountSettings page(f.state.data());
        QSignalSpy changed(&page, &AccountSettings::folderChanged);

        selectFolder(&page, folder);
        QVERIFY(QMetaObject::invokeMethod(&page, "slotRemoveCurrentFolder"));
        QMessageBox *box = questionTitled(&page, QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        if (removedMeanwhile) {
            FolderMan::instance()->removeFolder(folder);
            f.folders.removeAll(folder);
            // Makes sure the folder object is really gone before the button is clicked, so the box
            // has to find out by itself that there is nothing left to remove.
            NetworkTest::flushDeferredDeletes();
        }
        clickButton(box, answer);

        // Tells who removed the folder. "Remove" gives one change signal and no folder; "Cancel"
        // gives no signal and the folder stays. After a removal elsewhere there is no folder
        // either, but the page must not announce a change it did not make.
        const bool removedHere = !removedMeanwhile && answer != QLatin1String("Cancel");
        QCOMPARE(changed.size(), removedHere ? 1 : 0);
        QCOMPARE(FolderMan::instance()->folder(alias) == nullptr, removedHere || removedMeanwhile);
        QCOMPARE(FolderMan::instance()->folder(kept->alias()), kept);
        if (removedHere)
            f.folders.removeAll(folder);
        // The local files stay.
        QVERIFY(QFileInfo::exists(f.dir.filePath(QStringLiteral("a"))));
    }

    // A long folder name in the boxes about the folder shows shortened in its middle, as the
    // characters it is, so that no box cuts it off at its edge.
    void longFolderNameInBoxes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("remove the folder sync connection") << QStringLiteral("remove");
        QTest::newRow("ignore list cannot be written") << QStringLiteral("ignore list");
        QTest::newRow("local folder cannot be made") << QStringLiteral("make folder");
        QTest::newRow("old journal cannot be removed") << QStringLiteral("old journal");
    }
    void longFolderNameInBoxes()
    {
        QFETCH(QString, action);
        // At 216 characters the name still fits the 255 bytes that common Linux file systems allow
        // for one name, so the directory can really be created. It is far wider than a message
        // box.
        const QString name = QStringLiteral("<b>Lake &amp; %1 end").arg(QStringLiteral("Quarterly").repeated(22));
        Fixture f;
        AccountSettings page(f.state.data());
        page.show();
        QVERIFY(ParvellTest::waitForWindowExposed(&page));
        // The ignore-list, make-folder and journal rows read their boxes from here. The removal
        // question is a real box and is looked up on the screen.
        BoxAnswers answers;
        if (action == QLatin1String("remove")) {
            Folder *folder = f.addFolder(name);
            clickFolderMenuEntry(&page, folder, QStringLiteral("Remove folder sync connection"));
            QMessageBox *box = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                return (box = questionTitled(&page, QStringLiteral("Confirm Folder Sync Connection Removal")));
            }));
            checkShortenedName(box->text(), box->textFormat(), name);
            // The check above measures the text alone; this one measures the open box itself.
            const QString cut = ParvellTest::cutInMessageBox(box);
            QVERIFY2(cut.isEmpty(), qPrintable(cut));
            clickButton(box, QStringLiteral("Cancel"));
            return;
        }
        if (action == QLatin1String("ignore list")) {
            // A folder in the way of the folder's ignore list: no one can write it.
            Folder *folder = f.addFolder(name);
            QVERIFY(QDir().mkpath(folder->path() + QStringLiteral(".sync-exclude.lst")));
            // The editor has no known object name here, so it is recognised as the visible window
            // with a button box that was not there before the click.
            const auto before = QApplication::topLevelWidgets();
            clickFolderMenuEntry(&page, folder, QStringLiteral("Edit Ignored Files"));
            QDialogButtonBox *buttons = nullptr;
            QVERIFY(QTest::qWaitFor([&] {
                const auto widgets = QApplication::topLevelWidgets();
                for (QWidget *widget : widgets) {
                    if (!before.contains(widget) && widget->isVisible())
                        buttons = widget->findChild<QDialogButtonBox *>();
                }
                return buttons != nullptr;
            }));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
            QCOMPARE(answers.texts.size(), 1);
            QVERIFY2(answers.texts.first().startsWith(QLatin1String("Cannot write changes to \"")),
                     qPrintable(answers.texts.first()));
            checkShortenedName(answers.texts.first(), Qt::PlainText, name);
            return;
        }

        // A folder the wizard adds, of that name; below a file no one can make it.
        QString localPath = f.dir.filePath(name);
        QString journalName;
        if (action == QLatin1String("make folder")) {
            // A file takes the place of the parent directory, so creating "inner" below it must
            // fail, whoever runs the test.
            f.dir.writeFile(name, "a file");
            localPath += QStringLiteral("/inner");
        } else {
            // A folder where the old journal lies: no one can remove it.
            FolderDefinition definition;
            // The journal's name is derived from the definition and the account. Path and target
            // are normalised first so that the name matches the one the added folder will use;
            // with another name the directory made below would be in nobody's way.
            definition.localPath = FolderDefinition::normalisedLocalPath(localPath);
            definition.targetPath = FolderDefinition::normalisedTargetPath(QStringLiteral("Photos"));
            journalName = definition.standardJournalName(f.account);
            QVERIFY(QDir().mkpath(QDir(localPath).filePath(journalName)));
        }
        f.server->files().insertDirectory(QStringLiteral("Photos"));
        Utility::setDirectoryChooser([](QWidget *, const QString &, const QString &) { return QString(); });
        auto chooser = qScopeGuard([] { Utility::setDirectoryChooser({}); });
        clickAddFolder(&page);
        auto *wizard = page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        wizard->setField(QStringLiteral("sourceFolder"), localPath);
        wizard->setProperty("targetPath", QStringLiteral("Photos"));
        wizard->setProperty("useVirtualFiles", false);
        wizard->accept();
        // In both cases the failure must leave no half-added folder behind in the manager.
        QVERIFY(!FolderMan::instance()->folderForPath(localPath));
        if (action == QLatin1String("make folder")) {
            QCOMPARE(answers.texts.size(), 1);
            QVERIFY2(answers.texts.first().contains(QLatin1String("Could not create local folder")),
                     qPrintable(answers.texts.first()));
            checkShortenedName(answers.texts.first(), Qt::RichText, name);
            return;
        }
        // The journal named whole would be one word wider than any box: its folder is shortened,
        // where the name's end may go too, as the letters of the folders above it are drawn.
        QCOMPARE(answers.texts.size(), 2);
        // The first box is about the journal and the second about the folder that could not be
        // added because of it. They come in this order, and each has its own text format.
        QVERIFY2(answers.texts.first().startsWith(QLatin1String("An old sync journal \"")),
                 qPrintable(answers.texts.first()));
        // The expected end is the slash, the whole journal name and the closing quote. The file
        // name must stay readable in full while the folder before it is shortened.
        checkShortenedName(answers.texts.first(), Qt::PlainText, name,
                           QLatin1Char('/') + journalName + QLatin1Char('"'));
        QVERIFY2(answers.texts.last().contains(QLatin1String("Could not add the folder sync connection")),
                 qPrintable(answers.texts.last()));
        checkShortenedName(answers.texts.last(), Qt::RichText, name);
    }

    // The folder wizard's result becomes a sync folder with the lists the user chose, and
    // scheduled syncing is on again however the wizard ended.
    void addFolderThroughWizard_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("added");
        QTest::newRow("new local folder") << QStringLiteral("new/inner") << true << true;
        QTest::newRow("local folder cannot be made") << QStringLiteral("locked/inner") << true << false;
        QTest::newRow("cancelled") << QStringLiteral("new/inner") << false << false;
    }
    void addFolderThroughWizard()
    {
        QFETCH(QString, local);
        QFETCH(bool, accept);
        QFETCH(bool, added);
        // Root writes into a folder whatever its permission bits say.
        if (local.startsWith(QLatin1String("locked/")) && ::geteuid() == 0)
            QSKIP("a folder closed to writing by its permissions is open to root");
        Fixture f;
        f.server->files().insertDirectory(QStringLiteral("Photos/Old"));
        f.server->files().insertFile(QStringLiteral("Photos/a.txt"), "a");
        // Without the write permission nothing can be created in "locked", so making
        // "locked/inner" fails.
        QFile::setPermissions(f.dir.mkpath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
        // The permission comes back however the test ends. The guard is declared after the fixture
        // and so runs before the fixture's destructor, which leaves the scratch directory
        // removable.
        auto restore = qScopeGuard([&f] {
            QFile::setPermissions(f.dir.filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        AccountSettings page(f.state.data());
        QSignalSpy changed(&page, &AccountSettings::folderChanged);
        BoxAnswers answers;

        // The wizard's own chooser is cancelled: the test types the folder.
        Utility::setDirectoryChooser([](QWidget *, const QString &, const QString &) { return QString(); });
        auto chooser = qScopeGuard([] { Utility::setDirectoryChooser({}); });
        page.show();
        QVERIFY(ParvellTest::waitForWindowExposed(&page));
        clickAddFolder(&page);
        auto *wizard = page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        // Scheduling is off while the wizard is open. Checking that here gives the later check its
        // meaning, namely that it was switched on again.
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        const QString localPath = f.dir.filePath(local);
        wizard->setField(QStringLiteral("sourceFolder"), localPath);
        wizard->setProperty("targetPath", QStringLiteral("Photos"));
        // The path is relative to the chosen server folder: "Old/" stands for "Photos/Old" on the
        // server.
        wizard->setProperty("selectiveSyncBlackList", QStringList{QStringLiteral("Old/")});
        wizard->setProperty("useVirtualFiles", false);
        if (accept)
            wizard->accept();
        else
            wizard->reject();

        QVERIFY(FolderMan::instance()->isSyncEnabled());
        // The signal belongs to a folder that was really added. A cancelled wizard and a local
        // folder that could not be made both leave the count at 0.
        QCOMPARE(changed.size(), added ? 1 : 0);
        Folder *folder = FolderMan::instance()->folderForPath(localPath);
        QCOMPARE(folder != nullptr, added);
        if (accept && !added)
            QVERIFY2(answers.texts.value(0).contains(QStringLiteral("Could not create local folder")),
                     qPrintable(answers.texts.value(0)));
        if (!added)
            return;
        // The page added this folder, not the fixture, so it has to be entered here for the
        // destructor to remove it.
        f.folders.append(folder);
        QCOMPARE(folder->remotePath(), QStringLiteral("/Photos"));
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("Old/")});
        // The root on the white list stands beside the black list with "Old/": everything is
        // wanted apart from what the user took out.
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncWhiteList), QStringList{QStringLiteral("/")});
        // It syncs: the folder the user kept out stays on the server only.
        QVERIFY(QTest::qWaitFor([&localPath] { return QFileInfo::exists(localPath + QStringLiteral("/a.txt")); },
                                30000));
        QVERIFY(!QFileInfo::exists(localPath + QStringLiteral("/Old")));
    }

    // --- virtual files ---

    // The switch waits for the running sync and then happens once, also when the window was
    // closed meanwhile; switching on frees the unsynced folders, which become online-only where
    // the folder holds them.
    void virtualFileSwitch_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("running");
        QTest::newRow("on") << true << false;
        QTest::newRow("on after the running sync, window closed") << true << true;
        QTest::newRow("off after the running sync, window closed") << false << true;
    }
    void virtualFileSwitch()
    {
        QFETCH(bool, enable);
        QFETCH(bool, running);
        Fixture f;
        // The folder starts in the opposite mode, so every row has a real switch to make.
        Folder *folder = f.addFolder(QStringLiteral("a"), enable ? Vfs::Off : Vfs::WithSuffix);
        QCOMPARE(folder->virtualFilesEnabled(), !enable);
        f.dir.mkpath(QStringLiteral("a/kept"));
        // "kept/" exists locally and "gone/" does not. Both must leave the black list, but only
        // the first is there to be marked as online-only.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                  {QStringLiteral("kept/"), QStringLiteral("gone/")});
        // Held by pointer so that the page can be destroyed halfway through, while the switch is
        // still waiting.
        auto page = std::make_unique<AccountSettings>(f.state.data());
        if (running)
            f.startHangingSync(folder);
        QSignalSpy finished(folder, &Folder::syncFinished);

        selectFolder(page.get(), folder);
        if (enable) {
            QVERIFY(QMetaObject::invokeMethod(page.get(), "slotEnableVfsCurrentFolder"));
            QMessageBox *box = questionTitled(page.get(), QStringLiteral("Enable experimental feature?"));
            QVERIFY(box);
            clickButton(box, QStringLiteral("Enable experimental placeholder mode"));
        } else {
            QVERIFY(QMetaObject::invokeMethod(page.get(), "slotDisableVfsCurrentFolder"));
            QMessageBox *box = questionTitled(page.get(), QStringLiteral("Disable virtual file support?"));
            QVERIFY(box);
            clickButton(box, QStringLiteral("Disable support"));
        }
        if (running) {
            // The switch is noted but not made: the definition still shows the old mode. With
            // enable set to true, that means it is still off.
            QVERIFY(folder->isVfsOnOffSwitchPending());
            QCOMPARE(folder->definition().virtualFilesMode != Vfs::Off, !enable);
            page.reset();
            // The stall is still in force, so the run ends only because the switch asked it to.
            // The page is gone by now, so what follows cannot depend on it.
            QVERIFY(finished.wait(30000));
        }

        QVERIFY(!folder->isVfsOnOffSwitchPending());
        QCOMPARE(folder->virtualFilesEnabled(), enable);
        QVERIFY(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList).isEmpty());
        if (enable) {
            const auto pin = folder->vfs().pinState(QStringLiteral("kept/"));
            QVERIFY(pin.isValid());
            QCOMPARE(*pin, PinState::OnlineOnly);
        }

        // Once only: the end of the next run switches nothing.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("later/")});
        f.server->faults.clear();
        QVERIFY(QTest::qWaitFor([folder] { return !folder->isBusy(); }, 30000));
        // Clearing the fault may have let further runs finish, so the number is taken now and the
        // test waits for one more, instead of for a fixed count.
        const auto runs = finished.size();
        folder->startSync();
        QVERIFY(QTest::qWaitFor([&finished, runs] { return finished.size() == runs + 1; }, 30000));
        // The new entry acts as a marker: a switch made a second time would have emptied the list
        // again.
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("later/")});
        QCOMPARE(folder->virtualFilesEnabled(), enable);
    }

    // --- selective-sync and big-folder bars ---

    void bigFolderBar_data()
    {
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QString>("message");
        const QString heldBack
                = QStringLiteral("There are folders that were not synchronized because they are too big or external "
                                 "storages: ");
        const QString grown = QStringLiteral("There are folders that have grown in size beyond 500MB: ");
        // A folder on the black list alone was the user's decision and gives no message. The bar
        // speaks of the undecided ones.
        QTest::newRow("none") << QStringList() << QStringList{QStringLiteral("a/")} << QString();
        QTest::newRow("held back") << QStringList{QStringLiteral("big/")} << QStringList{QStringLiteral("big/")}
                                   << heldBack + QStringLiteral("big");
        // "p/c/" is not on the black list itself, but its parent "p/" is. That is enough to count
        // it as held back and not as grown.
        QTest::newRow("below a held-back folder")
                << QStringList{QStringLiteral("p/c/")} << QStringList{QStringLiteral("p/")} << heldBack + "p/c";
        QTest::newRow("grown") << QStringList{QStringLiteral("big/")} << QStringList() << grown + QStringLiteral("big");
        // Undecided are a, b and c, and the black list holds c and a. So a and c are held back and
        // b has grown. The names keep the order of the undecided list, giving "a, c", and each
        // kind gets its own line.
        QTest::newRow("both") << QStringList{QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")}
                              << QStringList{QStringLiteral("c/"), QStringLiteral("a/")}
                              << heldBack + QStringLiteral("a, c\n") + grown + QStringLiteral("b");
    }
    void bigFolderBar()
    {
        QFETCH(QStringList, undecided);
        QFETCH(QStringList, blackList);
        QFETCH(QString, message);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        // Both lists are written before the page exists, as the page reads them when it is built.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        AccountSettings page(f.state.data());

        // Folders the tree has not listed yet are named, not linked.
        QCOMPARE(findChildNamed<QLabel>(&page, "selectiveSyncNotification")->text(), message);
        QCOMPARE(findChildNamed<QWidget>(&page, "bigFolderUi")->isHidden(), message.isEmpty());
    }

    // A changed tick shows the bar with its warning; Apply and Cancel hide it before the model
    // writes or forgets the choice.
    void selectiveSyncBar_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("blackList");
        QTest::newRow("apply") << QStringLiteral("selectiveSyncApply") << QStringList{QStringLiteral("one/")};
        QTest::newRow("cancel") << QStringLiteral("selectiveSyncCancel") << QStringList();
    }
    void selectiveSyncBar()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, blackList);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        f.server->files().insertDirectory(QStringLiteral("one"));
        f.server->files().insertDirectory(QStringLiteral("two"));
        AccountSettings page(f.state.data());
        page.show();
        QTreeView *tree = folderList(&page);
        const QModelIndex folderIndex = folderRow(&page, folder);
        tree->expand(folderIndex);
        auto *model = qobject_cast<FolderStatusModel *>(tree->model());
        // The two server folders have to be listed before one of them can be unticked; the rows
        // arrive after the expansion.
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(folderIndex) == 2; }, 30000));
        const QModelIndex one = model->indexOfPath(folder, QStringLiteral("one"));
        QVERIFY(one.isValid());
        auto *bar = findChildNamed<QWidget>(&page, "selectiveSyncStatus");
        auto *warning = findChildNamed<QWidget>(&page, "selectiveSyncLabel");
        auto *apply = findChildNamed<QPushButton>(&page, "selectiveSyncApply");
        // Being visible needs a shown page, which is why this test calls show() and can tell a bar
        // that is closed from one that was never drawn.
        QVERIFY(!bar->isVisible());
        QVERIFY(!apply->isEnabled());

        QVERIFY(model->setData(one, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(bar->isVisible());
        QVERIFY(warning->isVisible());
        QVERIFY(apply->isEnabled());

        // Set by the handler from the bar's state at the moment of the model's reset. Read after
        // the click, the bar would be hidden in either order. A reset that never comes leaves it
        // false and fails the test.
        bool hiddenFirst = false;
        connect(model, &QAbstractItemModel::modelReset, this, [&] { hiddenFirst = bar->isHidden(); });
        findChildNamed<QPushButton>(&page, button.toLatin1().constData())->click();
        QVERIFY(hiddenFirst);
        QVERIFY(!bar->isVisible());
        QVERIFY(!warning->isVisible());
        QVERIFY(!apply->isEnabled());
        // Apply writes the unticked "one/" to the black list; Cancel leaves the list as empty as
        // it was.
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), blackList);
    }

    // --- black-list rewrites that wait for a running sync ---

    void blackListRewriteAfterSync_data()
    {
        QTest::addColumn<bool>("closePage");
        QTest::newRow("page open") << false;
        QTest::newRow("page closed before the sync ends") << true;
    }
    void blackListRewriteAfterSync()
    {
        QFETCH(bool, closePage);
        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("old/")});
        f.startHangingSync(folder);
        QSignalSpy finished(folder, &Folder::syncFinished);

        auto page = std::make_unique<AccountSettings>(f.state.data());
        // The lists are the new black list and the encrypted folders it releases. The slot is
        // reached by name, because the test has no direct access to it.
        const auto rewrite = [&](const QStringList &blackList, const QStringList &released) {
            // Arguments are matched by the name of their type, so the folder's type is written
            // with its namespace although this source file uses that namespace.
            QVERIFY(QMetaObject::invokeMethod(page.get(), "folderTerminateSyncAndUpdateBlackList",
                                              Q_ARG(QStringList, blackList), Q_ARG(HKV::Folder *, folder),
                                              Q_ARG(QStringList, released)));
        };
        rewrite({QStringLiteral("first/"), QStringLiteral("second/")}, {QStringLiteral("enc1/")});
        // A second choice while the first waits: the newest list is written.
        rewrite({QStringLiteral("second/")}, {QStringLiteral("enc2/")});
        // Nothing may be written while the run is going on; the journal still has the list from
        // before.
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("old/")});
        if (closePage)
            page.reset();

        // The server is still stalling, so the end of the run is the work of the rewrite. Two
        // requests were made, yet one list is written, and "first/" from the older one does not
        // come back.
        QVERIFY(finished.wait(30000));
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("second/")});
        QVERIFY(Fixture::list(folder, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());

        // Done once: the next run's end writes nothing.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("later/")});
        f.server->faults.clear();
        QVERIFY(QTest::qWaitFor([folder] { return !folder->isBusy(); }, 30000));
        folder->startSync();
        // The first end is the terminated run, the second the one started here. By then a leftover
        // rewrite would have replaced "later/" with "second/".
        QVERIFY(QTest::qWaitFor([&finished] { return finished.size() == 2; }, 30000));
        QCOMPARE(Fixture::list(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("later/")});
    }

    // Encrypted folders held back while the keys were missing come back in every folder of the
    // account, also in those after one whose sync is running.
    void encryptedFoldersReleasedInEveryFolder()
    {
        Fixture f;
        // The busy folder is added first, so that a loop over the folders that stops at a running
        // sync would never reach the idle one.
        Folder *busy = f.addFolder(QStringLiteral("a"));
        Folder *idle = f.addFolder(QStringLiteral("b"));
        for (Folder *folder : {busy, idle}) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                      {QStringLiteral("enc/"), QStringLiteral("other/")});
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist,
                                                      {QStringLiteral("enc/")});
        }
        f.startHangingSync(busy);
        QSignalSpy finished(busy, &Folder::syncFinished);
        f.setUpEncryption();
        AccountSettings page(f.state.data());
        QVERIFY(QMetaObject::invokeMethod(&page, "slotPossiblyUnblacklistE2EeFoldersAndRestartSync"));

        // The idle folder is rewritten at once. "enc/" was noted for release and goes; "other/"
        // was the user's own choice and stays.
        QCOMPARE(Fixture::list(idle, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("other/")});
        QVERIFY(Fixture::list(idle, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());
        // Taking a folder off the black list downloads nothing by itself; the folder has to be
        // queued for a run.
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(idle));

        // The busy folder gets its list after its stalled run has been ended, with the same result
        // as the idle one.
        QVERIFY(finished.wait(30000));
        QCOMPARE(Fixture::list(busy, SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("other/")});
    }

    // --- encryption of a sub-folder ---

    // Files on demand on the FUSE mount are not downloaded when opened in an encrypted folder:
    // the question to encrypt one says so, as the user meets it from the folder's menu. Suffix
    // placeholders are downloaded through the sync, encrypted or not.
    void encryptWarnsOfFilesOnDemand_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("files on demand on the mount")
                << int(Vfs::Drasnel) << QStringLiteral("End-to-end Encryption with Virtual Files");
        QTest::newRow("suffix placeholders") << int(Vfs::WithSuffix) << QStringLiteral("End-to-end Encryption");
    }
    void encryptWarnsOfFilesOnDemand()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        // Only for this test: elsewhere the suffix mode is the best one here.
        ParvellTest::ScratchDir plugins;
        QVERIFY(QFile::copy(QStringLiteral(DRASNEL_VFS_PLUGIN),
                            plugins.filePath(QFileInfo(QStringLiteral(DRASNEL_VFS_PLUGIN)).fileName())));
        // Adds this directory to the paths set in initTestCase(). The guard is declared after the
        // directory and so takes the path out again before the directory goes.
        QCoreApplication::addLibraryPath(plugins.path());
        const auto removePath = qScopeGuard([&plugins] { QCoreApplication::removeLibraryPath(plugins.path()); });
        if (!isVfsPluginAvailable(Vfs::Mode(mode)))
            QSKIP("files on demand cannot be served here (no /dev/fuse or fusermount3)");

        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"), Vfs::Mode(mode));
        f.server->files().insertDirectory(QStringLiteral("sub"));
        f.setUpEncryption();
        AccountSettings page(f.state.data());
        page.show();
        QTreeView *tree = folderList(&page);
        auto *model = qobject_cast<FolderStatusModel *>(tree->model());
        tree->expand(folderRow(&page, folder));
        QVERIFY(QTest::qWaitFor([&] { return model->indexOfPath(folder, QStringLiteral("sub")).isValid(); }, 30000));
        const QModelIndex sub = model->indexOfPath(folder, QStringLiteral("sub"));

        // The menu runs its own loop: its entry is clicked from there.
        QString entries;
        // Must be running before the menu is requested, since that request does not return until
        // the menu is closed. The entries are collected as well, so that a failure can tell what
        // the menu offered.
        QTimer clicker;
        connect(&clicker, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stops before the click, so that a later popup is not taken for this menu.
            clicker.stop();
            for (QAction *action : menu->actions()) {
                entries += action->text() + QLatin1Char('|');
                if (action->text() == QStringLiteral("Encrypt")) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            }
            // Without the entry the menu would stay open and the test would hang in its loop.
            // Closing it lets the check on the collected entries fail instead.
            menu->close();
        });
        clicker.start(10);
        Q_EMIT tree->customContextMenuRequested(tree->visualRect(sub).center());
        // The bar ends an entry in the collected text, so a longer one that merely starts with
        // "Encrypt" does not match.
        QVERIFY2(entries.contains(QStringLiteral("Encrypt|")), qPrintable(entries));
        QMessageBox *question = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (question = openQuestion()) != nullptr; }, 5000));
        QCOMPARE(question->text(), text);
        if (mode == Vfs::Drasnel)
            QVERIFY(question->informativeText().contains(QStringLiteral("\"Make always available locally\"")));
        clickButton(question, QStringLiteral("Do not encrypt folder"));
        // Declining must send nothing: the request that marks a folder as encrypted is a PUT, and
        // the server's log must hold none.
        QCOMPARE(f.server->log.count("PUT", QStringLiteral("/encrypted/")), 0);
    }

    void encryptRefused_data()
    {
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QString>("serverFile");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<bool>("encrypted");
        // A hidden file counts as content just like a visible one. The server-only row has an
        // empty local folder, so looking at the local side is not enough. The last row is the one
        // that may go through.
        QTest::newRow("hidden file") << QStringLiteral(".hidden") << QString() << false << false;
        QTest::newRow("visible file") << QStringLiteral("a.txt") << QString() << false << false;
        QTest::newRow("file only on the server") << QString() << QStringLiteral("a.txt") << false << false;
        QTest::newRow("sync running") << QString() << QString() << true << false;
        QTest::newRow("empty everywhere") << QString() << QString() << false << true;
    }
    void encryptRefused()
    {
        QFETCH(QString, localFile);
        QFETCH(QString, serverFile);
        QFETCH(bool, syncing);
        QFETCH(bool, encrypted);

        Fixture f;
        Folder *folder = f.addFolder(QStringLiteral("a"));
        f.dir.mkpath(QStringLiteral("a/sub"));
        if (!localFile.isEmpty())
            f.dir.writeFile(QStringLiteral("a/sub/") + localFile, "plain");
        f.server->files().insertDirectory(QStringLiteral("sub"));
        if (!serverFile.isEmpty())
            f.server->files().insertFile(QStringLiteral("sub/") + serverFile, "plain");
        if (syncing)
            f.startHangingSync(folder);
        f.setUpEncryption();
        AccountSettings page(f.state.data());

        // Filled in by hand instead of being fetched through the tree. It is passed by pointer and
        // lives on this stack, so it has to stay valid for as long as the page may use it.
        FolderStatusModel::SubFolderInfo info;
        info._folder = folder;
        info._path = QStringLiteral("sub/");
        info._name = QStringLiteral("sub");
        info._fileId = "00000042";
        BoxAnswers answers;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotMarkSubfolderEncrypted",
                                          Q_ARG(HKV::FolderStatusModel::SubFolderInfo *, &info)));
        // Refusals before the question leave no question to answer.
        if (QMessageBox *question = openQuestion()) {
            // The text must warn that encryption cannot be undone. The other refusals come after
            // this question, so it has to be accepted to reach them.
            QVERIFY(question->informativeText().contains(QStringLiteral("not reversible")));
            question->button(QMessageBox::Ok)->click();
        }
        const auto flagRequests = [&f] { return f.server->log.count("PUT", QStringLiteral("/encrypted/")); };
        if (encrypted) {
            // One request marks the folder. Other boxes may have come up on the way, but none of
            // them may be one of the two refusals.
            QVERIFY(QTest::qWaitFor([&] { return flagRequests() == 1; }, 30000));
            for (const QString &text : std::as_const(answers.texts))
                QVERIFY2(!text.startsWith(QStringLiteral("You cannot")) && !text.startsWith(QStringLiteral("Please")),
                         qPrintable(text));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !answers.texts.isEmpty(); }, 30000));
            // The last box is the one that counts. A running sync asks the user to wait, and
            // content on either side gets the message about contents.
            QVERIFY(answers.texts.last().startsWith(
                    syncing ? QStringLiteral("Please wait")
                            : QStringLiteral("You cannot encrypt a folder with contents")));
            QCOMPARE(flagRequests(), 0);
        }
        // The job is a child of the page. Waiting until none is left keeps the page and the
        // structure above from being destroyed under a running job.
        QVERIFY(QTest::qWaitFor([&page] { return page.findChildren<EncryptFolderJob *>().isEmpty(); }, 30000));
    }
};

// Supplies main() with an application object for widgets. The include after it is needed because
// the class with Q_OBJECT is defined in a source file, so its generated code has to be compiled
// together with it.
QTEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
