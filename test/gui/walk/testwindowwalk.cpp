#include "account.h"
#include "accountstate.h"
#include "activity.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folder.h"
#include "guiutility.h"
#include "invalidfilenamedialog.h"
#include "nativetraymenu.h"
#include "qmlwarningguard.h"
#include "quenmarkgui.h"
#include "sampleaccount.h"
#include "systray.h"
#include "traytestutil.h"
#include "utility.h"
#include "vfsdownloaderrordialog.h"
#include "windowwalker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

namespace {

// Where the program hands a URL to the desktop: kept, nothing opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

const QStringList urlSchemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
                             QStringLiteral("mailto")};

template<typename Window>
QList<Window *> shownWindowsOf()
{
    QList<Window *> found;
    if constexpr (std::is_same_v<Window, QWidget>) {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (widget->isVisible() && !qobject_cast<QMenu *>(widget))
                found.append(widget);
        }
    } else {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
                found.append(quick);
        }
    }
    return found;
}

// The window of the kind that the action opens; null when none did.
template<typename Window>
Window *opened(const std::function<void()> &action)
{
    const auto before = shownWindowsOf<Window>();
    action();
    Window *found = nullptr;
    QTest::qWaitFor(
            [&] {
                for (Window *window : shownWindowsOf<Window>()) {
                    if (!before.contains(window))
                        found = window;
                }
                return found != nullptr;
            },
            10000);
    return found;
}

// The tray's menu, as a click on the icon opens it where the desktop has a tray (this
// platform has none, which would make the click open the settings instead).
QMenu *openTrayMenu()
{
    NativeTrayMenu::close();
    NativeTrayMenu::show(Systray::instance(), {}, Systray::WindowPosition::Default);
    QMenu *menu = NativeTrayMenu::openPopup();
    if (!menu || !QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000))
        return nullptr;
    return menu;
}

// An entry of the tray menu clicked; each step is an entry's text or "#N", the Nth entry one
// can click.
void clickTrayEntry(const QStringList &path)
{
    QMenu *menu = openTrayMenu();
    for (int step = 0; menu && step < path.size(); ++step) {
        QList<QAction *> entries = menu->actions();
        entries.removeIf([](QAction *a) { return !a->isVisible() || !a->isEnabled() || a->isSeparator(); });
        const QString &name = path.at(step);
        QAction *entry = nullptr;
        if (name.startsWith(QLatin1Char('#')))
            entry = entries.value(name.mid(1).toInt());
        for (QAction *candidate : std::as_const(entries)) {
            if (!entry && candidate->text() == name)
                entry = candidate;
        }
        if (!entry)
            return;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        menu = entry->menu();
        if (menu && !QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000))
            return;
    }
}

QWidget *openSettings()
{
    return opened<QWidget>([] { clickTrayEntry({QStringLiteral("Settings")}); });
}

// A button of the settings window's account page clicked.
QQuickWindow *fromAccountPage(const char *button)
{
    QWidget *settings = openSettings();
    auto *shortcut = settings ? settings->findChild<QPushButton *>(QLatin1String(button)) : nullptr;
    if (!shortcut)
        return nullptr;
    return opened<QQuickWindow>([shortcut] { QTest::mouseClick(shortcut, Qt::LeftButton); });
}

} // namespace

// Every window and dialog opened the way a user reaches it, and each control in it activated
// once, against the sample account whose server texts hold markup: nothing may crash, print a
// QML warning or stay blank.
class TestWindowWalk : public QObject
{
    Q_OBJECT

    std::unique_ptr<TrayDesktop> _desktop;
    std::unique_ptr<quenmarkGui> _gui;
    std::unique_ptr<SampleAccount> _sample;
    UrlRecorder _urls;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

