/*
 * Fills a test server with one user's files, activities, notifications, shares, assistant chat and
 * search entries, then connects an account to it, syncs a folder and opens the tray on the result.
 * setUp() keeps a fixed order: the server's model is filled before the account is added, the
 * account is connected before the folder syncs, and the tray comes last. Its waits run the event
 * loop through waitFor() and end it with a message when their time is up. addMarkupTexts() and
 * addLongTexts() extend the same model and rely on what setUp() made, so they come after it.
 */
#include "sampleaccount.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activityendpoints.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "networktestutil.h"
#include "notificationendpoints.h"
#include "searchendpoints.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "user.h"
#include "usermodel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace HKV;

namespace ParvellTest {

// Runs the event loop of the calling thread until the condition holds or the time is up. The
// condition has to be cheap and repeatable, as it is evaluated on each round and once more at the
// end.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked again rather than remembered, so a condition met by the last round of events still
    // counts.
    return done();
}

namespace {
// A search provider of the sample account whose entries (title, subline) match their words.
TestServer::SearchProvider searchProvider(const QString &id, const QString &name, const QString &icon, int order,
                                          const QList<std::pair<QString, QString>> &entries)
{
    TestServer::SearchProvider provider;
    provider.id = id;
    provider.name = name;
    provider.order = order;
    int n = 0;
    for (const auto &[title, subline] : entries) {
        // The counter is raised before use, so links start at 1: the first entry of the provider
        // "files" leads to /index.php/apps/files/1.
        provider.entries.append(
                QJsonObject{{QStringLiteral("title"), title},
                            {QStringLiteral("subline"), subline},
                            {QStringLiteral("icon"), icon},
                            {QStringLiteral("resourceUrl"), QStringLiteral("/index.php/apps/%1/%2").arg(id).arg(++n)}});
    }
    return provider;
}
} // namespace

