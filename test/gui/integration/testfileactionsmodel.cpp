/*
 * Drives a FileActionsModel against an in-process server whose capabilities announce three
 * context-menu actions. One account, one sync folder and one journal record are set up first and
 * shared by the tests, which mostly build a fresh model on them. A request leaves through
 * createRequest, meets the server's log or its fault table, and comes back as a response label and
 * URL. Opened links end in a list instead of a browser. The last test loads the QML window around
 * the same kind of model, and the folder and the account are released at the end.
 */
#include "account.h"
#include "accountstate.h"
#include "fileactionsmodel.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "waitfor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HKV;

namespace {

// Stored in the journal record by initTestCase and expected back in action URLs and query values,
// so a match shows that the id came by way of the journal.
const QByteArray fileId = "00000042ocid";

QJsonObject action(const QString &name, const QString &filters, const QString &url, const QString &method,
                   const QString &icon)
{
    // The "server" values must be replaced by the client's own: fileId becomes 00000042ocid,
    // filePath becomes docs/notes.txt. The key "other" is one the client does not know and has to
    // drop.
    return {{"name", name}, {"mimetype_filters", filters},
            {"url", url},   {"method", method},
            {"icon", icon}, {"params", QJsonObject{{"fileId", "server"}, {"filePath", "server"}, {"other", "x"}}}};
}

// The entries of topLevel end up beside "ocs", not inside its data, which lets a reply carry its
// "root" in either place. "ocs" is set last, so it would replace an entry of that name in
// topLevel.
QByteArray ocsBody(const QJsonObject &data, const QJsonObject &topLevel = {})
{
    QJsonObject document = topLevel;
    document["ocs"] = QJsonObject{{"meta", QJsonObject{{"status", "ok"}, {"statuscode", 200}}}, {"data", data}};
    return QJsonDocument(document).toJson();
}

} // namespace

