// The sharing models under many shares and suggestions, beside a bare list model in the same
// run. A listing of N shares of one file is answered by the test server, to the unified sharing
// client (each share with two recipients: the sharing controller makes shares of them and the
// unified share list rows) and to the file-details share model (N user shares of a synced file);
// the time from the request to the rows being there is set beside a bare QAbstractListModel that
// asks for the same listing and resets to one row per share. The recipient search model and the
// sharee model are typed into a keystroke at a time at typing speed, each word answered with M
// suggestions, beside a bare model that asks the same search and resets to its rows. A 1 ms
// timer on the same loop records the longest gap between its ticks. The rows are checked before
// a figure is printed.

#include "accountstate.h"
#include "benchhome.h"
#include "benchmedian.h"
#include "folderman.h"
#include "loopgaptimer.h"
#include "networktestutil.h"
#include "ocsshareejob.h"
#include "ocssharejob.h"
#include "recipientsearchmodel.h"
#include "server.h"
#include "shareemodel.h"
#include "sharemodel.h"
#include "sharingcontroller.h"
#include "unifiedsharelistmodel.h"
#include "unifiedsharingrequest.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace HKV;
using namespace HKV::Gui::Sharing;

namespace {

// Handed to both the sharing controller and the bare GetSharesJob, so the two ask for the shares
// of the same file.
const QString fileId = QStringLiteral("4711");

// Only shares, suggestions and repetitions can be set on the command line. With the values here a
// word such as pers0 has five keystrokes of 120 ms, so typing alone takes 6 s per search model and
// repetition.
struct Options
{
    int shares = 1000;
    int suggestions = 500;
    int words = 10; // searches typed, each a few keystrokes
    int keystrokeMs = 120; // typing speed
    int repetitions = 3;
};

// Rows of text taken from an answer in one reset: the reference.
class BareModel : public QAbstractListModel
{
public:
    // A valid parent has no rows, as a flat list model must answer; otherwise a view or test could
    // take the rows for branches.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(_rows.at(index.row())) : QVariant();
    }
    // Replaces the whole content between one begin and end of a reset, so listeners get a single
    // signal pair however many rows come. This is the cheapest path the real models are measured
    // against.
    void reset(const QStringList &rows)
    {
        beginResetModel();
        _rows = rows;
        endResetModel();
    }

private:
    QStringList _rows;
};

// Missing or differently typed levels turn into an empty array, so an unexpected answer shows up
// as too few rows. It fits answers whose data is a list; the sharee answer has an object there and
// is taken apart where it is used.
QJsonArray dataOf(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
}

// Runs the event loop until the condition holds or the time is up, and returns the condition's
// final value. With a condition that is always false it serves as a pause of ms milliseconds
// during which timers and answers still run, which is how the typing below is spaced.
bool waitFor(const std::function<bool()> &condition, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return condition();
}

// Builds share i with two recipients, whose display names for i = 999 are "User 999 0" and "User
// 999 1". main compares the last row of the share list with exactly these names, so a change here
// has to be made there too.
QJsonObject shareJson(int i)
{
    const QString user = QStringLiteral("QM\\Core\\Sharing\\Recipient\\UserShareRecipientType");
    QJsonArray recipients;
    for (int r = 0; r < 2; ++r)
        recipients.append(QJsonObject{{"class", user},
                                      {"value", QStringLiteral("user%1-%2").arg(i).arg(r)},
                                      {"display_name", QStringLiteral("User %1 %2").arg(i).arg(r)},
                                      {"icon", QJsonObject{{"light", "user"}, {"dark", "user"}}}});
    return {{"id", QStringLiteral("us%1").arg(i)},
            {"state", "active"},
            {"permission_preset", "QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset"},
            {"permissions",
             QJsonArray{QJsonObject{{"class", "read"}, {"display_name", "Read"}, {"enabled", true}},
                        QJsonObject{{"class", "edit"}, {"display_name", "Edit"}, {"enabled", false}}}},
            {"properties",
             QJsonArray{QJsonObject{{"class", "note"}, {"type", "string"}, {"priority", 1}, {"value", "a note"}},
                        QJsonObject{{"class", "expiry"}, {"type", "date"}, {"priority", 2}, {"value", QJsonValue()}}}},
            {"recipients", recipients}};
}

// Wraps the list in the ocs envelope with its status code; dataOf reads it back from the same
// place.
QByteArray ocsBody(const QJsonArray &data)
{
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}, {"data", data}}}})
            .toJson(QJsonDocument::Compact);
}

