/*
 * Checks the details shown for one file, first through the FileDetails object alone and then
 * through the QML window and the tray. The fixture's account and files are prepared once, together
 * with the tray's QML engine, and the tests share them, so changes to the server's capabilities
 * are undone at the end of a test. Tests of the object set a local path and read the properties
 * and signals that follow. Tests of the window find items by object name and drive the tabs
 * through the tray's signals.
 */
#include "activityendpoints.h"
#include "filedetails.h"
#include "filedetailsfixture.h"
#include "filetags.h"
#include "logcapture.h"
#include "qmlwarningguard.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>

using namespace HKV;

namespace {
// Walks the visual tree depth first and adds a parent before its children, so the first hit is the
// earliest in that order. It follows childItems() and not the QObject children, because what is
// drawn follows the visual parent.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, name, found);
}

// Gives the first match, hidden or not, and null if there is none, so it also reaches items on a
// tab that is not showing.
QQuickItem *item(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, name, found);
    return found.value(0);
}

// The items of a name that are drawn: visible themselves and in all their parents.
QList<QQuickItem *> shown(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, name, found);
    // remove_if only moves the visible items to the front; erase then cuts off the rest.
    found.erase(std::remove_if(found.begin(), found.end(), [](QQuickItem *item) { return !item->isVisible(); }),
                found.end());
    return found;
}
} // namespace

class TestFileDetails : public QObject
{
    Q_OBJECT

    FileDetailsFixture _f;
    // Made in init() and dropped in cleanup(), so each test function or data row has a guard of
    // its own.
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;

    int propfinds() const { return _f.server.log.count("PROPFIND"); }