// Qt Test calls initTestCase first and cleanupTestCase last, and runs a function with a _data
// partner once per row of it. Tests therefore see what earlier ones left in the server's log and
// in _opened, and clear these before they count.
class TestFileActionsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Declared after _server, so destruction in reverse order also lets go of the account before
    // the server it talks to.
    AccountStatePtr _state;
    ParvellTest::ScratchDir _dir;
    // The file on disk, sync/docs/notes.txt below the scratch folder. The journal knows it as
    // docs/notes.txt, relative to the root of the sync folder.
    QString _file;
    // Filled by the browser opener that initTestCase installs.
    QList<QUrl> _opened;

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<TestServer::Server>();
        // The filters differ so that notes.txt, a text/plain file, takes the first and the third
        // action but not the picture one, which gives two rows. The first URL holds {fileId} twice
        // to show that each occurrence is replaced, and only that action has an icon of its own.
        _server->model.capabilities["client_integration"] = QJsonObject{
                {"app",
                 QJsonObject{{"version", 1},
                             {"context-menu",
                              QJsonArray{action("Summarise", "text/plain", "/ocs/v2.php/apps/a/{fileId}/x/{fileId}",
                                                "POST", "/icons/a.svg"),
                                         action("Picture", "image/*", "/ocs/v2.php/apps/b", "GET", ""),
                                         action("Any text", "text/*", "/ocs/v2.php/apps/c", "PUT", "")}}}}};
        _state = AccountStatePtr(new AccountState(NetworkTest::inProcessAccount(*_server)));
        // The connection is made while the event loop turns, so the folder and the models have to
        // wait for it.
        QTRY_COMPARE(_state->state(), AccountState::Connected);

        _file = _dir.writeFile(QStringLiteral("sync/docs/notes.txt"), "plain words\n");
        FolderDefinition definition;
        definition.alias = QStringLiteral("sync");
        definition.localPath = _dir.filePath(QStringLiteral("sync")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/remote/sync");
        Folder *folder = FolderMan::instance()->addFolder(_state.data(), definition);
        QVERIFY(folder);
        // The record is written by hand instead of left to a sync run, so the id is known
        // beforehand and the path is the relative one the model must look up.
        SyncJournalFileRecord record;
        record._path = "docs/notes.txt";
        record._fileId = fileId;
        record._type = VAzerEnums::ItemTypeFile;
        QVERIFY(folder->journalDb()->setFileRecord(record));
        // Stands in for the browser and reports success, so openResponseUrl can be tested without
        // starting a program. It captures this and must be taken out before the test object goes.
        Utility::setBrowserOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    void cleanupTestCase()
    {
        // The order matters: the opener points at this object, and the folder was added with a
        // bare pointer to the account state, so both go before the state is reset. Deferred
        // deletes run last, while the server still exists.
        Utility::setBrowserOpener({});
        FolderMan::instance()->unloadAndDeleteAllFolders();
        _state.reset();
        NetworkTest::flushDeferredDeletes();
    }

    void actionsFromCapabilities()
    {
        // Here the path is set before the account, in the tests below mostly after it. The model
        // has to fill its rows in either order.
        FileActionsModel model;
        model.setLocalPath(_file);
        model.setAccountState(_state.data());
        // The id comes from the journal; the actions are those whose filters take text/plain.
        QCOMPARE(model.fileId(), fileId);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex first = model.index(0);
        QCOMPARE(first.data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Summarise"));
        QCOMPARE(first.data(FileActionsModel::FileActionUrlRole).toString(),
                 QStringLiteral("/ocs/v2.php/apps/a/00000042ocid/x/00000042ocid"));
        const QString accountUrl = _state->account()->url().toString();
        // An icon path from the server is requested through the image provider with the account
        // URL in front. An action with an empty icon, as in row 1, gets a built-in picture
        // instead.
        QCOMPARE(first.data(FileActionsModel::FileActionIconRole).toString(),
                 QStringLiteral("image://tray-image-provider/") + accountUrl + QStringLiteral("/icons/a.svg"));
        QCOMPARE(model.index(1).data(FileActionsModel::FileActionIconRole).toString(),
                 QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        // The client's own values, not the server's, and unknown keys left out.
        const auto params = first.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        QCOMPARE(params,
                 (FileActionsModel::QueryList{{QStringLiteral("fileId"), fileId},
                                              {QStringLiteral("filePath"), "docs/notes.txt"}}));
        QCOMPARE(model.roleNames().value(FileActionsModel::FileActionIconRole), QByteArray("actionIcon"));
        QCOMPARE(model.fileIcon(), accountUrl + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
    }

    void fileUnknownToTheJournal()
    {
        // new.txt lies in the sync folder and its type would fit the text filters, but no journal
        // record names it. Without an id there is nothing to act on, so the list stays empty.
        FileActionsModel model;
        const QString unknown = _dir.writeFile(QStringLiteral("sync/new.txt"), "x");
        model.setAccountState(_state.data());
        model.setLocalPath(unknown);
        model.setFileId({});
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.fileId().isEmpty());
    }

    void requestCarriesVerbAndQuery()
    {
        FileActionsModel model;
        model.setAccountState(_state.data());
        model.setLocalPath(_file);
        // Requests of earlier tests are dropped, so that the count of one below covers this
        // request alone.
        _server->log.clear();
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(0);
        QVERIFY(response.wait());
        const auto entries = _server->log.find("POST", QStringLiteral("/apps/a/"));
        QCOMPARE(entries.size(), 1);
        const QUrlQuery query(entries.first().url);
        QCOMPARE(query.queryItemValue(QStringLiteral("fileId")), QString::fromUtf8(fileId));
        QCOMPARE(query.queryItemValue(QStringLiteral("filePath")), QStringLiteral("docs/notes.txt"));
        QVERIFY(!query.hasQueryItem(QStringLiteral("other")));
        // The valid rows are 0 and 1. An index past them must start no request.
        model.createRequest(5);
        QCOMPARE(_server->log.inFlight(), 0);
    }

    void replyTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");

        // A placeholder that replyTable swaps for the account URL, so the rows do not depend on
        // the address at which the server runs.
        const QString account = QStringLiteral("%account%");
        // A failed request puts the action's name into the message and links to the bare account
        // URL.
        QTest::newRow("failure") << 500 << QByteArray()
                                 << QStringLiteral(
                                            "Summarise did not succeed, please try again later. If you need help, "
                                            "contact your server administrator.")
                                 << account;
        // Without a link in the reply, the URL leads to the sync folder's target path on the
        // account, /remote/sync.
        QTest::newRow("tooltip, no root")
                << 200 << ocsBody({{"tooltip", "Summary ready"}}) << QStringLiteral("Summary ready")
                << account + QStringLiteral("/remote/sync");
        QTest::newRow("no tooltip") << 200 << ocsBody({}) << QStringLiteral("Summarise done.")
                                    << account + QStringLiteral("/remote/sync");
        // Builds the nesting in which links are looked for: root, then rows, then the children of
        // a row.
        const auto rows = [](const QJsonArray &children) {
            return QJsonObject{{"rows", QJsonArray{QJsonObject{{"children", children}}}}};
        };
        // The first child is no URL element and the second has an empty text, so the third
        // provides both label and link. Its relative "/apps/x" gets the account URL in front.
        QTest::newRow("relative link in data root")
                << 200
                << ocsBody({{"root",
                             rows({QJsonObject{{"element", "Text"}, {"text", "t"}, {"url", "/u"}},
                                   QJsonObject{{"element", "URL"}, {"text", ""}, {"url", "/skip"}},
                                   QJsonObject{{"element", "URL"}, {"text", "Open"}, {"url", "/apps/x"}}})}})
                << QStringLiteral("Open") << account + QStringLiteral("/apps/x");
        // The link's text wins over the tooltip "t", and an absolute URL is left as it is. The
        // markup in the text comes through unchanged; the window test checks that the label shows
        // it as plain text.
        QTest::newRow("absolute link in top-level root")
                << 200
                << ocsBody({{"tooltip", "t"}},
                           {{"root",
                             rows({QJsonObject{
                                     {"element", "URL"}, {"text", "<b>Page</b>"}, {"url", "https://example.org/p"}}})}})
                << QStringLiteral("<b>Page</b>") << QStringLiteral("https://example.org/p");
    }

    void replyTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, label);
        QFETCH(QString, url);
        const QString accountUrl = _state->account()->url().toString();
        url.replace(QStringLiteral("%account%"), accountUrl);

        // The canned reply answers the POST of row 0, whose URL starts with /ocs/v2.php/apps/a/
        // once the id is filled in.
        const int fault = _server->faults.addStatus("POST", QStringLiteral("/ocs/v2.php/apps/a/*"), status, body);
        FileActionsModel model;
        model.setAccountState(_state.data());
        model.setLocalPath(_file);
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(0);
        QVERIFY(response.wait());
        // Taken out before the comparisons, as a failing QCOMPARE returns at once and would leave
        // this reply in place for the next row.
        _server->faults.remove(fault);
        QCOMPARE(model.responseLabel(), label);
        QCOMPARE(model.responseUrl(), url);
    }

    void onlyWebLinksOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://example.org/p") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/p") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("other scheme") << QStringLiteral("smb://host/share") << false;
    }

    void onlyWebLinksOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        FileActionsModel model;
        // The link is set directly, so the scheme check is tested without a server reply.
        model.setResponseUrl(url);
        _opened.clear();
        QCOMPARE(model.openResponseUrl(), opens);
        QCOMPARE(_opened, opens ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
    }

    void windowShowsActions()
    {
        // QML resolves its imports while loading, so the type has to be registered before
        // engine.load.
        qmlRegisterType<FileActionsModel>("brackwind.desktopclient", 1, 0, "FileActionsModel");
        QQmlApplicationEngine engine;
        engine.setInitialProperties({{"accountState", QVariant::fromValue(_state.data())},
                                     {"localPath", _file},
                                     {"shortLocalPath", QStringLiteral("notes.txt")}});
        engine.load(QUrl(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml")));
        // A QML file that fails to load leaves no root object; checking the size first keeps
        // first() from being called on an empty list.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("File actions for notes.txt"));
        auto model = window->findChild<FileActionsModel *>();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(ParvellTest::waitForWindowExposed(window));

        // Server text is shown as it is, never as markup.
        auto label = window->findChild<QObject *>(QStringLiteral("responseLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));

        const QImage shot = window->grabWindow();
        QVERIFY(!shot.isNull());
        // Every fourth pixel in both directions is enough to tell a drawn window from a blank one.
        // One or two colours, such as a background with a border, still count as nothing drawn.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4) {
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        }
        QVERIFY2(colours.size() > 2, "the window drew nothing");
    }
};

int main(int argc, char *argv[])
{
    // The graphics API has to be chosen before the first window sets up its scene graph. The
    // software renderer lets grabWindow work without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestFileActionsModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfileactionsmodel.moc"