    QString syncedFile(const QString &name) const { return _sample->folder->cleanPath() + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _desktop = std::make_unique<TrayDesktop>();
        QString error;
        QVERIFY2(_desktop->start(&error), qPrintable(error));
        _gui = std::make_unique<quenmarkGui>(nullptr);
        _sample = std::make_unique<SampleAccount>();
        const QString failure = _sample->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        _sample->addMarkupTexts();
        Utility::setMessageBoxAnswerer(
                [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons buttons) {
                    // The answer that changes nothing.
                    for (auto button : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close})
                        if (buttons & button)
                            return button;
                    return QMessageBox::Ok;
                });
        // The folder wizard asks for a local folder: a new one beside the sample's.
        const QString newFolder = _sample->local.filePath(QStringLiteral("Projects"));
        QVERIFY(QDir().mkpath(newFolder));
        Utility::setDirectoryChooser([newFolder](QWidget *, const QString &, const QString &) { return newFolder; });
        Utility::setBrowserOpener([this](const QUrl &url) {
            _urls.open(url);
            return true;
        });
        for (const auto &scheme : urlSchemes)
            QDesktopServices::setUrlHandler(scheme, &_urls, "open");
    }
    void cleanupTestCase()
    {
        for (const auto &scheme : urlSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
        Utility::setBrowserOpener({});
        Utility::setDirectoryChooser({});
        Utility::setMessageBoxAnswerer({});
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->removeAccountState(_sample->state);
        NetworkTest::flushDeferredDeletes();
        _gui.reset();
        _sample.reset();
        _desktop.reset();
    }
    void init()
    {
        // A click before may have signed the account out.
        _sample->state->setState(AccountState::Connected);
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
    }
    void cleanup()
    {
        NativeTrayMenu::close();
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows)
            window->close();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        QCoreApplication::processEvents();
        _qmlWarnings.reset();
    }

    void walk_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *window :
             {"tray menu", "activities", "user status", "assistant", "search", "settings", "folder wizard",
              "account wizard", "file details", "share dialog", "resolve conflicts", "call notification",
              "conflict dialog", "invalid file name", "case clash", "download error"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }
    void walk()
    {
        QFETCH(QString, window);
        WindowWalker walker;
        // The end of the program, not of a window.
        walker.setSkippedTexts({QStringLiteral("Quit")});
        const AccountPtr account = _sample->state->account();
        Folder *folder = _sample->folder;
        const QDir local(folder->path());

        if (window == QLatin1String("tray menu")) {
            walker.walkMenu(window, &openTrayMenu);
        } else if (window == QLatin1String("activities")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] {
                                clickTrayEntry({QStringLiteral("#0"), QStringLiteral("More activity\u2026")});
                            });
                        }));
        } else if (window == QLatin1String("user status")) {
            // The first entry of the account's menu: its status.
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] {
                                clickTrayEntry({QStringLiteral("#0"), QStringLiteral("#0")});
                            });
                        }));
        } else if (window == QLatin1String("assistant")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] {
                                clickTrayEntry({QStringLiteral("#0"), QStringLiteral("Assistant")});
                            });
                        }));
        } else if (window == QLatin1String("search")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            QQuickWindow *search = fromAccountPage("searchShortcutButton");
                            auto *input
                                    = search ? search->findChild<QQuickItem *>(QStringLiteral("searchInput")) : nullptr;
                            if (!input)
                                return search;
                            // Results to click: the user types a word.
                            QTest::mouseClick(
                                    search, Qt::LeftButton, {},
                                    input->mapToScene(QPointF(input->width() / 2, input->height() / 2)).toPoint());
                            for (const char key : {'p', 'l', 'a', 'n'})
                                QTest::keyClick(search, key);
                            QTest::qWaitFor([search] {
                                const auto lists
                                        = search->findChildren<QQuickItem *>(QStringLiteral("searchResultsList"));
                                return !lists.isEmpty() && lists.first()->property("count").toInt() > 0;
                            });
                            return search;
                        }));
        } else if (window == QLatin1String("settings")) {
            walker.walk(window, WindowWalker::WidgetOpener(&openSettings));
        } else if (window == QLatin1String("folder wizard")) {
            walker.setKeptDialogClass(QStringLiteral("HKV::FolderWizard"));
            walker.walk(window, WindowWalker::WidgetOpener([] {
                            QWidget *settings = openSettings();
                            auto *folders = settings
                                    ? settings->findChild<QAbstractItemView *>(QStringLiteral("_folderList"))
                                    : nullptr;
                            if (!folders)
                                return static_cast<QWidget *>(nullptr);
                            // The last row of the folder list: "Add Folder Sync Connection".
                            auto *model = folders->model();
                            const QRect row = folders->visualRect(model->index(model->rowCount() - 1, 0));
                            const QPoint point(row.left() + 10, row.center().y());
                            return opened<QWidget>([folders, point] {
                                QCursor::setPos(folders->viewport()->mapToGlobal(point));
                                QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, point);
                            });
                        }));
        } else if (window == QLatin1String("account wizard")) {
            walker.walk(window, WindowWalker::QuickOpener([] {
                            return opened<QQuickWindow>([] { clickTrayEntry({QStringLiteral("Add account")}); });
                        }));
        } else if (window == QLatin1String("file details")) {
            // As the file manager's "Activity" entry asks for it.
            const QString path = syncedFile(QStringLiteral("Documents/Plan.odt"));
            walker.walk(window, WindowWalker::QuickOpener([path] {
                            return opened<QQuickWindow>(
                                    [path] { Systray::instance()->createFileActivityDialog(path); });
                        }));
        } else if (window == QLatin1String("share dialog")) {
            // As the file manager's "Share" entry asks for it.
            const QString path = syncedFile(QStringLiteral("Notes.md"));
            walker.walk(window, WindowWalker::QuickOpener([path] {
                            return opened<QQuickWindow>([path] { Systray::instance()->createShareDialog(path); });
                        }));
        } else if (window == QLatin1String("resolve conflicts")) {
            const QStringList copies = local.entryList({QStringLiteral("Notes (conflicted copy*")}, QDir::Files);
            QVERIFY(!copies.isEmpty());
            ActivityList conflicts;
            Activity conflict;
            conflict.type = Activity::SyncFileItemType;
            conflict.id = 1;
            conflict.folder = folder->alias();
            conflict.file = copies.constFirst();
            conflict.syncFileItemStatus = SyncFileItem::Conflict;
            conflicts.append(conflict);
            walker.walk(window, WindowWalker::QuickOpener([conflicts] {
                            return opened<QQuickWindow>(
                                    [conflicts] { Systray::instance()->createResolveConflictsDialog(conflicts); });
                        }));
        } else if (window == QLatin1String("call notification")) {
            Activity call;
            call.type = Activity::NotificationType;
            call.objectType = QStringLiteral("call");
            call.subject = QStringLiteral("<img src=\"https://cloud.example.org/a.png\"><b>Ann</b> is calling you");
            ActivityLink answer;
            answer.label = QStringLiteral("<b>Answer</b>");
            answer.verb = "WEB";
            answer.primary = true;
            answer.link = QStringLiteral("https://cloud.example.org/call/k2x9");
            call.links = {answer};
            call.varloNotificationData.conversationToken = QStringLiteral("k2x9");
            auto state = AccountManager::instance()->accounts().constFirst();
            int id = 100;
            walker.walk(window, WindowWalker::QuickOpener([call, state, &id]() mutable {
                            // Each call rings once.
                            call.id = ++id;
                            return opened<QQuickWindow>([&] { Systray::instance()->createCallDialog(call, state); });
                        }));
        } else {
            // The dialogs of a file problem, as the activity list opens them.
            const QStringList copies = local.entryList({QStringLiteral("Notes (conflicted copy*")}, QDir::Files);
            QVERIFY(!copies.isEmpty());
            const QString refused = local.filePath(QStringLiteral("Documents/Budget: 2026?.ods"));
            QFile refusedFile(refused);
            QVERIFY(refusedFile.open(QIODevice::WriteOnly));
            refusedFile.close();
            std::unique_ptr<QWidget> dialog;
            const auto show = [&dialog](QWidget *made) {
                return WindowWalker::WidgetOpener([&dialog, made] {
                    if (!dialog)
                        dialog.reset(made);
                    dialog->show();
                    return dialog.get();
                });
            };
            if (window == QLatin1String("conflict dialog")) {
                auto *conflictDialog = new ConflictDialog;
                conflictDialog->setBaseFilename(QStringLiteral("Notes.md"));
                conflictDialog->setLocalVersionFilename(local.filePath(copies.constFirst()));
                conflictDialog->setRemoteVersionFilename(local.filePath(QStringLiteral("Notes.md")));
                walker.walk(window, show(conflictDialog));
            } else if (window == QLatin1String("invalid file name")) {
                walker.walk(
                        window,
                        show(new InvalidFilenameDialog(account, folder, refused, InvalidFilenameDialog::PresentOnServer,
                                                       InvalidFilenameDialog::InvalidOnSystem)));
            } else if (window == QLatin1String("case clash")) {
                const QString copy = local.filePath(Utility::makeCaseClashConflictFileName(
                        QStringLiteral("Photos/lake.jpg"), QDateTime::currentDateTime().addSecs(-600)));
                QFile clashing(copy);
                QVERIFY(clashing.open(QIODevice::WriteOnly));
                clashing.close();
                walker.walk(window,
                            show(new CaseClashFilenameDialog(account, folder,
                                                             local.filePath(QStringLiteral("Photos/lake.jpg")), copy)));
            } else {
                walker.walk(window,
                            show(new VfsDownloadErrorDialog(QStringLiteral("Photos/<b>Lake</b>.jpg"),
                                                            QStringLiteral("<img src=\"https://x/y.png\">failed"))));
            }
        }
        QVERIFY2(walker.problems().isEmpty(), qPrintable(walker.problems().join(QLatin1Char('\n'))));
        QVERIFY2(walker.clicks() > 0, "nothing was clicked");
        const QStringList warnings = _qmlWarnings->takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWindowWalk)
#include "testwindowwalk.moc"