    // Returns null if the QML does not load or the window is not exposed in time. The caller owns
    // the window, which closes when the pointer goes out of scope.
    std::unique_ptr<QQuickWindow> openWindow(const QString &localPath)
    {
        QQmlComponent component(Systray::instance()->trayEngine(),
                                QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml")));
        // The account and the path are passed as initial properties, so they are set before the
        // component completes and its bindings never run without them.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
                component.createWithInitialProperties({{QStringLiteral("accountState"), QVariant::fromValue(_f.state)},
                                                       {QStringLiteral("localPath"), localPath}})));
        if (!window) {
            qWarning() << component.errors();
            return nullptr;
        }
        window->show();
        if (!ParvellTest::waitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The tests compare formatted text such as "1.50 KiB", which would carry a decimal comma
        // under some system locales.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_f.setUp());
        // The root folder gets a tag of its own, so that it has something to show if a lookup were
        // to end there by mistake.
        TestServer::setFileTags(*_f.server.files().find(QStringLiteral("F")), {QStringLiteral("root tag")});
        TestServer::RemoteItem &tagged = *_f.server.files().find(QStringLiteral("F"));
        Q_UNUSED(tagged)
        QVERIFY(_f.store(_f.addFile(QStringLiteral("plain.txt"), 21, QByteArray(1536, 'x'))));
        SyncJournalFileRecord tagged2 = _f.addFile(QStringLiteral("tagged.txt"), 22);
        QVERIFY(_f.store(tagged2));
        // Two plain tags and three system tags make five in all. The window test expects three of
        // them drawn and "+2" for the others.
        TestServer::setFileTags(
                *_f.server.files().find(QStringLiteral("F/tagged.txt")),
                {QStringLiteral("red"), QStringLiteral("green")},
                {{QStringLiteral("blue"), {}}, {QStringLiteral("cyan"), {}}, {QStringLiteral("pink"), {}}});
        // The returned record is not stored, which leaves the file on disk and on the server but
        // unknown to the journal.
        _f.addFile(QStringLiteral("unsynced.txt"), 23);
        QJsonObject activity = TestServer::activityEntry(1, QStringLiteral("file_changed"),
                                                         QStringLiteral("You changed tagged.txt"));
        activity[QStringLiteral("object_id")] = 22;
        _f.server.model.defaultUser().activities.append(activity);
        // The types have to be registered before the engine loads QML that imports them.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    void cleanupTestCase() { _f.tearDown(); }

    void init()
    {
        _f.server.log.clear();
        _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>();
    }
    void cleanup() { _qmlWarnings.reset(); }

    void testAge_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // A time ahead of the clock stays in seconds and keeps its sign.
        QTest::newRow("in the future") << qint64(-5) << "-5 second(s) ago";
        QTest::newRow("59 s") << qint64(59) << "59 second(s) ago";
        // From here on the rows sit on both sides of the unit limits, and the division rounds
        // down: 3599 / 60 is 59.98 and gives 59 minutes, while 3600 gives 1 hour.
        QTest::newRow("60 s") << qint64(60) << "1 minute(s) ago";
        QTest::newRow("3599 s") << qint64(3599) << "59 minute(s) ago";
        QTest::newRow("3600 s") << qint64(3600) << "1 hour(s) ago";
        QTest::newRow("86400 s") << qint64(86400) << "1 day(s) ago";
        QTest::newRow("2591999 s") << qint64(2591999) << "29 day(s) ago";
        // A month counts as 30 days, 30 * 86400 = 2592000. One second less is still 29 days.
        QTest::newRow("2592000 s") << qint64(2592000) << "1 month(s) ago";
        QTest::newRow("31103999 s") << qint64(31103999) << "11 month(s) ago";
        // A year counts as 12 such months, 360 days or 31104000 seconds, and not as 365 days.
        QTest::newRow("31104000 s") << qint64(31104000) << "1 year(s) ago";
    }
    void testAge()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FileDetails::ageText(seconds), text);
    }

    void testHeader()
    {
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        const QString path = _f.localPath(QStringLiteral("plain.txt"));
        details.setLocalPath(path);
        // One new path gives one signal, although several properties change with it.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(details.name(), QStringLiteral("plain.txt"));
        // The file was made with 1536 bytes, and 1536 / 1024 is 1.50.
        QCOMPARE(details.sizeString(), QStringLiteral("1.50 KiB"));
        // Only the ending is compared, because the number depends on how long ago the setup wrote
        // the file.
        QVERIFY(details.lastChangedString().endsWith(QLatin1String("second(s) ago")));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + path);
        QVERIFY(!details.isFolder());
        QVERIFY(details.lockExpireString().isEmpty());
        QVERIFY(details.sharingAvailable());

        // A change on disk reaches the header.
        _f.dir.writeFile(QStringLiteral("f/plain.txt"), QByteArray(2048, 'y'));
        // Retried, since the news of the change comes through the event loop. The file keeps its
        // 2048 bytes for the tests that follow.
        QTRY_COMPARE(details.sizeString(), QStringLiteral("2.00 KiB"));
    }

    void testLock_data()
    {
        QTest::addColumn<qint64>("lockedAgo");
        QTest::addColumn<QString>("text");
        // The lock lasts 1800 seconds. Taken 90 seconds ago it has 1710 left, which is 28.5
        // minutes and is shown as 28.
        QTest::newRow("28 minutes left") << qint64(90) << "Locked by Bob - Expires in 28 minute(s)";
        // 1800 - 4000 is below zero, and the text stops at 0 minutes instead of going negative.
        QTest::newRow("expired") << qint64(4000) << "Locked by Bob - Expires in 0 minute(s)";
    }
    void testLock()
    {
        QFETCH(qint64, lockedAgo);
        QFETCH(QString, text);
        SyncJournalFileRecord record = _f.addFile(QStringLiteral("locked.txt"), 31);
        record._lockstate._locked = true;
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        // Counted back from now, so that time spent in the test matters little: the 28 minutes
        // hold from 1710 seconds left down to 1680, which gives 30 seconds of room for the wait
        // below.
        record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch() - lockedAgo;
        record._lockstate._lockTimeout = 1800;
        // Stored before the path is set, because the lock is read from the journal's record.
        QVERIFY(_f.store(record));
        FileDetails details;
        details.setLocalPath(_f.localPath(QStringLiteral("locked.txt")));
        QCOMPARE(details.lockExpireString(), text);
        // Refreshed while the record says locked.
        QSignalSpy refreshed(&details, &FileDetails::lockExpireStringChanged);
        QVERIFY(refreshed.wait(10000));
        // The signal comes even when the text is the same as before, and also for a lock that has
        // run out, as long as the record says locked.
        QCOMPARE(details.lockExpireString(), text);

        details.setLocalPath(_f.localPath(QStringLiteral("plain.txt")));
        QVERIFY(details.lockExpireString().isEmpty());
        // Drops signals that the change of path itself may have sent, so that the wait sees only
        // later ones.
        refreshed.clear();
        // Without a lock the refreshing must stop. The wait has to be longer than the refresh
        // interval, or it would pass without showing anything.
        QVERIFY(!refreshed.wait(7000));
    }

    // Tags are asked for the file's own server path; a file the journal does not know shows
    // none, not those of the folder's root.
    void testTags()
    {
        FileDetails details;
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(_f.localPath(QStringLiteral("tagged.txt")));
        QCOMPARE(tagModelChanged.size(), 1);
        FileTagModel *tags = details.fileTagModel();
        QVERIFY(tags);
        QCOMPARE(tags->serverRelativePath(), QStringLiteral("/F/tagged.txt"));
        // The model exists at once, but its count arrives with the server's reply, hence the
        // retry.
        QTRY_COMPARE(tags->totalTags(), 5);

        details.setLocalPath(_f.localPath(QStringLiteral("unsynced.txt")));
        QCOMPARE(details.fileTagModel(), nullptr);
        // Going from a model to none is a change too and is signalled.
        QCOMPARE(tagModelChanged.size(), 2);
        details.setLocalPath(_f.localPath(QStringLiteral("plain.txt")));
        QVERIFY(details.fileTagModel());
        // One request each for tagged.txt and plain.txt. A third would mean that the file missing
        // from the journal was asked about after all.
        QTRY_COMPARE(_f.server.log.count("PROPFIND"), 2);
        for (const auto &request : _f.server.log.find("PROPFIND"))
            QVERIFY2(!request.path.endsWith(QLatin1String("/F")), qPrintable(request.path));
    }

    // A placeholder's tags are those of the server's file, whose name has no placeholder suffix;
    // without suffixes the journal's path is the server's.
    void testPlaceholderTags_data()
    {
        QTest::addColumn<bool>("suffixMode");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("serverPath");
        QTest::newRow("suffix mode, placeholder") << true << int(VAzerEnums::ItemTypeVirtualFile) << "/V/doc.txt";
        // A file waiting for its content still has the placeholder name on disk, so the suffix
        // comes off here as well.
        QTest::newRow("suffix mode, to be hydrated")
                << true << int(VAzerEnums::ItemTypeVirtualFileDownload) << "/V/doc.txt";
        // For a regular file the ending is part of its real name, even in suffix mode, and has to
        // stay.
        QTest::newRow("suffix mode, hydrated file") << true << int(VAzerEnums::ItemTypeFile) << "/V/doc.txt.parvell";
        QTest::newRow("no suffixes") << false << int(VAzerEnums::ItemTypeVirtualFile) << "/F/doc.txt.parvell";
    }
    void testPlaceholderTags()
    {
        QFETCH(bool, suffixMode);
        QFETCH(int, type);
        QFETCH(QString, serverPath);
        Folder *folder = _f.folder;
        if (suffixMode) {
            // The first suffix row creates this folder and the later ones find it again by its
            // alias. It stays until tearDown() unloads all folders.
            folder = FolderMan::instance()->folder(QStringLiteral("v"));
            if (!folder) {
                FolderDefinition definition;
                definition.alias = QStringLiteral("v");
                definition.localPath = _f.dir.filePath(QStringLiteral("v")) + QLatin1Char('/');
                definition.targetPath = QStringLiteral("/V");
                definition.paused = true;
                definition.virtualFilesMode = Vfs::WithSuffix;
                _f.dir.writeFile(QStringLiteral("v/.keep"), "");
                folder = FolderMan::instance()->addFolder(_f.state, definition);
            }
            QVERIFY(folder);
            // The expected paths hold only if the requested mode really took effect.
            QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        }
        const QString local = folder->cleanPath() + QStringLiteral("/doc.txt.parvell");
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SyncJournalFileRecord record;
        // The journal keeps the path as it is on disk, with the suffix, so taking it off is left
        // to the code under test.
        record._path = "doc.txt.parvell";
        record._type = VAzerEnums::ItemType(type);
        record._fileId = "00000077prvl";
        record._etag = "e";
        record._modtime = QDateTime::currentSecsSinceEpoch();
        // The suffix rows write the same path with different types, so the record must be in the
        // journal before the details look it up.
        QVERIFY(folder->journalDb()->setFileRecord(record));

        FileDetails details;
        details.setLocalPath(local);
        QVERIFY(details.fileTagModel());
        // The expected path is the folder's target path followed by the name: "/V" and "doc.txt"
        // for a placeholder, "/V" and "doc.txt.parvell" for a hydrated file.
        QCOMPARE(details.fileTagModel()->serverRelativePath(), serverPath);
    }

    void testOutsideEveryFolder()
    {
        ParvellTest::LogCapture log;
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        details.setLocalPath(_f.dir.writeFile(QStringLiteral("elsewhere.txt"), "x"));
        QVERIFY(log.contains(QStringLiteral("No folder found for path:")));
        // The path is taken over, as the last check shows, but no file change is announced for it.
        QCOMPARE(changed.size(), 0);
        QVERIFY(details.lockExpireString().isEmpty());
        QCOMPARE(details.fileTagModel(), nullptr);
        QVERIFY(details.sharingAvailable());
        // An empty path is ignored and the previous one stays.
        details.setLocalPath({});
        QVERIFY(details.localPath().endsWith(QLatin1String("elsewhere.txt")));
    }

    // The window against the server: header, tags, the file's activity, the tabs the tray asks for.
    void testWindow()
    {
        const QString path = _f.localPath(QStringLiteral("tagged.txt"));
        auto window = openWindow(path);
        QVERIFY(window);
        QQuickItem *content = window->contentItem();
        // Only the start is compared, up to the separator, and what follows it is left open.
        QTRY_VERIFY2(window->title().startsWith(QStringLiteral("File details of tagged.txt · ")),
                     qPrintable(window->title()));
        QCOMPARE(shown(content, QStringLiteral("fileDetailsName")).first()->property("text").toString(),
                 QStringLiteral("tagged.txt"));
        QTRY_COMPARE(shown(content, QStringLiteral("fileTag")).size(), 3);
        QCOMPARE(shown(content, QStringLiteral("fileTagOverflow")).first()->property("text").toString(),
                 QStringLiteral("+2"));
        QVERIFY(shown(content, QStringLiteral("fileDetailsLock")).isEmpty());
        QVERIFY(shown(content, QStringLiteral("fileDetailsCloseButton")).isEmpty());
        QVERIFY(!shown(content, QStringLiteral("sharingTab")).isEmpty());

        auto *activity = item(content, QStringLiteral("fileActivityView"));
        QVERIFY(activity);
        // The server's only activity belongs to id 22, which is tagged.txt. It is loaded after the
        // window opens, hence the retry.
        QTRY_COMPARE(activity->property("count").toInt(), 1);

        auto *swipe = item(content, QStringLiteral("fileDetailsSwipeView"));
        QCOMPARE(swipe->property("currentIndex").toInt(), 0);
        // A request for another file must not move this window, or every open details window would
        // switch tabs together.
        Q_EMIT Systray::instance()->showFileDetailsPage(_f.localPath(QStringLiteral("plain.txt")),
                                                        Systray::FileDetailsPage::Sharing);
        QCOMPARE(swipe->property("currentIndex").toInt(), 0);
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Sharing);
        // Read right after the signal without a retry, so the window has to react to it directly.
        QCOMPARE(swipe->property("currentIndex").toInt(), 1);
        // The sharing tab holds the share views, pointed at the same file.
        auto *shareView = item(content, QStringLiteral("shareViewLoader"))->property("item").value<QQuickItem *>();
        QVERIFY(shareView);
        QCOMPARE(shareView->property("localPath").toString(), path);
        QCOMPARE(shareView->property("fileDetails").value<QObject *>()->property("name").toString(),
                 QStringLiteral("tagged.txt"));
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Activity);
        QCOMPARE(swipe->property("currentIndex").toInt(), 0);
    }

    // Where the server offers unified sharing, a file's activity still opens in the file-details
    // window: the sharing dialog has no activity to show.
    void testTrayOpensActivity()
    {
        _f.server.model.setCapability(QStringLiteral("sharing/api_enabled"), true);
        _f.useServerCapabilities();
        // QVERIFY and QCOMPARE return from the slot when they fail. The guard puts the
        // capabilities back on that way out too, so later tests do not inherit them.
        const auto restore = qScopeGuard([this] {
            _f.server.model.setCapability(QStringLiteral("sharing"), QJsonValue());
            _f.useServerCapabilities();
        });
        QVERIFY(_f.state->account()->capabilities().unifiedSharingAvailable());
        const QString path = _f.localPath(QStringLiteral("tagged.txt"));
        // The tray does not hand out its window, so it is found among the top-level windows by its
        // path. A window without that property yields an empty string and does not match.
        const auto detailsWindows = [&path] {
            QList<QQuickWindow *> found;
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible() && window->property("localPath").toString() == path)
                    found.append(qobject_cast<QQuickWindow *>(window));
            }
            return found;
        };
        Systray::instance()->createFileActivityDialog(path);
        QCOMPARE(detailsWindows().size(), 1);
        // Becomes null when the window is destroyed, which the last check waits for; a plain
        // pointer would dangle.
        QPointer<QQuickWindow> window = detailsWindows().first();
        QVERIFY(window->title().startsWith(QStringLiteral("File details of tagged.txt")));
        auto *swipe = item(window->contentItem(), QStringLiteral("fileDetailsSwipeView"));
        QVERIFY(swipe);
        QCOMPARE(swipe->property("currentIndex").toInt(), 0);

        // Asked again, the open window comes up.
        Systray::instance()->createFileActivityDialog(path);
        // Comparing the whole list shows both that no second window was opened and that the first
        // is still the one in use.
        QCOMPARE(detailsWindows(), QList<QQuickWindow *>{window.data()});
        Systray::instance()->destroyDialog(window);
        QTRY_VERIFY(!window);
    }

    // Without sharing on the server the tab is gone and the tray cannot open it.
    void testWindowWithoutSharing()
    {
        _f.server.model.setCapability(QStringLiteral("files_sharing/api_enabled"), false);
        // The account keeps its own capabilities, so a change on the server model counts only
        // after this call. It comes before the window is opened, which then starts without
        // sharing.
        _f.useServerCapabilities();
        const auto restore = qScopeGuard([this] {
            _f.server.model.setCapability(QStringLiteral("files_sharing/api_enabled"), true);
            _f.useServerCapabilities();
        });
        const QString path = _f.localPath(QStringLiteral("plain.txt"));
        auto window = openWindow(path);
        QVERIFY(window);
        QQuickItem *content = window->contentItem();
        QTRY_VERIFY(shown(content, QStringLiteral("sharingTab")).isEmpty());
        auto *swipe = item(content, QStringLiteral("fileDetailsSwipeView"));
        QVERIFY(swipe);
        Q_EMIT Systray::instance()->showFileDetailsPage(path, Systray::FileDetailsPage::Sharing);
        QCOMPARE(swipe->property("currentIndex").toInt(), 0);
        // The loader itself is still there but has built no share view.
        QCOMPARE(item(content, QStringLiteral("shareViewLoader"))->property("item").value<QQuickItem *>(), nullptr);
    }
};

QTEST_MAIN(TestFileDetails)
#include "testfiledetails.moc"
