/*
 * Drives the share page of the file-details window with real mouse and key events against an
 * in-process test server. One account, one sync folder and the tray's QML engine are set up once
 * and shared by the whole run, while the shares and faults on the server are emptied before each
 * test. A test builds the page in its own window, waits until it has settled, acts on items found
 * by object name, and then compares the server's model and request log with what a user would
 * expect. The pages that the view opens land on a separate stack, which a test lays over the view
 * when it needs them.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folderman.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HKV;
using ParvellTest::shown;

class TestShareViews : public QObject
{
    Q_OBJECT

    TestServer::Server _server;
    // Local root of the sync folder; showShareView() turns a relative name such as "Docs" into an
    // absolute path below it.
    ParvellTest::ScratchDir _dir;
    // Set once in initTestCase() from the account manager and handed to each view; nothing here
    // deletes it.
    AccountState *_state = nullptr;
    // Made before the view and dropped after it, so it is in place for loading, use and teardown
    // of the QML.
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;
    std::unique_ptr<QQuickWindow> _window;
    std::unique_ptr<QObject> _view;
    // Passed to the view as its rootStackView. It stays hidden and without a parent item until a
    // test places it in the window.
    std::unique_ptr<QQuickItem> _stack;

    // Gives null as long as no view is stored, since the cast of a null pointer is null; loaded()
    // relies on that.
    QQuickItem *root() const { return qobject_cast<QQuickItem *>(_view.get()); }

    // Builds window, stack and view, and returns the view's root item. The result is null when the
    // stack or the view cannot be created or the window is not exposed in time, so callers wrap
    // the call in QVERIFY.
    QQuickItem *showShareView(const QString &relative)
    {
        // Uses the tray's engine, so initTestCase() must have created it first.
        QQmlComponent component(Systray::instance()->trayEngine(),
                                QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/ShareView.qml")));
        _window = std::make_unique<QQuickWindow>();
        _window->resize(500, 700);
        // The file-details window's stack, whose first page is the details themselves.
        QQmlComponent stackComponent(Systray::instance()->trayEngine());
        stackComponent.setData("import QtQuick\nimport QtQuick.Controls\nStackView { initialItem: Item {} }", QUrl());
        _stack.reset(qobject_cast<QQuickItem *>(stackComponent.create()));
        if (!_stack)
            return nullptr;
        _stack->setVisible(false);
        // Initial properties are set before the component completes, so the view's bindings and
        // completion handlers already find the account, path and stack.
        QObject *object = component.createWithInitialProperties(
                {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(_state)},
                 {QStringLiteral("localPath"), _dir.filePath(relative)},
                 {QStringLiteral("rootStackView"), QVariant::fromValue<QObject *>(_stack.get())}});
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Ownership is taken before the window is waited for, so cleanup() also destroys a view
        // whose window was not exposed.
        _view.reset(object);
        auto *item = qobject_cast<QQuickItem *>(object);
        // This sets the visual parent only: the item is drawn in the window, but _view still owns
        // it.
        item->setParentItem(_window->contentItem());
        item->setSize(QSizeF(500, 700));
        _window->show();
        if (!ParvellTest::waitForWindowExposed(_window.get()))
            return nullptr;
        return item;
    }

    void click(QQuickItem *item)
    {
        // Events are addressed in window coordinates, hence the mapping. An item of 40 by 20 with
        // its corner at (100, 50) in the scene is clicked at (120, 60).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // True once the view neither loads nor waits for a change of its shares. It is polled both
    // after opening and after an action that makes the view refresh, because rows found earlier
    // may be replaced.
    bool loaded() const
    {
        return root() && !root()->property("loading").toBool()
                && root()->property("waitingForSharesToChange").toBool() == false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both names matter: "bob" is typed and shared with, and the "&" in Dora's display name is
        // what ampersandInSuggestion() looks for.
        _server.model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Builder"));
        _server.model.addUser(QStringLiteral("dora"), QStringLiteral("pw"), QStringLiteral("Dora of R&D"));
        // The same "Docs" is entered in three places: the server's files, the local directory, and
        // further down the sync journal.
        _server.files().insertDirectory(QStringLiteral("Docs"));
        _dir.mkpath(QStringLiteral("Docs"));
        _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        // Wait for the connection validator to end, so that its outcome does not arrive after the
        // state is forced to Connected below.
        QTRY_VERIFY(!_state->isValidatorRunning());
        _state->setState(AccountState::Connected);
        // What a finished connection check would have read.
        _state->account()->setCapabilities(_server.model.capabilities.toVariantMap());
        FolderDefinition definition;
        definition.alias = QStringLiteral("files");
        definition.localPath = _dir.path() + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        Folder *folder = FolderMan::instance()->addFolder(_state, definition);
        QVERIFY(folder);
        // Makes "Docs" known to the journal as a synced directory without running a sync.
        SyncJournalFileRecord docs;
        docs._path = "Docs";
        docs._type = VAzerEnums::ItemTypeDirectory;
        QVERIFY(folder->journalDb()->setFileRecord(docs));
        // The QML types have to be registered before the engine compiles files that use them.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    // The folder belongs to a singleton that outlives this object, so it is unloaded here while
    // _dir still exists.
    void cleanupTestCase() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    void init()
    {
        _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>();
        // The server lives for the whole run, and tests count its shares from zero.
        _server.model.sharing.shares.clear();
        _server.faults.clear();
        // linkPasswordIsAskedFor() turns this on; the other tests create links without a password.
        _server.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), false);
    }

    void cleanup()
    {
        // The view goes first because it refers to the stack, and the stack goes before the window
        // whose content item may be its visual parent. Deferred deletes run while the warning
        // guard is still there, so warnings from teardown are noticed too.
        _view.reset();
        _stack.reset();
        _window.reset();
        NetworkTest::flushDeferredDeletes();
        _qmlWarnings.reset();
    }

    // Type a recipient, pick the suggestion, make the share a view-only one, make a link.
    void recipientIsPickedAndShared()
    {
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);

        // value(0) yields null for an empty list, so a missing field fails the next check instead
        // of being dereferenced.
        auto *field = shown(root(), QStringLiteral("shareeSearchField")).value(0);
        QVERIFY(field);
        QTRY_VERIFY(field->isEnabled());
        field->forceActiveFocus();
        // fetchOngoing can be false simply because no search has begun, so the wait below also
        // asks for a logged sharees request.
        for (const char c : {'b', 'o', 'b'})
            QTest::keyClick(_window.get(), c);
        // The popup opens once the suggestions are in: the user and the global-search row.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(_window->contentItem(), QString()).isEmpty()
                                         && field->property("shareeModel").value<QObject *>()->property("fetchOngoing")
                                                 == false
                                         && _server.log.count("GET", QStringLiteral("sharees")) > 0,
                                 10000);
        auto *sharees = field->property("shareeModel").value<QAbstractItemModel *>();
        QTRY_COMPARE_WITH_TIMEOUT(sharees->rowCount(), 2, 10000);
        // Down moves from the field to the first suggestion and Return picks it.
        QTest::keyClick(_window.get(), Qt::Key_Down);
        QTest::keyClick(_window.get(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(_server.model.sharing.shares.size(), 1, 10000);
        QCOMPARE(_server.model.sharing.shares.first().shareWith, QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);

        // The row's details: a folder share has the three permission modes.
        QList<QQuickItem *> more;
        // The macro evaluates its expression again on each try, so the assignment leaves the items
        // of the last, successful lookup in the variable.
        QTRY_VERIFY((more = shown(root(), QStringLiteral("moreButton"))).size() == 1);
        click(more.first());
        // The file-details window shows the stack; here it is laid over the view.
        QQuickItem *stack = _stack.get();
        stack->setParentItem(_window->contentItem());
        stack->setSize(QSizeF(500, 700));
        stack->setVisible(true);
        QQuickItem *viewOnly = nullptr;
        QTRY_VERIFY((viewOnly = shown(stack, QStringLiteral("viewOnlyRadioButton")).value(0)));
        // A StackView is busy while a transition runs; a click sent then could miss the moving
        // button.
        QTRY_VERIFY(!stack->property("busy").toBool());
        click(viewOnly);
        QTRY_COMPARE_WITH_TIMEOUT(_server.model.sharing.shares.first().permissions, 1, 10000);

        click(shown(stack, QStringLiteral("closeShareDetailsButton")).value(0));
        // Wait until the details page is gone, then hide the stack, which would otherwise cover
        // the view and take the next click.
        QTRY_VERIFY(shown(stack, QStringLiteral("viewOnlyRadioButton")).isEmpty());
        stack->setVisible(false);

        QQuickItem *createLink = nullptr;
        QTRY_VERIFY((createLink = shown(root(), QStringLiteral("createLinkButton")).value(0)));
        click(createLink);
        // Two shares: the one for bob and the new link. With a link in place the create button is
        // no longer offered.
        QTRY_COMPARE_WITH_TIMEOUT(_server.model.sharing.shares.size(), 2, 10000);
        QTRY_VERIFY(shown(root(), QStringLiteral("createLinkButton")).isEmpty());
    }

    // An "&" in a suggested name is a character of its row, not the mark of a keyboard
    // shortcut: Alt and the letter after it share nothing.
    void ampersandInSuggestion()
    {
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);
        auto *field = shown(root(), QStringLiteral("shareeSearchField")).value(0);
        QVERIFY(field);
        QTRY_VERIFY(field->isEnabled());
        // Shortcuts are matched for the active window, so an exposed window is not enough for the
        // Alt check to mean anything.
        _window->requestActivate();
        QVERIFY(ParvellTest::waitForWindowActive(_window.get()));
        field->forceActiveFocus();
        for (const char c : {'d', 'o', 'r', 'a'})
            QTest::keyClick(_window.get(), c);
        auto *sharees = field->property("shareeModel").value<QAbstractItemModel *>();
        QTRY_COMPARE_WITH_TIMEOUT(sharees->rowCount(), 2, 10000);
        QList<QQuickItem *> names;
        QTRY_VERIFY((names = shown(_window->contentItem(), QStringLiteral("shareeLabel"))).size() >= 1);
        QStringList texts;
        for (QQuickItem *name : std::as_const(names))
            texts.append(name->property("text").toString());
        // The "&" must appear exactly once: both "Dora of RD" and "Dora of R&&D" would fail. On
        // failure the message lists the found labels, separated by "|".
        QVERIFY2(texts.value(0).startsWith(QStringLiteral("Dora of R&D ")), qPrintable(texts.join(QLatin1Char('|'))));
        // Picking a suggestion empties the field at once; the keys may reach it as typing.
        QTest::keyClick(_window.get(), Qt::Key_D, Qt::AltModifier);
        // Both "dora" and "dorad" pass, as the key may be typed into the field; an emptied field,
        // the sign of a picked suggestion, does not.
        QVERIFY2(field->property("text").toString().startsWith(QStringLiteral("dora")),
                 qPrintable(field->property("text").toString()));
    }

    // The "Search globally" row searches the address book; it is no recipient.
    void searchGloballyRowSearchesInsteadOfSharing()
    {
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);
        auto *field = shown(root(), QStringLiteral("shareeSearchField")).value(0);
        QVERIFY(field);
        QTRY_VERIFY(field->isEnabled());
        field->forceActiveFocus();
        for (const char c : {'z', 'o', 'e'})
            QTest::keyClick(_window.get(), c);
        auto *sharees = field->property("shareeModel").value<QAbstractItemModel *>();
        // No user matches "zoe", so the single row is the global search.
        QTRY_COMPARE_WITH_TIMEOUT(sharees->rowCount(), 1, 10000);
        // Typing has already logged sharees requests; clearing them lets the count of one below
        // stand for the lookup alone.
        _server.log.clear();
        QTest::keyClick(_window.get(), Qt::Key_Down);
        QTest::keyClick(_window.get(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(_server.log.count("GET", QStringLiteral("sharees")), 1, 10000);
        const auto entry = _server.log.find("GET", QStringLiteral("sharees")).first();
        QCOMPARE(QUrlQuery(entry.url).queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        QTRY_COMPARE_WITH_TIMEOUT(sharees->index(0, 0).data().toString(), QStringLiteral("No results found"), 10000);
        QCOMPARE(_server.log.count("POST", QStringLiteral("files_sharing")), 0);
        QVERIFY(_server.model.sharing.shares.isEmpty());
    }

    // A link's details: its password field sends what is typed, never the placeholder circles.
    void linkPasswordIsChangedFromItsDetails()
    {
        auto &seeded = _server.model.sharing.addShare(QStringLiteral("alice"), QStringLiteral("/Docs"), 3, {}, 1);
        // An existing password makes the field open with the placeholder circles.
        seeded.password = QStringLiteral("old");
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);
        QQuickItem *more = nullptr;
        QTRY_VERIFY((more = shown(root(), QStringLiteral("moreButton")).value(0)));
        click(more);
        _stack->setParentItem(_window->contentItem());
        _stack->setSize(QSizeF(500, 700));
        _stack->setVisible(true);
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = shown(_stack.get(), QStringLiteral("passwordTextField")).value(0)));
        QTRY_VERIFY(!_stack->property("busy").toBool());
        QCOMPARE(field->property("text").toString(), QStringLiteral("●●●●●●●●●●"));

        _server.log.clear();
        // Accepting the untouched field must send nothing, or the circles themselves would become
        // the password.
        QMetaObject::invokeMethod(field, "accepted");
        QCoreApplication::processEvents();
        QCOMPARE(_server.log.count("PUT", QStringLiteral("files_sharing")), 0);

        field->setProperty("text", QStringLiteral("New pass 7"));
        QMetaObject::invokeMethod(field, "accepted");
        QTRY_COMPARE_WITH_TIMEOUT(_server.model.sharing.share(seeded.id)->password, QStringLiteral("New pass 7"),
                                  10000);
        // Shown back once the server has it.
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("New pass 7"));
        QTRY_VERIFY(field->isEnabled());
    }

    // The server wants a password for links: the dialog asks, prefilled, and the link gets it.
    void linkPasswordIsAskedFor()
    {
        _server.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);
        QQuickItem *createLink = nullptr;
        QTRY_VERIFY((createLink = shown(root(), QStringLiteral("createLinkButton")).value(0)));
        click(createLink);
        // A dialog is a popup object and not an item in the view's visual tree, so it is looked up
        // through the object tree.
        QObject *dialog = root()->findChild<QObject *>(QStringLiteral("shareRequiresPasswordDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        auto *field = dialog->findChild<QQuickItem *>(QStringLiteral("dialogPasswordField"));
        QVERIFY(field);
        const QString password = field->property("text").toString();
        QVERIFY(password.size() >= 24);
        // Accepted unedited, so the generated text must reach the server character for character.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE_WITH_TIMEOUT(_server.model.sharing.shares.size(), 1, 10000);
        QCOMPARE(_server.model.sharing.shares.first().password, password);
    }

    // Errors are shown, one after the other; closing the box empties it.
    void errorsAreShownInTurn()
    {
        _server.faults.addStatus("GET", QStringLiteral("*/files_sharing/api/v1/shares"), 500,
                                 R"({"ocs":{"meta":{"statuscode":500,"message":"Listing failed"},"data":[]}})");
        QVERIFY(showShareView(QStringLiteral("Docs")));
        auto *errorBox = root()->findChild<QQuickItem *>(QStringLiteral("shareViewErrorBox"));
        QVERIFY(errorBox);
        QTRY_VERIFY_WITH_TIMEOUT(errorBox->isVisible(), 10000);
        // The same message is expected twice, joined by an empty line: a later error is appended
        // and does not replace the first.
        QTRY_COMPARE(errorBox->property("text").toString(), QStringLiteral("Listing failed\n\nListing failed"));
        QVERIFY(!root()->property("waitingForSharesToChange").toBool());
        // The signal's handlers run during this call, so the box can be checked directly
        // afterwards without waiting.
        QMetaObject::invokeMethod(errorBox, "closeButtonClicked");
        QVERIFY(!errorBox->isVisible());
        QVERIFY(errorBox->property("text").toString().isEmpty());
    }

    // A user share shows the recipient's avatar once it is in; without one, the user icon on
    // its coloured circle, never an empty place.
    void userShareAvatarOrIcon_data()
    {
        QTest::addColumn<bool>("hasAvatar");
        QTest::newRow("avatar") << true;
        QTest::newRow("no avatar") << false;
    }
    void userShareAvatarOrIcon()
    {
        QFETCH(bool, hasAvatar);
        QByteArray png;
        if (hasAvatar) {
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(Qt::darkCyan);
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        }
        // Runs on early returns from a failed check as well. The user is shared by all tests and
        // init() does not reset avatars.
        const auto restore = qScopeGuard([this] { _server.model.user(QStringLiteral("bob"))->avatar.clear(); });
        _server.model.user(QStringLiteral("bob"))->avatar = png;
        _server.model.sharing.addShare(_server.model.defaultUserId, QStringLiteral("/Docs"), 0, QStringLiteral("bob"),
                                       31);
        QVERIFY(showShareView(QStringLiteral("Docs")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(_server.log.count("GET", QStringLiteral("/avatars/bob/")) > 0, 10000);
        // Finds the avatar item that has a source; it gives null until there is one, which lets
        // the retry below call it again.
        const auto userAvatar = [this]() -> QQuickItem * {
            for (QQuickItem *item : ParvellTest::namedItems(root(), QStringLiteral("shareAvatar"))) {
                if (!item->property("source").toUrl().isEmpty())
                    return item;
            }
            return nullptr;
        };
        QQuickItem *avatar = nullptr;
        QTRY_VERIFY((avatar = userAvatar()));
        // Image.Ready, also for an avatar the server does not have: the provider gives an empty image.
        QTRY_COMPARE_WITH_TIMEOUT(avatar->property("status").toInt(), 1, 10000);
        QList<QQuickItem *> icons;
        for (QQuickItem *icon : ParvellTest::namedItems(root(), QStringLiteral("shareIcon"))) {
            // Only the icon beside the found avatar counts; icons of other rows have a different
            // parent item.
            if (icon->parentItem() == avatar->parentItem())
                icons.append(icon);
        }
        QCOMPARE(icons.size(), 1);
        // The image reports status 1 in both rows of the table, so the icon's visibility is what
        // tells the two cases apart.
        QCOMPARE(icons.first()->isVisible(), !hasAvatar);
        QVERIFY(!icons.first()->property("source").toUrl().isEmpty());
    }
};

QTEST_MAIN(TestShareViews)
#include "testshareviews.moc"