// Returns an empty string on success, otherwise what went wrong; the steps done up to a failure
// are not undone.
QString SampleAccount::setUp()
{
    // One reference time for the whole sample keeps the ages of the entries consistent with each
    // other.
    const auto now = QDateTime::currentDateTimeUtc();
    auto &user = server.model.defaultUser();
    user.displayName = QStringLiteral("Alice Lee");
    server.files().insertFile(QStringLiteral("Documents/Plan.odt"), QByteArray(2048, 'p'));
    server.files().insertFile(QStringLiteral("Photos/Lake.jpg"), QByteArray(40000, 'j'));
    server.files().insertFile(QStringLiteral("Notes.md"), "# Notes\nfrom the server\n");
    // Newest first, with ids falling from 3 to 1 as the times go back from five minutes to a day.
    user.activities = {
            TestServer::activityEntry(3, QStringLiteral("file_changed"), QStringLiteral("Ann changed Notes.md"),
                                      now.addSecs(-300), QStringLiteral("/Notes.md")),
            TestServer::activityEntry(2, QStringLiteral("shared_with_by"),
                                      QStringLiteral("Ann shared Lake.jpg with you"), now.addSecs(-3600),
                                      QStringLiteral("/Photos/Lake.jpg")),
            TestServer::activityEntry(1, QStringLiteral("file_created"), QStringLiteral("You created Plan.odt"),
                                      now.addDays(-1), QStringLiteral("/Documents/Plan.odt")),
    };
    auto mention = TestServer::notificationEntry(7, QStringLiteral("chat"), QStringLiteral("k2x9/41"),
                                                 QStringLiteral("Ann mentioned you in “Planning”"), now.addSecs(-120));
    mention.insert(QStringLiteral("message"), QStringLiteral("@alice can you look at the plan?"));
    auto invitation
            = TestServer::notificationEntry(6, QStringLiteral("remote_share"), QStringLiteral("12"),
                                            QStringLiteral("Bob wants to share “Budget” with you"), now.addSecs(-900));
    // Both actions go to the same path; the HTTP method alone tells accepting (POST) from
    // declining (DELETE).
    invitation.insert(
            QStringLiteral("actions"),
            QJsonArray{TestServer::notificationAction(QStringLiteral("Accept"), QStringLiteral("/ocs/v2.php/share/12"),
                                                      QStringLiteral("POST"), true),
                       TestServer::notificationAction(QStringLiteral("Decline"), QStringLiteral("/ocs/v2.php/share/12"),
                                                      QStringLiteral("DELETE"))});
    user.notifications = {mention, invitation};
    user.userStatus = QJsonObject{{QStringLiteral("status"), QStringLiteral("away")},
                                  {QStringLiteral("message"), QStringLiteral("Planning the release")},
                                  {QStringLiteral("icon"), QStringLiteral("🚀")}};
    // People to share with, and the shares of "Documents": Ann may edit, the team may read, and
    // a link with a password that ends at the end of next month.
    server.model.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("Ann Park"));
    server.model.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob Stone"));
    server.model.sharing.groups.append({QStringLiteral("team"), QStringLiteral("Team"), {QStringLiteral("ann")}});
    auto &sharing = server.model.sharing;
    // addShare() returns a reference to the share, so the note is set on the stored share itself.
    sharing.addShare(user.id, QStringLiteral("/Documents"), 0, QStringLiteral("ann"), 15).note
            = QStringLiteral("The plan for May");
    sharing.addShare(user.id, QStringLiteral("/Documents"), 1, QStringLiteral("team"), 1);
    auto &link = sharing.addShare(user.id, QStringLiteral("/Documents"), 3, {}, 1);
    link.password = QStringLiteral("sample");
    // Counting from the first of the month avoids months of unequal length: on 2027-01-31 it
    // starts at 2027-01-01, two months on is 2027-03-01, and a day back gives 2027-02-28.
    link.expiration = QDate(now.date().year(), now.date().month(), 1).addMonths(2).addDays(-1).toString(Qt::ISODate);
    // Each activity is about the file it names.
    for (auto &&entry : user.activities) {
        // toObject() gives a copy, so the changed object has to be assigned back to the entry
        // below.
        QJsonObject activity = entry.toObject();
        // Activities name files with a leading slash, the server's files are stored without one:
        // "/Notes.md" is looked up as "Notes.md".
        const QString name = activity.value(QStringLiteral("object_name")).toString().mid(1);
        // The result of find() is used unchecked, so an activity added to the list above needs its
        // file inserted first.
        activity.insert(QStringLiteral("object_id"), server.files().find(name)->fileId);
        entry = activity;
    }

    // The assistant with a conversation about the sample files.
    server.model.setCapability(QStringLiteral("assistant/enabled"), true);
    server.model.setCapability(QStringLiteral("assistant/version"), QStringLiteral("2.0.0"));
    // One shape, a single text field called "input", serves as both the input and the output of
    // the summary task.
    const QJsonObject text{{QStringLiteral("input"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Text")}}}};
    user.assistant.taskTypes = QJsonObject{
            {QStringLiteral("core:text2text:chat"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}},
            {QStringLiteral("core:text2text:summary"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("Summarize")},
                         {QStringLiteral("inputShape"), text},
                         {QStringLiteral("outputShape"), text}}}};
    // The conversation starts four minutes ago, and each message adds its id in seconds, so
    // message 4 is three seconds later than message 1 and the times follow the order of the ids.
    const qint64 asked = now.addSecs(-240).toSecsSinceEpoch();
    user.assistant.sessions = {QJsonObject{{QStringLiteral("id"), 41},
                                           {QStringLiteral("title"), QStringLiteral("Trip planning")},
                                           {QStringLiteral("timestamp"), asked}}};
    // The session id 41 has to agree in three places: the session above, each message, and the key
    // the messages are stored under.
    const auto message = [asked](int id, const char *role, const QString &content) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("session_id"), 41},
                           {QStringLiteral("role"), QLatin1String(role)},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("timestamp"), asked + id}};
    };
    user.assistant.messages.insert(
            41,
            {message(1, "human", QStringLiteral("Which photos did I add to the Photos folder this week?")),
             message(2, "assistant",
                     QStringLiteral("You added **Lake.jpg** on Monday. Ann shared it with you as well.")),
             message(3, "human", QStringLiteral("Write a short caption for it.")),
             message(4, "assistant",
                     QStringLiteral("*Morning calm at the lake*: still water, a line of pines and the first "
                                    "light over the hills."))});
    // Lies above the ids used here, 41 for the session and 1 to 4 for the messages, so that
    // numbers counted on from it do not meet them.
    user.assistant.nextId = 100;
    // Each title contains "plan" in some spelling of its case, so a search for that one word suits
    // all three providers.
    server.model.searchProviders
            = {searchProvider(QStringLiteral("files"), QStringLiteral("Files"), QStringLiteral("icon-folder"), 10,
                              {{QStringLiteral("Plan.odt"), QStringLiteral("Documents")},
                               {QStringLiteral("Planning notes.md"), QStringLiteral("Notes")},
                               {QStringLiteral("Plans 2027"), QStringLiteral("Documents/Archive")},
                               {QStringLiteral("Floor plan.pdf"), QStringLiteral("Photos")}}),
               searchProvider(QStringLiteral("calendar"), QStringLiteral("Events"), QStringLiteral("icon-calendar"), 20,
                              {{QStringLiteral("Planning meeting"), QStringLiteral("Tomorrow, 10:00")}}),
               searchProvider(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("icon-email"), 30,
                              {{QStringLiteral("Re: the plan"), QStringLiteral("Ann Ward")},
                               {QStringLiteral("Plan review"), QStringLiteral("Bob Stone")}})};

    // The account is added only now, with the server's data in place, so whatever it asks for from
    // here on finds the finished sample.
    state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(server));
    if (!waitFor([this] { return !state->isValidatorRunning(); }))
        return QStringLiteral("the connection check did not end");
    // Set by hand only after the connection check has ended, so that the result of that check
    // cannot replace it.
    state->setState(AccountState::Connected);
    // The account gets a converted copy of the capabilities; a later change in the server's model
    // does not reach it until this is done again, as addLongTexts() does.
    state->account()->setCapabilities(server.model.capabilities.toVariantMap());

    // The same file, changed on both sides before the first sync: a conflict.
    QDir(local.path()).mkpath(QStringLiteral("Parvell"));
    QFile notes(local.filePath(QStringLiteral("Parvell/Notes.md")));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("# Notes\nwritten here\n") < 0)
        return notes.errorString();
    // Closing writes out what is still buffered, so the sync finds the whole text on disk.
    notes.close();
    FolderDefinition definition;
    definition.alias = QStringLiteral("Parvell");
    definition.localPath = local.filePath(QStringLiteral("Parvell")) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    folder = FolderMan::instance()->addFolder(state, definition);
    if (!folder)
        return QStringLiteral("the sync folder was refused");
    // The spy goes with this function: the folder syncs again later, and a connection left
    // behind would write into a stack frame long gone.
    QSignalSpy synced(folder, &Folder::syncFinished);
    // Started after the spy exists; a sync that ended before the spy was connected would go
    // unnoticed and the wait would run out.
    FolderMan::instance()->forceSyncForFolder(folder);
    if (!waitFor([&synced] { return !synced.isEmpty(); }, 60000))
        return QStringLiteral("the first sync did not end");

    // QML can only use types that are already registered, so this comes before the engine that
    // loads the tray.
    registerTrayQmlTypes();
    Systray::instance()->createTrayEngine();
    auto *trayUser = UserModel::instance()->findUserForAccount(state);
    if (!trayUser)
        return QStringLiteral("the tray has no user for the account");
    // Activities are fetched while the tray shows them.
    Systray::instance()->setIsOpen(true);
    trayUser->slotRefreshActivities();
    trayUser->slotRefreshNotifications();
    // Five is the three activities and the two notifications given to the user above; change the
    // number along with those lists.
    if (!waitFor([trayUser] { return trayUser->activityModel()->rowCount() >= 5; }))
        return QStringLiteral("the activities did not arrive: %1 rows").arg(trayUser->activityModel()->rowCount());
    return {};
}
// Puts the same markup into the texts the server hands out, to show whether a view displays it as
// plain text or interprets it. It has to follow setUp(), which assigns these lists anew and
// creates Notes.md and the user "ann". Only the server's model changes here: what the client has
// already fetched stays as it is until it fetches again.
void SampleAccount::addMarkupTexts()
{
    // Tags and entities tell the two cases apart: plain text shows them literally, while
    // interpreted text shows a bold "Ann", a link and "<Notes>".
    const QString markup = QStringLiteral("<img src=\"https://cloud.example.org/avatar.png\"><b>Ann</b> "
                                          "<a href=\"https://cloud.example.org\">changed</a> &lt;Notes&gt;");
    const auto now = QDateTime::currentDateTimeUtc();
    auto &user = server.model.defaultUser();
    auto activity = TestServer::activityEntry(50, QStringLiteral("file_changed"), markup, now.addSecs(-60),
                                              QStringLiteral("/Notes.md"));
    activity.insert(QStringLiteral("message"), markup);
    // Set here directly, because the loop in setUp() that fills in the file ids has already run.
    activity.insert(QStringLiteral("object_id"), server.files().find(QStringLiteral("Notes.md"))->fileId);
    // Put in front, as at one minute old it is newer than the entries of setUp().
    user.activities.prepend(activity);
    auto notification
            = TestServer::notificationEntry(51, QStringLiteral("chat"), QStringLiteral("k2x9/42"), markup, now);
    notification.insert(QStringLiteral("message"), markup);
    user.notifications.prepend(notification);
    // Replaces the message alone; the status and its icon stay as setUp() chose them.
    user.userStatus.insert(QStringLiteral("message"), markup);
    server.model.sharing.addShare(user.id, QStringLiteral("/Notes.md"), 0, QStringLiteral("ann"), 1).note = markup;
    for (auto &provider : server.model.searchProviders) {
        // Appended, so the markup comes after the ordinary entries of each provider.
        provider.entries.append(QJsonObject{{QStringLiteral("title"), markup},
                                            {QStringLiteral("subline"), markup},
                                            {QStringLiteral("icon"), QStringLiteral("icon-folder")},
                                            {QStringLiteral("resourceUrl"), QStringLiteral("/index.php/apps/x")}});
    }
}

