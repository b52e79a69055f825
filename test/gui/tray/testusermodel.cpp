/*
 * Checks UserModel, the list of users shown in the tray, against the accounts held by
 * AccountManager. The tests add accounts on one in-process server, remove or select them, then
 * compare the model's rows, its current user and its signals. Both the model and the managers are
 * process-wide singletons, so state carries over between tests unless cleanup() empties it. The
 * order matters too: the first test has to run before anything else has created the model. Message
 * boxes are answered by zero-delay timers queued before the call that opens the box.
 */
#include "accountmanager.h"
#include "accountrelease.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "messageboxfit.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "user.h"
#include "usermodel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace HKV;

namespace {

// Answers the next message box with the button of that text.
void answerNextBox(const QString &buttonText)
{
    // The timer fires once, from the event loop the box runs while removeAccount() waits. It
    // therefore has to be queued before that call; if no box is visible when it fires, nothing is
    // clicked.
    QTimer::singleShot(0, [buttonText] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            for (QAbstractButton *button : box->buttons()) {
                // The whole label must match, so a reworded button leaves the box unanswered.
                if (button->text() == buttonText)
                    button->click();
            }
        }
    });
}

} // namespace

class TestUserModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;

    // Accounts of the program's account manager, all on the one test server.
    QList<AccountState *> addAccounts(int count)
    {
        QList<AccountState *> states;
        for (int i = 0; i < count; ++i)
            states.append(AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(*_server)));
        return states;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Redirects the locations QStandardPaths reports to test ones, which must happen before
        // any code asks for a path.
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestServer::Server>();
    }

    void cleanup()
    {
        for (const auto &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        NetworkTest::flushDeferredDeletes();
        // An empty model lets the next test count its rows from 0; -1 stands for no current user.
        QCOMPARE(UserModel::instance()->count(), 0);
        QCOMPARE(UserModel::instance()->currentUserId(), -1);
    }

    // Runs first, so that it makes the model: the accounts of the start-up are listed at once and
    // the one selected last time is current again.
    void startsWithTheLastSelectedAccount()
    {
        // The accounts and the stored selection must exist before the first UserModel::instance()
        // call. Even cleanup() makes that call, so a test placed ahead of this one would create
        // the model too early.
        const auto states = addAccounts(3);
        bool ok = false;
        const uint second = states.at(1)->account()->id().toUInt(&ok);
        QVERIFY(ok);
        ConfigFile().setLastSelectedAccount(second);
        auto *model = UserModel::instance();
        QCOMPARE(model->count(), 3);
        QCOMPARE(model->currentUserId(), 1);
        QCOMPARE(model->currentUser()->accountState().data(), states.at(1));
        // Building the model must not overwrite the stored selection.
        QCOMPARE(ConfigFile().lastSelectedAccount(), second);
    }

    // An account removed behind the tray's back (a remote wipe, the settings) takes its row and
    // its user with it; the rows after it report their changes at their new place.
    void removedAccountTakesItsRow()
    {
        auto *model = UserModel::instance();
        ParvellTest::AccountRelease release;
        const auto states = addAccounts(3);
        QCOMPARE(model->count(), 3);
        model->setCurrentUserId(2);
        // The QPointer turns null once this user is destroyed, which is checked further down; the
        // last user is expected to survive, so a plain pointer does for it.
        const QPointer<User> removed = model->user(0);
        User *last = model->user(2);

        // Watching starts before the removal, so the single signal counted below also shows that
        // the removal itself emitted no dataChanged.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        AccountManager::instance()->deleteAccount(states.at(0));
        QCOMPARE(model->count(), 2);
        QCOMPARE(model->currentUserId(), 1);
        QCOMPARE(model->currentUser(), last);
        QVERIFY(model->findUserForAccount(states.at(1)));

        Q_EMIT last->statusChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        // Argument 2 of dataChanged is the list of roles, and the comparison includes their order.
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
                 (QList<int>{UserModel::StatusRole, UserModel::StatusIconRole, UserModel::StatusEmojiRole,
                             UserModel::StatusMessageRole}));

        // The user may be destroyed only after the event loop has run, so this waits instead of
        // checking at once.
        QTRY_VERIFY(removed.isNull());
        // The other two accounts go here and not in cleanup(), since the release check below needs
        // all three gone while the test still runs.
        for (const auto &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        NetworkTest::flushDeferredDeletes();
        QTRY_VERIFY_WITH_TIMEOUT(release.allFreed(), 20000);
    }

    // Which user is current after a row goes; "user" is the current user's row before.
    void currentAfterRemoval_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("user");
        QTest::newRow("before the current") << 3 << 2 << 0 << 1 << 2;
        // No row follows the removed one, so the current row falls back from 2 to 1.
        QTest::newRow("the current, last") << 3 << 2 << 2 << 1 << 1;
        // The row number stays 1, but the user formerly at row 2 has moved up into it.
        QTest::newRow("the current, middle") << 3 << 1 << 1 << 1 << 2;
        QTest::newRow("after the current") << 3 << 0 << 2 << 0 << 0;
        QTest::newRow("first of two") << 2 << 1 << 0 << 0 << 1;
        QTest::newRow("the only one") << 1 << 0 << 0 << -1 << -1;
    }
    void currentAfterRemoval()
    {
        QFETCH(int, rows);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, expected);
        QFETCH(int, user);
        auto *model = UserModel::instance();
        const auto states = addAccounts(rows);
        model->setCurrentUserId(current);
        // Looked up before the removal, because rows shift afterwards. For the only account, row
        // -1 gives null, which is what currentUser() must then return.
        User *stays = model->user(user);
        AccountManager::instance()->deleteAccount(states.at(removed));
        QCOMPARE(model->currentUserId(), expected);
        QCOMPARE(model->currentUser(), stays);
        // Counts the flagged rows, so a stale flag left on a second row fails as well as a missing
        // one.
        int flagged = 0;
        for (int row = 0; row < model->count(); ++row)
            flagged += model->data(model->index(row), UserModel::IsCurrentUserRole).toBool() ? 1 : 0;
        QCOMPARE(flagged, expected >= 0 ? 1 : 0);
    }

    // Removal asks first; cancelling keeps everything, confirming removes the account once.
    void removeAccountAsksFirst()
    {
        auto *model = UserModel::instance();
        addAccounts(2);
        // Covers both attempts, so the one removal counted at the end also rules out a removal on
        // cancel.
        QSignalSpy removedRows(model, &QAbstractItemModel::rowsRemoved);

        answerNextBox(QStringLiteral("Cancel"));
        model->removeAccount(1);
        QCOMPARE(model->count(), 2);
        QCOMPARE(AccountManager::instance()->accounts().size(), 2);

        const QString kept = model->user(0)->account()->id();
        answerNextBox(QStringLiteral("Remove connection"));
        model->removeAccount(1);
        QCOMPARE(model->count(), 1);
        QCOMPARE(removedRows.size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(model->user(0)->account()->id(), kept);
    }

    // A long account name in the question shows shortened in its middle, as the characters it
    // is, so that the box does not cut it off at its edge.
    void removeAccountLongName()
    {
        auto *model = UserModel::instance();
        const auto states = addAccounts(1);
        // The name is 215 characters long and holds a tag and an entity as literal text; if the
        // box took it for markup, the tag would vanish and the entity would become a plain
        // ampersand.
        const QString name = QStringLiteral("<b>Ann &amp; %1 end").arg(QStringLiteral("Quarterly").repeated(22));
        states.first()->account()->setDavDisplayName(name);
        QString shown;
        // Stays non-empty if the timer finds no box, so the last check cannot pass by accident.
        QString cut = QStringLiteral("no box");
        QTimer::singleShot(0, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible())
                    continue;
                // Turns the box's rich text into the characters a user would read, which the
                // checks below compare.
                QTextDocument document;
                document.setHtml(box->text());
                shown = document.toPlainText();
                // Measured while the box is still open; rejecting it afterwards counts as a
                // cancel, so the account stays.
                cut = ParvellTest::cutInMessageBox(box);
                box->reject();
            }
        });
        model->removeAccount(0);
        QCOMPARE(model->count(), 1);
        // Start and end of the name must survive around the ellipsis (0x2026), while the full name
        // must not appear.
        QVERIFY2(shown.contains(QLatin1String("the account <b>Ann &amp; Quarterly")) && !shown.contains(name)
                         && shown.contains(QChar(0x2026)) && shown.contains(QLatin1String("rly end?")),
                 qPrintable(shown));
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }

    // A folder's own notice reaches the user of the folder's account, once.
    void folderNoticesReachTheirUser()
    {
        auto *model = UserModel::instance();
        const auto states = addAccounts(2);
        ParvellTest::ScratchDir dir;
        FolderDefinition definition;
        definition.alias = QStringLiteral("notices");
        definition.localPath = dir.mkpath(QStringLiteral("sync")) + QLatin1Char('/');
        definition.journalPath = QStringLiteral(".sync_notices.db");
        definition.targetPath = QStringLiteral("/");
        Folder *folder = FolderMan::instance()->addFolder(states.at(1), definition);
        // A failed comparison returns early, and the guard still removes the folder then. Declared
        // after dir, it runs before the scratch directory goes.
        const auto removeFolder = qScopeGuard([folder] { FolderMan::instance()->removeFolder(folder); });

        folder->slotExistingFolderNowBig(QStringLiteral("big"));
        // The same path is reported twice on purpose: only one activity row may result.
        folder->slotExistingFolderNowBig(QStringLiteral("big"));
        QCOMPARE(model->user(0)->activityModel()->rowCount(), 0);
        const auto rows = model->user(1)->activityModel()->activityList();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().folder, QStringLiteral("notices"));
        QCOMPARE(rows.first().links.first().verb, QByteArray("WHITELIST_FOLDER"));
    }

    // Out-of-range rows do nothing and answer empty values.
    void invalidRows()
    {
        auto *model = UserModel::instance();
        addAccounts(1);
        QVERIFY(!model->user(1));
        QVERIFY(!model->user(-1));
        QVERIFY(!model->data(model->index(1), UserModel::NameRole).isValid());
        QVERIFY(!model->isUserConnected(5));
        QVERIFY(model->syncStatusIconImage(3).isNull());
        // No answer is queued here, so the call has to return without asking.
        model->removeAccount(4);
        model->setCurrentUserId(7);
        QCOMPARE(model->currentUserId(), 0);
        QCOMPARE(model->data(model->index(0), UserModel::IdRole).toInt(), 0);
    }
};

// The message boxes need a QApplication, which this macro creates in a build with Qt Widgets.
QTEST_MAIN(TestUserModel)
#include "testusermodel.moc"
