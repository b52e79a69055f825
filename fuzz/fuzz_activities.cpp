// The server's activities and notifications replies (OCS JSON), as the tray's activity list
// takes them in and shows them: every row's every role is read, for an account with one sync
// folder on the in-process test server. A path the list offers to open is a file of that
// folder or the folder itself, however the server spells the name ("..", a link out of it); an
// avatar is fetched from the account's own server only.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "activitylistmodel.h"
#include "folder.h"
#include "folderman.h"
#include "fuzzsupport.h"
#include "jsonapijob.h"
#include "networktestutil.h"
#include "notificationhandler.h"
#include "server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>

#include <cstdlib>

using namespace HKV;

namespace {

QString home;

// The list with the reply slot in reach.
class FuzzedList : public ActivityListModel
{
public:
    using ActivityListModel::activitiesReceived;
    using ActivityListModel::ActivityListModel;
};

struct Setup
{
    TestServer::Server server;
    AccountState *state = nullptr;
    QString folderPath; // canonical, no trailing "/"
};

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

Setup &setup()
{
    static Setup *instance = [] {
        auto *s = new Setup;
        const QString folderPath = home + QStringLiteral("/sync");
        writeFile(folderPath + QStringLiteral("/docs/a.txt"), "a");
        writeFile(folderPath + QStringLiteral("/b.pdf"), "%PDF-1.4");
        writeFile(home + QStringLiteral("/outside.txt"), "not synced");
        QFile::link(home + QStringLiteral("/outside.txt"), folderPath + QStringLiteral("/link.txt"));
        s->folderPath = QFileInfo(folderPath).canonicalFilePath();

        s->state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(s->server));
        QElapsedTimer timer;
        timer.start();
        while (s->state->isValidatorRunning() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        s->state->setState(AccountState::Connected);

        FolderMan::instance()->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = QStringLiteral("fuzz");
        definition.localPath = folderPath + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        FUZZ_CHECK(FolderMan::instance()->addFolder(s->state, definition));
        return s;
    }();
    return *instance;
}

void readEveryRole(const Setup &s, const ActivityListModel &list)
{
    const QString accountUrl = s.state->account()->url().toString();
    for (int row = 0; row < list.rowCount(); ++row) {
        const QModelIndex index = list.index(row);
        for (int role = ActivityListModel::IconRole; role <= ActivityListModel::ActivityIntegrationRole; ++role)
            (void)index.data(role);
        for (int role : {ActivityListModel::PathRole, ActivityListModel::OpenablePathRole}) {
            const QString path = index.data(role).toString();
            if (!path.isEmpty())
                FUZZ_CHECK(path == s.folderPath || path.startsWith(s.folderPath + QLatin1Char('/')));
        }
        const QString avatar = index.data(ActivityListModel::VarloNotificationUserAvatarRole).toString();
        if (!avatar.isEmpty()) {
            const QString prefix = accountUrl + QStringLiteral("/index.php/avatar/");
            FUZZ_CHECK(avatar.startsWith(prefix) && avatar.endsWith(QStringLiteral("/128")));
            const QString segment = avatar.mid(prefix.size()).chopped(4);
            FUZZ_CHECK(!segment.isEmpty() && !segment.contains(QLatin1Char('/')) && segment != QLatin1String(".")
                       && segment != QLatin1String(".."));
        }

        const Activity activity = index.data(ActivityListModel::ActivityRole).value<Activity>();
        (void)activity.previewTitleAndSubtitle();
        (void)activity.previewActions();
        (void)activity.systemIconName();
        (void)activity.notificationPreviewText();
    }
}

} // namespace

// The rows' icons and colours need a GUI application.
QCoreApplication *makeFuzzApplication(int &count, char **arguments)
{
    home = makePrivateHome();
    return new QGuiApplication(count, arguments);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setup &s = setup();
    const QJsonDocument reply
            = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));

    // As activities.
    {
        FuzzedList list(s.state);
        list.activitiesReceived(reply, 200);
        readEveryRole(s, list);
    }

    // As notifications, handed over as the notifications job hands them.
    {
        FuzzedList list(s.state);
        auto *handler = new ServerNotificationHandler(s.state);
        auto *job = new JsonApiJob(s.state->account(),
                                   QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"));
        job->setProperty("qm_account_state", QVariant::fromValue(QPointer<AccountState>(s.state)));
        QObject::connect(job, &JsonApiJob::jsonReceived, handler,
                         &ServerNotificationHandler::slotNotificationsReceived);
        QObject::connect(handler, &ServerNotificationHandler::newNotificationList, &list,
                         [&list](const ActivityList &notifications) {
                             for (const Activity &notification : notifications)
                                 list.addNotificationToActivityList(notification);
                         });
        Q_EMIT job->jsonReceived(reply, 200);
        readEveryRole(s, list);
        delete job;
    }
    NetworkTest::flushDeferredDeletes();
    // Each input's requests would stay in the server's log: a long run would end out of memory.
    s.server.log.clear();
    return 0;
}
