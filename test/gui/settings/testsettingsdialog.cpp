/*
 * Runs the settings dialog with real accounts of the account manager and checks its navigation,
 * pages, account labels, icons, styling and stored geometry. One tray desktop and one quenmarkGui
 * serve the whole run, while the tests build dialogs of their own on top of them. Accounts adds
 * accounts either before the dialog, which then finds them at construction, or after it, which
 * tests the way a running dialog takes them in. The dialog chooses its first page from the event
 * loop, so a test waits for that page before it relies on the current one.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "configfile.h"
#include "generalsettings.h"
#include "httpcredentialsgui.h"
#include "infosettings.h"
#include "logbrowser.h"
#include "quenmarkgui.h"
#include "settingsdialog.h"
#include "settingstestutil.h"
#include "systray.h"
#include "traytestutil.h"
#include "usermodel.h"
#include "waitfor.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace HKV;
using ParvellTest::child;

namespace {

// Accounts of the account manager, as the program has them, on addresses nobody answers: the
// dialog only reads them.
struct Accounts
{
    // Accounts added here and not yet taken out by remove().
    QList<AccountState *> states;
    ~Accounts()
    {
        for (AccountState *state : std::as_const(states))
            remove(state);
    }
    // Address, user and credentials are set before the manager hears of the account: a dialog that
    // is already open makes its entry during addAccount() and takes name and label from them.
    AccountState *add(const QString &user, const QString &url)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(user);
        account->setCredentials(new HttpCredentialsGui(user, QStringLiteral("unused"), {}, {}));
        auto *state = AccountManager::instance()->addAccount(account);
        states.append(state);
        return state;
    }
    void remove(AccountState *state)
    {
        // A state that is not in the list was removed before, so it is not deleted a second time.
        if (!states.removeOne(state))
            return;
        // A connection check that is still running works on this state, so the state is deleted
        // only after the check has ended.
        PARVELL_WAIT_FOR([state] { return !state->isValidatorRunning(); });
        AccountManager::instance()->deleteAccount(state);
    }
};

QToolBar *navigation(SettingsDialog &dialog)
{
    return dialog.findChild<QToolBar *>();
}

// What the navigation shows from top to bottom: entry texts, "|" for a plain widget.
QStringList navigationTexts(SettingsDialog &dialog)
{
    QStringList texts;
    const auto actions = navigation(dialog)->actions();
    for (QAction *action : actions) {
        // Hidden entries are left out, so the list holds what a user can see.
        if (!action->isVisible())
            continue;
        texts.append(action->text().isEmpty() ? QStringLiteral("|") : action->text());
    }
    return texts;
}

// A button's or entry's text as drawn: "&&" is one "&", a single "&" marks a shortcut and
// does not show.
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The step inside the condition skips the mark, and the character after it is taken as it
        // is: "R&&D" gives "R&D", "&File" gives "File". An "&" at the very end has nothing after
        // it and is dropped.
        if (text.at(i) == QLatin1Char('&') && ++i == text.size())
            break;
        shown += text.at(i);
    }
    return shown;
}

// Compares the text as shown, so an account whose name has an "&" is found by its plain name. The
// first match wins, and null means there is no such entry.
QAction *entryFor(SettingsDialog &dialog, const QString &text)
{
    const auto actions = navigation(dialog)->actions();
    for (QAction *action : actions) {
        if (shownText(action->text()) == text)
            return action;
    }
    return nullptr;
}

AccountSettings *pageOf(QWidget *page)
{
    return qobject_cast<AccountSettings *>(page);
}

// Null for a missing page as well as for General, Advanced or Info, so a comparison with an
// account fails cleanly on them.
AccountState *accountOf(QWidget *page)
{
    auto *accountPage = pageOf(page);
    return accountPage ? accountPage->property("accountState").value<AccountState *>() : nullptr;
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<ParvellTest::TrayDesktop> _desktop;
    // Declared after the desktop, so it is destroyed first even if cleanupTestCase() did not run.
    std::unique_ptr<quenmarkGui> _gui;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The tray desktop has to be up before the GUI object is made, which comes with the tray;
        // with a start that failed the test case ends here.
        _desktop = std::make_unique<ParvellTest::TrayDesktop>();
        QString error;
        QVERIFY2(_desktop->start(&error), qPrintable(error));
        _gui = std::make_unique<quenmarkGui>(nullptr);
    }
    void cleanupTestCase()
    {
        // Reverse order of initTestCase(): the GUI object goes while its desktop is still there.
        _gui.reset();
        _desktop.reset();
    }
    // The palette belongs to the whole application, so a dark one set by a test would carry over
    // into the next.
    void cleanup() { QApplication::setPalette(QPalette()); }

    void withoutAccounts()
    {
        SettingsDialog dialog(_gui.get());
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Parvell Settings"));
        // With no account the list starts with "Add account"; the bar is the divider before the
        // fixed pages.
        QCOMPARE(navigationTexts(dialog), (QStringList{"Add account", "|", "General", "Advanced", "Info"}));
        QCOMPARE(entryFor(dialog, QStringLiteral("Add account"))->objectName(),
                 QStringLiteral("settingsdialog_add_account"));
        // It opens the wizard and has no page of its own, so it must not look selected like the
        // entries beside it.
        QVERIFY(!entryFor(dialog, QStringLiteral("Add account"))->isCheckable());
        // The first page is chosen after the constructor has returned, hence the wait.
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_General"));
        QVERIFY(child<AdvancedSettings>(&dialog, "settingsPage_Advanced"));
        QVERIFY(child<InfoSettings>(&dialog, "settingsPage_Info"));
        QCOMPARE(child<QWidget>(&dialog, "settings_navigation_scroll")->parentWidget(), &dialog);
        QVERIFY(child<QStackedWidget>(&dialog, "settings_content"));
        QCOMPARE(dialog.minimumSize(), QSize(950, 500));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        // The entries are the wide navigation buttons, named after their text.
        QVERIFY(child<QToolButton>(&dialog, "settingsdialog_toolbutton_General"));

        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        entryFor(dialog, QStringLiteral("Add account"))->trigger();
        QCOMPARE(wizard.size(), 1);
        // Asking for the wizard leaves the page that was current in place.
        QVERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
    }

    void accountsAtConstruction()
    {
        // Added before the dialog exists, so the constructor has to pick them up; no signal about
        // a new account reaches it for these two.
        Accounts accounts;
        AccountState *first = accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example:8443"));
        AccountState *second = accounts.add(QStringLiteral("bob"), QStringLiteral("https://other.example"));
        SettingsDialog dialog(_gui.get());
        const QString firstName = first->account()->displayName();
        const QString secondName = second->account()->displayName();
        QCOMPARE(navigationTexts(dialog),
                 (QStringList{firstName, secondName, "Add account", "|", "General", "Advanced", "Info"}));
        // The last one added was current until the first page was chosen.
        QCOMPARE(accountOf(dialog.currentPage()), second);
        QTRY_COMPARE(accountOf(dialog.currentPage()), first);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + firstName);
        QCOMPARE(entryFor(dialog, firstName)->toolTip(), firstName);
        // Accounts there from the start are labelled in full, not cut down to "…".
        QCOMPARE(entryFor(dialog, firstName)->iconText(), QStringLiteral("alice\ncloud.example:8443"));
        // An address without a port gives a second line with the host alone.
        QCOMPARE(entryFor(dialog, secondName)->iconText(), QStringLiteral("bob\nother.example"));
    }

    // The user's name shows in the account's tool tip as the characters it is.
    void accountToolTipShowsTheName()
    {
        Accounts accounts;
        // A tag, an entity and an image: read as rich text, none of the three would show as typed.
        AccountState *state = accounts.add(QStringLiteral("<b>ann</b> &amp; <img src=\"x.png\">"),
                                           QStringLiteral("https://cloud.example"));
        SettingsDialog dialog(_gui.get());
        const QString name = state->account()->displayName();
        QVERIFY(entryFor(dialog, name));
        QCOMPARE(ParvellTest::shownToolTip(entryFor(dialog, name)->toolTip()), name);
    }

    void accountLabel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        // The port shows when the address names one other than the usual port of its scheme. 443
        // for https and 80 for http are dropped, and so is the path "/sub".
        QTest::newRow("port 8443") << "https://cloud.example:8443"
                                   << "alice\ncloud.example:8443";
        QTest::newRow("port 443") << "https://cloud.example:443"
                                  << "alice\ncloud.example";
        QTest::newRow("port 80") << "http://cloud.example:80"
                                 << "alice\ncloud.example";
        QTest::newRow("no port") << "https://cloud.example/sub"
                                 << "alice\ncloud.example";
        // The brackets stay around the address, which keeps its colons apart from the one before
        // the port.
        QTest::newRow("IPv6 address") << "https://[::1]:8443"
                                      << "alice\n[::1]:8443";
    }

    // Labelled by the width the navigation then has, as an account set up while the window is open.
    void accountLabel()
    {
        QFETCH(QString, url);
        QFETCH(QString, label);
        // The reverse of accountsAtConstruction(): the dialog is there first, so the account
        // arrives through the manager's signal.
        SettingsDialog dialog(_gui.get());
        Accounts accounts;
        AccountState *state = accounts.add(QStringLiteral("alice"), url);
        QCOMPARE(entryFor(dialog, state->account()->displayName())->iconText(), label);
    }

    // The account page's connection panel has the inner margins of the other panels: its texts
    // do not touch its edge.
    void connectionPanelMargins()
    {
        SettingsDialog dialog(_gui.get());
        Accounts accounts;
        accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        dialog.show();
        // Positions inside the page mean something only after the layouts have run for a shown
        // window.
        QVERIFY(ParvellTest::waitForWindowExposed(&dialog));
        auto *page = dialog.findChild<AccountSettings *>();
        QVERIFY(page);
        auto *label = child<QLabel>(page, "connectLabel");
        QTRY_VERIFY(label->isVisible());
        // Measured from the left edge of the panel itself, so it does not matter where the panel
        // lies on the page or how deep the label is nested in it.
        const int inStatus = label->mapTo(child<QWidget>(page, "accountStatusPanel"), QPoint()).x();
        const int inFolders = child<QLabel>(page, "syncFoldersPanelTitle")
                                      ->mapTo(child<QWidget>(page, "syncFoldersPanel"), QPoint())
                                      .x();
        // Without this, two labels that both touch their panel's edge would compare equal.
        QVERIFY(inFolders > 0);
        QCOMPARE(inStatus, inFolders);
    }

    void accountsComingAndGoing()
    {
        Accounts accounts;
        AccountState *first = accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        AccountState *second = accounts.add(QStringLiteral("bob"), QStringLiteral("https://other.example"));
        SettingsDialog dialog(_gui.get());
        dialog.show();
        // The delayed choice of the first page has to be over by now, or it could replace the
        // third account's page further down.
        QTRY_COMPARE(accountOf(dialog.currentPage()), first);

        AccountState *third = accounts.add(QStringLiteral("carol"), QStringLiteral("https://third.example"));
        const QStringList withThird = navigationTexts(dialog);
        // A new account goes to the end of the accounts, directly above "Add account".
        QCOMPARE(withThird.indexOf(third->account()->displayName()) + 1, withThird.indexOf("Add account"));
        // An account added to an open dialog becomes the current page at once, without a turn of
        // the event loop.
        QCOMPARE(accountOf(dialog.currentPage()), third);

        // Removing another account leaves the page alone.
        accounts.remove(second);
        QCOMPARE(accountOf(dialog.currentPage()), third);
        QCOMPARE(navigationTexts(dialog).size(), withThird.size() - 1);

        // Removing the shown one shows the first remaining entry.
        accounts.remove(third);
        QCOMPARE(accountOf(dialog.currentPage()), first);
        QVERIFY(dialog.isVisible());

        // The last one gone hides the window, which stays.
        QPointer<SettingsDialog> guard(&dialog);
        accounts.remove(first);
        QVERIFY(!dialog.isVisible());
        // Carries out a deletion that was put off to the event loop, so a dialog that had asked
        // for its own deletion would be gone and the guard null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
        // With no account left, General is the first entry that has a page.
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        QVERIFY(dialog.findChildren<AccountSettings *>().isEmpty());
    }

    void setInitialAccountWins()
    {
        Accounts accounts;
        accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        AccountState *second = accounts.add(QStringLiteral("bob"), QStringLiteral("https://other.example"));
        AccountState *third = accounts.add(QStringLiteral("carol"), QStringLiteral("https://third.example"));
        SettingsDialog dialog(_gui.get());
        dialog.setInitialAccount(second);
        // The call just notes the account. Until the event loop runs, the page of the last account
        // built is still current; then the noted account is chosen in place of the first one.
        QCOMPARE(accountOf(dialog.currentPage()), third);
        QTRY_COMPARE(accountOf(dialog.currentPage()), second);
    }

    void avatarAndDisplayName()
    {
        Accounts accounts;
        AccountState *state = accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        SettingsDialog dialog(_gui.get());
        // Holds the account itself, on which the test sets the avatar and names as the server's
        // answers would.
        const AccountPtr account = state->account();
        QAction *entry = entryFor(dialog, account->displayName());
        // Kept as a picture to compare with, since icons themselves cannot be compared.
        const QImage generic = entry->icon().pixmap(32, 32).toImage();

        // A null avatar changes nothing.
        account->setAvatar(QImage());
        QCOMPARE(entry->icon().pixmap(32, 32).toImage(), generic);

        QImage avatar(64, 64, QImage::Format_ARGB32);
        avatar.fill(Qt::red);
        // The entry takes the new avatar at once through the account's signal, so the icon is read
        // right after.
        account->setAvatar(avatar);
        const QImage shown = entry->icon().pixmap(32, 32).toImage();
        QVERIFY(shown != generic);
        // Circular: the corner stays clear, the middle is the avatar.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(QColor(shown.pixel(16, 16)), QColor(Qt::red));

        // The label's first line changes from "alice" to the display name, while the server line
        // stays.
        account->setDavDisplayName(QStringLiteral("Alice Liddell"));
        QCOMPARE(entry->text(), account->displayName());
        QCOMPARE(entry->iconText(), QStringLiteral("Alice Liddell\ncloud.example"));

        // A restyle shows the generic icon again, in the palette's colours.
        dialog.setPalette(QPalette(Qt::darkGray));
        // Compares with the avatar's picture and not with the first icon, because the generic one
        // may come out in other colours under the new palette.
        QVERIFY(entry->icon().pixmap(32, 32).toImage() != shown);
    }

    // An "&" in the name the server gives is a character on the account's button, not the mark
    // of a keyboard shortcut that the button hides, whether the name came first or later.
    void ampersandInDisplayName()
    {
        Accounts accounts;
        AccountState *state = accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        const AccountPtr account = state->account();
        // Set before the dialog exists; the second name further down arrives while it is open, so
        // both ways of labelling are covered.
        account->setDavDisplayName(QStringLiteral("Tom & Jerry"));
        SettingsDialog dialog(_gui.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The accounts lead the navigation.
        auto *button = qobject_cast<QToolButton *>(
                navigation(dialog)->widgetForAction(navigation(dialog)->actions().value(0)));
        // The cast gives null if the navigation had no entry or the entry no tool button.
        QVERIFY(button);
        QCOMPARE(button->toolTip(), account->displayName());
        // Reads the button anew at each call, as the second name changes its text. The first line
        // is the name, the second the server.
        const auto shownLines = [button] { return shownText(button->text()).split(QLatin1Char('\n')); };
        QCOMPARE(shownLines().value(0), QStringLiteral("Tom & Jerry"));
        // A single "&" left in the text would be taken for a shortcut here, so an empty result
        // means that it was doubled.
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());

        // Here the "&" is followed by "amp;": it must neither vanish as a mark nor be turned into
        // a plain "&".
        account->setDavDisplayName(QStringLiteral("R&amp;D"));
        QCOMPARE(shownLines().value(0), QStringLiteral("R&amp;D"));
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
    }

    void styleChangesRestyleOnce_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("palette") << int(QEvent::PaletteChange);
        QTest::newRow("application palette") << int(QEvent::ApplicationPaletteChange);
        QTest::newRow("style") << int(QEvent::StyleChange);
        // Qt follows a theme change with a style change of its own, which restyles again.
        QTest::newRow("theme") << int(QEvent::ThemeChange);
    }

    void styleChangesRestyleOnce()
    {
        QFETCH(int, kind);
        SettingsDialog dialog(_gui.get());
        // Emptied so that the style sheet found below must come from the event. The spy is made
        // afterwards, because setting a style sheet sends a style change of its own.
        dialog.setStyleSheet(QString());
        QSignalSpy restyled(&dialog, &SettingsDialog::styleChanged);
        QEvent event{QEvent::Type(kind)};
        // Delivered directly, so the restyle has happened when the call returns.
        QCoreApplication::sendEvent(&dialog, &event);
        if (kind == QEvent::ThemeChange)
            QVERIFY(!restyled.isEmpty());
        else
            QCOMPARE(restyled.size(), 1);
        QVERIFY(dialog.styleSheet().startsWith(QStringLiteral("#Settings { background: #")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("max-height: 1px; }")));
    }

    void darkPaletteReachesTheStyleSheet()
    {
        SettingsDialog dialog(_gui.get());
        QSignalSpy restyled(&dialog, &SettingsDialog::styleChanged);
        QPalette dark;
        // These two colours must turn up in the style sheet as hex numbers: 0x20, 0x21, 0x24
        // becomes #202124 for the dialog, and the Light colour becomes #303134 for the navigation.
        dark.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
        dark.setColor(QPalette::Light, QColor(0x30, 0x31, 0x34));
        QApplication::setPalette(dark);
        QTRY_VERIFY(restyled.size() >= 1);
        QVERIFY(dialog.styleSheet().startsWith(QStringLiteral("#Settings { background: #202124;")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("#settings_navigation_scroll { background: #303134;")));
    }

    void contentFollowsTheCurrentPage()
    {
        SettingsDialog dialog(_gui.get());
        // Until the delayed choice of a page is done there may be no current page, and a late
        // choice would undo the first trigger below.
        QTRY_VERIFY(dialog.currentPage());
        auto *stack = child<QStackedWidget>(&dialog, "settings_content");
        for (const char *title : {"General", "Advanced", "Info"}) {
            entryFor(dialog, QLatin1String(title))->trigger();
            // A plain QStackedWidget asks for the room of its largest page. This one has to follow
            // the page shown, while the width stays at 720 for the three pages.
            QCOMPARE(stack->sizeHint(), dialog.currentPage()->sizeHint());
            QCOMPARE(stack->sizeHint().width(), 720);
        }
    }

    void closeSavesGeometryAndShortcuts()
    {
        // Clears what an earlier run stored, so the geometry found after closing was written by
        // this dialog.
        ConfigFile::settingsWithGroup(QStringLiteral("Settings"))->remove(QStringLiteral("geometry"));
        {
            // Lives in a block of its own, so it is gone before the second dialog reads the stored
            // geometry.
            SettingsDialog dialog(_gui.get());
            dialog.show();
            QVERIFY(ParvellTest::waitForWindowExposed(&dialog));
            dialog.activateWindow();
            QVERIFY(ParvellTest::waitForWindowActive(&dialog));
            dialog.resize(1111, 666);

            // F12 and Ctrl+L open and close the log window.
            const auto logWindow = [] {
                const auto widgets = QApplication::topLevelWidgets();
                for (QWidget *widget : widgets) {
                    if (auto *browser = qobject_cast<LogBrowser *>(widget))
                        return browser;
                }
                return static_cast<LogBrowser *>(nullptr);
            };
            QTest::keyClick(&dialog, Qt::Key_F12);
            QVERIFY(logWindow() && logWindow()->isVisible());
            // The log window has come to the front, and the dialog's shortcuts work only while the
            // dialog is the active window.
            dialog.activateWindow();
            QVERIFY(ParvellTest::waitForWindowActive(&dialog));
            QTest::keyClick(&dialog, Qt::Key_L, Qt::ControlModifier);
            QVERIFY(!logWindow()->isVisible());

            // Ctrl+W closes the dialog, which is what stores the geometry.
            QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
            QVERIFY(!dialog.isVisible());
        }
        QVERIFY(ParvellTest::storedSetting(QStringLiteral("Settings/geometry")).isValid());
        SettingsDialog restored(_gui.get());
        // The size set before closing comes back without the new dialog being shown.
        QCOMPARE(restored.size(), QSize(1111, 666));
    }

    void trayOpensOneDialogAndClosesIt()
    {
        _gui->slotShowSettings();
        auto dialogs = QApplication::topLevelWidgets();
        // Turns null when the dialog is deleted, which the end of the test waits for.
        QPointer<SettingsDialog> dialog;
        for (QWidget *widget : std::as_const(dialogs)) {
            if (auto *settings = qobject_cast<SettingsDialog *>(widget))
                dialog = settings;
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        // A second request must bring back the open dialog and not make another; the loop counts
        // the settings dialogs among the top-level windows.
        _gui->slotShowSettings();
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += qobject_cast<SettingsDialog *>(widget) ? 1 : 0;
        QCOMPARE(count, 1);

        QSignalSpy activated(_gui.get(), &quenmarkGui::isShowingSettingsDialog);
        // Becoming active is what makes the GUI object announce the settings dialog.
        dialog->activateWindow();
        QTRY_VERIFY(activated.size() >= 1);

        Q_EMIT Systray::instance()->hideSettingsDialog();
        // The close deletes the dialog through WA_DeleteOnClose, and that deletion needs the event
        // loop.
        QTRY_VERIFY(dialog.isNull());
    }

    // The account pages' requests go to the tray windows of the account's tray user.
    void requestsReachTheTrayUser()
    {
        Accounts accounts;
        AccountState *first = accounts.add(QStringLiteral("alice"), QStringLiteral("https://cloud.example"));
        AccountState *second = accounts.add(QStringLiteral("bob"), QStringLiteral("https://other.example"));
        SettingsDialog dialog(_gui.get());
        auto *users = UserModel::instance();
        // The id is the account's place among the tray users and is negative when it has none, so
        // this makes sure there is one to switch to.
        const int secondUser = users->findUserIdForAccount(second);
        QVERIFY(secondUser >= 0);
        // Starts from the other user, so that a request that went nowhere cannot pass for a
        // switch.
        users->setCurrentUserId(users->findUserIdForAccount(first));
        // Emitted from the second account's page, found by its object name, as that page does when
        // its list of issues is asked for.
        Q_EMIT child<AccountSettings>(&dialog,
                                      qPrintable(QStringLiteral("accountSettings_") + second->account()->displayName()))
                ->showIssuesList(second);
        QCOMPARE(users->currentUserId(), secondUser);

        // Without a tray user nothing happens.
        users->setCurrentUserId(users->findUserIdForAccount(first));
        dialog.showIssuesList(nullptr);
        QCOMPARE(users->currentUserId(), users->findUserIdForAccount(first));
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