// Gives Plan.odt governance labels with very long names and a long list of ticked ones, to strain
// the layout that shows them. It needs the account and the file from setUp().
void SampleAccount::addLongTexts()
{
    // About 4 000 pixels as one line, with spaces and without.
    const QString words = QStringLiteral("Records kept for the audit of the finance department ").repeated(12);
    // 480 characters without a space, so there is no word boundary to wrap at; the text above has
    // 636 characters and can wrap between words.
    const QString word = QStringLiteral("Confidential").repeated(40);
    server.model.setCapability(QStringLiteral("governance/enabled"), true);
    // The capability was added after setUp() handed the account its copy, so the account is given
    // the whole set again.
    state->account()->setCapabilities(server.model.capabilities.toVariantMap());
    auto &labels = server.model.governanceLabels;
    labels.offered[QStringLiteral("sensitivity")] = {{QStringLiteral("1"), word}, {QStringLiteral("2"), words}};
    QList<TestServer::GovernanceLabels::Label> retention;
    QStringList ticked;
    for (int years = 1; years <= 30; ++years) {
        // The ids run from 101 to 130, clear of the 1, 2 and 9 used for the other kinds of label.
        retention.append({QString::number(100 + years), QStringLiteral("Keep %1 years").arg(years)});
        // Takes the id of the label just appended, so all 30 retention labels end up assigned.
        ticked.append(retention.constLast().id);
    }
    labels.offered[QStringLiteral("retention")] = retention;
    labels.offered[QStringLiteral("hold")] = {{QStringLiteral("9"), words}};
    // Assignments are kept by file id and then by kind of label; the ids assigned below have to be
    // among those offered above.
    auto &assigned = labels.assigned[server.files().find(QStringLiteral("Documents/Plan.odt"))->fileId];
    // Label 1 is the one whose name has no spaces.
    assigned[QStringLiteral("sensitivity")] = {QStringLiteral("1")};
    assigned[QStringLiteral("retention")] = ticked;
    assigned[QStringLiteral("hold")] = {QStringLiteral("9")};
}

} // namespace ParvellTest