int fail(const QString &why)
{
    std::fprintf(stderr, "benchsharing: %s\n", qPrintable(why));
    return 1;
}

// Each vector gets one value per repetition. A search's seconds are the sum over its words, and
// its gap is the longest over the whole repetition.
struct Figures
{
    std::vector<double> seconds, bareSeconds, gaps, bareGaps;
};

// The reference of a search model: each word's answer, started by search and handed to done,
// reset into a bare model; the time is from the request to the rows.
bool bareSearches(const Options &options, Figures &figures,
                  const std::function<void(const QString &, const std::function<void(QStringList)> &)> &search)
{
    // The model and the gap timer serve all words of the repetition, so each answer after the
    // first replaces the rows of the word before.
    BareModel bare;
    LoopGapTimer gaps;
    double seconds = 0;
    for (int w = 0; w < options.words; ++w) {
        QElapsedTimer timer;
        timer.start();
        // A fresh flag per word is needed because the model still holds the previous word's rows:
        // the row count alone would be right before the new answer has come.
        bool answered = false;
        // search only starts the request and returns. The function passed here is a temporary that
        // ends with this statement, so a search that answers later has to keep its own copy.
        search(QStringLiteral("pers%1").arg(w), [&](const QStringList &rows) {
            bare.reset(rows);
            answered = true;
        });
        if (!waitFor([&] { return answered; }) || bare.rowCount() != options.suggestions)
            return false;
        seconds += timer.nsecsElapsed() / 1e9;
        // The rows are read as a view would read them. This comes after the word's time is taken,
        // but while the gap timer still exists.
        for (int row = 0; row < bare.rowCount(); ++row)
            bare.index(row, 0).data(Qt::DisplayRole);
    }
    figures.bareSeconds.push_back(seconds);
    figures.bareGaps.push_back(gaps.longestMsAfterTicks());
    return true;
}

// Divides the median of the model by the median of the bare model; it does not pair up single
// repetitions. The goals are text only and do not change the exit code.
void print(const char *what, const Figures &figures)
{
    const double model = median(figures.seconds);
    const double bare = median(figures.bareSeconds);
    std::printf("  %s: %.3f s, bare QAbstractListModel %.3f s: %.2fx (goal <= 2x)\n", what, model, bare, model / bare);
    std::printf("    longest event-loop gap: %.1f ms (bare model: %.1f ms; goal <= 50 ms)\n", median(figures.gaps),
                median(figures.bareGaps));
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the synced folder lies inside this directory, which is
    // removed when the object goes.
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    // BENCH_LOG keeps the program's warnings, to see why a run does not count.
    if (qEnvironmentVariableIsEmpty("BENCH_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\nqt.*=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    Options options;
    const QCommandLineOption shares(QStringLiteral("shares"), QStringLiteral("Shares of the file."),
                                    QStringLiteral("count"), QString::number(options.shares));
    const QCommandLineOption suggestions(QStringLiteral("suggestions"), QStringLiteral("Suggestions per search."),
                                         QStringLiteral("count"), QString::number(options.suggestions));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions (median)."),
                                         QStringLiteral("count"), QString::number(options.repetitions));
    parser.addOptions({shares, suggestions, repetitions});
    parser.process(app);
    // Text that is no number gives 0 and is raised to 1, as are 0 and negative values. The waits
    // for the bare listings rely on it: with 0 shares an empty model would already look complete.
    options.shares = std::max(1, parser.value(shares).toInt());
    options.suggestions = std::max(1, parser.value(suggestions).toInt());
    options.repetitions = std::max(1, parser.value(repetitions).toInt());

    TestServer::Server server;
    const AccountPtr account = NetworkTest::inProcessAccount(server);

    // The listing and the search answer beyond the interface's page sizes, so that the client
    // side carries the whole load.
    QJsonArray listing;
    // The bodies are built once, before the repetitions, so making the JSON is in no measured
    // time.
    for (int i = 0; i < options.shares; ++i)
        listing.append(shareJson(i));
    // The server's fault mechanism is used here for a good answer: a GET of this path gets status
    // 200 and the prepared body.
    TestServer::Fault listed;
    listed.verb = "GET";
    listed.path = QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/shares");
    listed.status = 200;
    listed.contentType = "application/json";
    listed.body = ocsBody(listing);
    server.faults.add(listed);
    QJsonArray found;
    for (int i = 0; i < options.suggestions; ++i)
        found.append(QJsonObject{{"class", "QM\\Core\\Sharing\\Recipient\\UserShareRecipientType"},
                                 {"value", QStringLiteral("person%1").arg(i)},
                                 {"display_name", QStringLiteral("Person %1").arg(i)},
                                 {"icon", QJsonObject{{"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}}}});
    // Copies the verb, status and content type of the listing's answer; only the path and the body
    // differ. The body is the same whatever word is searched, so every word brings the same number
    // of rows.
    TestServer::Fault searched = listed;
    searched.path = QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/recipients");
    searched.body = ocsBody(found);
    server.faults.add(searched);

    // The file-details share model: the synced folder "Docs", shared with N users.
    AccountStatePtr state(new AccountState(account));
    // The share model needs the server's capabilities, which the connection check fetches.
    if (!waitFor([&] { return account->capabilities().isValid() && !state->isValidatorRunning(); }))
        return fail(QStringLiteral("the connection check did not end"));
    // Set by hand once the check above has ended, so that the check does not change the state
    // afterwards.
    state->setState(AccountState::Connected);
    FolderMan *manager = FolderMan::instance();
    // Switched off before the folder is added, so that no sync runs on the loop whose gaps are
    // being measured.
    manager->setSyncEnabled(false);
    const QString localPath = home.path() + QStringLiteral("/docs/");
    // The directory exists locally and on the server. As the folder maps docs/ to the server's
    // root, the local docs/Docs is the server's /Docs, the path that is shared and listed below.
    QDir().mkpath(localPath + QStringLiteral("Docs"));
    server.files().insertDirectory(QStringLiteral("Docs"));
    FolderDefinition definition;
    definition.alias = QStringLiteral("docs");
    definition.localPath = localPath;
    definition.targetPath = QStringLiteral("/");
    if (!manager->addFolder(state.data(), definition))
        return fail(QStringLiteral("no folder"));
    // These shares go into the server's own model instead of a prepared body. The share model and
    // the bare OcsShareJob later both have to find options.shares of them.
    for (int i = 0; i < options.shares; ++i)
        server.model.sharing.addShare(server.model.defaultUserId, QStringLiteral("/Docs"), 0,
                                      QStringLiteral("user%1").arg(i), 1);
    QJsonArray sharees;
    for (int i = 0; i < options.suggestions; ++i)
        sharees.append(QJsonObject{
                {"label", QStringLiteral("Person %1").arg(i)},
                {"value", QJsonObject{{"shareType", 0}, {"shareWith", QStringLiteral("person%1").arg(i)}}}});
    TestServer::Fault shareesFound = listed;
    shareesFound.path = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");
    // Written out instead of using ocsBody because data is an object here, with the suggestions
    // under users and an empty list of exact matches beside it.
    shareesFound.body
            = QJsonDocument(QJsonObject{{"ocs",
                                         QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}},
                                                     {"data",
                                                      QJsonObject{{"exact", QJsonObject{{"users", QJsonArray()}}},
                                                                  {"users", sharees}}}}}})
                      .toJson(QJsonDocument::Compact);
    server.faults.add(shareesFound);

    Figures list, search, shareModel, shareeModel;
    for (int r = 0; r < options.repetitions; ++r) {
        {
            // Declared before the list model that is given its address, so it is destroyed after
            // it.
            SharingController controller;
            controller.setAccount(account);
            UnifiedShareListModel model;
            model.setSharingController(&controller);
            LoopGapTimer gaps;
            QElapsedTimer timer;
            timer.start();
            // Starts the request, so the timer and the gap timer are already running. The time is
            // read as soon as sharesLoaded holds, before the rows are checked.
            controller.initialize(fileId);
            if (!waitFor([&] { return controller.sharesLoaded(); }))
                return fail(QStringLiteral("the shares were not listed"));
            list.seconds.push_back(timer.nsecsElapsed() / 1e9);
            list.gaps.push_back(gaps.longestMsAfterTicks());
            // The internal link and public-link rows come first.
            if (model.rowCount() != options.shares + 2
                || model.index(options.shares + 1, 0).data(UnifiedShareListModel::RecipientNamesRole).toString()
                        != QStringLiteral("User %1 0, User %1 1").arg(options.shares - 1))
                return fail(QStringLiteral("the share list holds %1 rows of %2")
                                    .arg(model.rowCount())
                                    .arg(options.shares + 1));
        }
        {
            // The same request without the controller and its share objects: each share becomes
            // one row holding its id.
            BareModel bare;
            LoopGapTimer gaps;
            QElapsedTimer timer;
            timer.start();
            auto job = new GetSharesJob(account, QStringLiteral("node"), fileId, std::nullopt, 100);
            QObject::connect(job, &GetSharesJob::sharesFetched, [&](const QJsonDocument &json) {
                QStringList rows;
                for (const QJsonValue &share : dataOf(json))
                    rows.append(share.toObject().value("id").toString());
                bare.reset(rows);
            });
            job->start();
            // The model starts empty and at least one share is expected, so the counts can only
            // match after the answer has been reset into it.
            if (!waitFor([&] { return bare.rowCount() == options.shares; }))
                return fail(
                        QStringLiteral("the bare model holds %1 rows of %2").arg(bare.rowCount()).arg(options.shares));
            list.bareSeconds.push_back(timer.nsecsElapsed() / 1e9);
            list.bareGaps.push_back(gaps.longestMsAfterTicks());
        }

        // Typing: each word's last keystroke is answered after the model's pause; the time is
        // that of the answers reaching the rows, the keystrokes' own waits left out.
        {
            RecipientSearchModel model;
            model.setAccount(account);
            LoopGapTimer gaps;
            double seconds = 0;
            for (int w = 0; w < options.words; ++w) {
                const QString word = QStringLiteral("pers%1").arg(w);
                // Types "p", "pe" and so on up to the whole word. The pause after each keystroke
                // runs the event loop, so the model's own timers go on as they would under a
                // user's typing.
                for (int k = 1; k <= word.size(); ++k) {
                    model.setQuery(word.left(k));
                    waitFor([] { return false; }, options.keystrokeMs);
                }
                QElapsedTimer timer;
                bool started = false;
                // Connected after the last keystroke's pause, so the fetch must not begin within
                // keystrokeMs of a keystroke: a start missed here would leave started false and
                // let the wait run out. Starting the clock in the signal keeps the model's delay
                // out of the time.
                const auto connection = QObject::connect(&model, &RecipientSearchModel::fetchOngoingChanged, [&] {
                    if (model.fetchOngoing()) {
                        started = true;
                        timer.start();
                    }
                });
                // fetchOngoing is also false before the fetch begins; started tells that state
                // from a finished fetch.
                if (!waitFor([&] { return started && !model.fetchOngoing(); }))
                    return fail(QStringLiteral("no suggestions came"));
                seconds += timer.nsecsElapsed() / 1e9;
                // The slot refers to the timer and flag of this word, which end with the loop's
                // round, so it has to go before the next word is typed.
                QObject::disconnect(connection);
                if (model.rowCount() != options.suggestions)
                    return fail(QStringLiteral("the search holds %1 rows of %2")
                                        .arg(model.rowCount())
                                        .arg(options.suggestions));
                // Asks for the icon of every suggestion, as a list drawing all rows would, while
                // the gap timer still exists; the word's time has already been added.
                for (int row = 0; row < model.rowCount(); ++row)
                    model.index(row, 0).data(RecipientSearchModel::IconSvgUrlRole);
            }
            search.seconds.push_back(seconds);
            search.gaps.push_back(gaps.longestMsAfterTicks());
        }
        if (!bareSearches(options, search, [&](const QString &word, const std::function<void(QStringList)> &done) {
                auto job = new SearchRecipientsJob(account, word, 0, 10, {});
                // done is captured by value: the answer comes after this function has returned and
                // the caller's temporary is gone. The variables it writes to live on in
                // bareSearches, which is waiting.
                QObject::connect(job, &SearchRecipientsJob::recipientsFound, [done](const QJsonArray &recipients) {
                    QStringList rows;
                    for (const QJsonValue &recipient : recipients)
                        rows.append(recipient.toObject().value("display_name").toString());
                    done(rows);
                });
                job->start();
            }))
            return fail(QStringLiteral("the bare recipient search failed"));
        {
            ShareModel model;
            LoopGapTimer gaps;
            QElapsedTimer timer;
            timer.start();
            // The clock covers both setters, so the share model's figure runs from its set-up
            // until the first fetch is complete and the rows are there.
            model.setAccountState(state.data());
            model.setLocalPath(localPath + QStringLiteral("Docs"));
            // The row count has to exceed the number of shares, because the model is expected to
            // hold at least one row besides those of the users.
            if (!waitFor([&] { return model.hasInitialShareFetchCompleted() && model.rowCount() > options.shares; }))
                return fail(QStringLiteral("the share model holds %1 rows of %2")
                                    .arg(model.rowCount())
                                    .arg(options.shares));
            shareModel.seconds.push_back(timer.nsecsElapsed() / 1e9);
            shareModel.gaps.push_back(gaps.longestMsAfterTicks());
        }
        {
            BareModel bare;
            LoopGapTimer gaps;
            QElapsedTimer timer;
            timer.start();
            // The same shares of /Docs, one row per display name. getShares sends the request
            // itself, so no start() follows.
            auto job = new OcsShareJob(account);
            QObject::connect(job, &OcsShareJob::shareJobFinished, [&](const QJsonDocument &json) {
                QStringList rows;
                for (const QJsonValue &share : dataOf(json))
                    rows.append(share.toObject().value("share_with_displayname").toString());
                bare.reset(rows);
            });
            job->getShares(QStringLiteral("/Docs"));
            if (!waitFor([&] { return bare.rowCount() == options.shares; }))
                return fail(QStringLiteral("the bare model holds %1 shares of %2")
                                    .arg(bare.rowCount())
                                    .arg(options.shares));
            shareModel.bareSeconds.push_back(timer.nsecsElapsed() / 1e9);
            shareModel.bareGaps.push_back(gaps.longestMsAfterTicks());
        }
        {
            ShareeModel model;
            model.setAccountState(state.data());
            LoopGapTimer gaps;
            double seconds = 0;
            for (int w = 0; w < options.words; ++w) {
                const QString word = QStringLiteral("pers%1").arg(w);
                QElapsedTimer timer;
                bool started = false;
                // Unlike in the recipient search, this is connected before typing, so a fetch that
                // begins between keystrokes is seen too. The check of started keeps the clock at
                // the word's first fetch; later ones do not restart it.
                const auto connection = QObject::connect(&model, &ShareeModel::fetchOngoingChanged, [&] {
                    if (model.fetchOngoing() && !started) {
                        started = true;
                        timer.start();
                    }
                });
                for (int k = 1; k <= word.size(); ++k) {
                    model.setSearchString(word.left(k));
                    waitFor([] { return false; }, options.keystrokeMs);
                }
                // Rows of the previous word may still be there, so the count is not enough: a
                // fetch must have begun for this word and none may be running. More rows than
                // suggestions are accepted.
                if (!waitFor([&] {
                        return started && !model.fetchOngoing() && model.rowCount() >= options.suggestions;
                    }))
                    return fail(QStringLiteral("the sharee model holds %1 rows of %2")
                                        .arg(model.rowCount())
                                        .arg(options.suggestions));
                seconds += timer.nsecsElapsed() / 1e9;
                // Has to happen before the word's locals end, as the slot writes to them.
                QObject::disconnect(connection);
                for (int row = 0; row < model.rowCount(); ++row)
                    model.index(row, 0).data(Qt::DisplayRole);
            }
            shareeModel.seconds.push_back(seconds);
            shareeModel.gaps.push_back(gaps.longestMsAfterTicks());
        }
        if (!bareSearches(options, shareeModel, [&](const QString &word, const std::function<void(QStringList)> &done) {
                auto job = new OcsShareeJob(account);
                QObject::connect(job, &OcsShareeJob::shareeJobFinished, [done](const QJsonDocument &json) {
                    QStringList rows;
                    // data is an object in this answer, so dataOf would give an empty list. Only
                    // users is read; the prepared exact matches are empty.
                    const QJsonObject data = json.object().value("ocs").toObject().value("data").toObject();
                    for (const QJsonValue &sharee : data.value("users").toArray())
                        rows.append(sharee.toObject().value("label").toString());
                    done(rows);
                });
                job->getSharees(word, QStringLiteral("folder"), 1, 50, false);
            }))
            return fail(QStringLiteral("the bare sharee search failed"));
    }

    std::printf("sharing models, median of %d\n", options.repetitions);
    print(qPrintable(QStringLiteral("share list refreshed with %1 shares").arg(options.shares)), list);
    print(qPrintable(QStringLiteral("recipient search, %1 words typed, %2 suggestions each")
                             .arg(options.words)
                             .arg(options.suggestions)),
          search);
    print(qPrintable(QStringLiteral("file-details share model refreshed with %1 shares").arg(options.shares)),
          shareModel);
    print(qPrintable(QStringLiteral("sharee model, %1 words typed, %2 suggestions each")
                             .arg(options.words)
                             .arg(options.suggestions)),
          shareeModel);
    // Done while the account state, the server and the temporary directory still exist, since
    // these locals are destroyed only when main returns.
    manager->unloadAndDeleteAllFolders();
    return 0;
}
