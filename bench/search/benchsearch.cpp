// The unified search model under many providers, beside a bare list model in the same run: 40
// providers of 10 results each answer one search on the in-process test server; the first one
// answers last, so that the other 39 answers are held and then released in one burst. The same
// 40 requests, sent as plain OCS jobs whose answers a bare QAbstractListModel appends as rows
// (a header and three results per provider, as the search shows them), are the reference. A
// 1 ms timer on the same loop records the longest gap between its ticks; the work is the CPU
// time of the thread (server, jobs and model all run on it; waiting costs none). The rows are
// checked before a figure is printed.

#include "accountstate.h"
#include "benchhome.h"
#include "benchmedian.h"
#include "jsonapijob.h"
#include "loopgaptimer.h"
#include "networktestutil.h"
#include "server.h"
#include "unifiedsearchresultslistmodel.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>

using namespace HKV;

namespace {

// The defaults here are also those of the command line: main() turns them into the options'
// default strings, then writes the parsed values back. The delay has no option of its own, so it
// keeps its value from here.
struct Options
{
    int providers = 40;
    int results = 10;
    int firstDelayMs = 30; // the first provider's answer comes this much later
    int repetitions = 5;
};

// A flat list of strings that grows only at its end, with a single row notification per answer, so
// that little beyond the requests and their parsing is counted in the reference.
class BareModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(_rows.at(index.row())) : QVariant();
    }
    void append(const QStringList &rows)
    {
        // Qt wants the last row inclusive: with 8 rows held and 4 to add, the call announces rows
        // 8 to 11. An empty list would give a last row before the first, which Qt does not allow;
        // the caller passes at least a header.
        beginInsertRows({}, int(_rows.size()), int(_rows.size() + rows.size()) - 1);
        _rows.append(rows);
        endInsertRows();
    }

private:
    QStringList _rows;
};

// CPU time of the calling thread. Only the difference of two readings taken on the same thread
// means anything.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// The two figures use different clocks: seconds is CPU time of the thread, while the gap is
// elapsed time between ticks.
struct Run
{
    double seconds = 0;
    double longestGapMs = 0;
};

// Runs start() and the event loop until done() holds, with a 1 ms timer ticking beside.
Run measure(const std::function<void()> &start, const std::function<bool()> &done)
{
    Run run;
    const LoopGapTimer gaps;
    QElapsedTimer clock;
    clock.start();
    // Read just before start(), so that setting up the timers is not counted but the work of
    // sending the requests is.
    const double cpuBefore = cpuSeconds();
    start();
    // After 60 s the loop gives up without a word to the caller, who has to check the rows to tell
    // a finished run from one that timed out. The 5 ms bound on each pass lets done() be asked
    // again soon, even while events keep coming.
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.seconds = cpuSeconds() - cpuBefore;
    run.longestGapMs = gaps.longestMs();
    return run;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "benchsearch: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory is removed only after the server, the
    // account state and the application are gone.
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    // Writing log lines would cost CPU time on the measured thread and count towards both sides.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\nqt.*=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    Options options;
    const QCommandLineOption providers(QStringLiteral("providers"), QStringLiteral("Search providers."),
                                       QStringLiteral("count"), QString::number(options.providers));
    const QCommandLineOption results(QStringLiteral("results"), QStringLiteral("Results per provider."),
                                     QStringLiteral("count"), QString::number(options.results));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions (median)."),
                                         QStringLiteral("count"), QString::number(options.repetitions));
    parser.addOptions({providers, results, repetitions});
    parser.process(app);
    // At least two providers, as the late one needs another whose answer can be held behind it.
    // Text that is no number parses as 0 and becomes 2.
    options.providers = std::max(2, parser.value(providers).toInt());
    // The upper bound equals the limit the plain jobs ask for below, so 25 becomes 10 and both
    // sides deal with the same entries.
    options.results = std::clamp(parser.value(results).toInt(), 1, 10);
    options.repetitions = std::max(1, parser.value(repetitions).toInt());

    TestServer::Server server;
    for (int p = 0; p < options.providers; ++p) {
        TestServer::SearchProvider provider;
        provider.id = QStringLiteral("provider%1").arg(p);
        provider.name = QStringLiteral("Provider %1").arg(p);
        // Makes provider 0 the first in order, which the check of the top row relies on.
        provider.order = p;
        for (int r = 0; r < options.results; ++r) {
            provider.entries.append(QJsonObject{{"title", QStringLiteral("result %1 of %2").arg(r).arg(p)},
                                                {"subline", QStringLiteral("found in provider %1").arg(p)},
                                                {"resourceUrl", QStringLiteral("/index.php/r/%1/%2").arg(p).arg(r)},
                                                {"thumbnailUrl", QStringLiteral("/core/preview?x=%1").arg(r)}});
        }
        server.model.searchProviders.append(provider);
    }
    // The delay is tied to the search path of provider 0, so the provider that sorts first is the
    // one that answers late.
    TestServer::Fault late;
    late.path = QStringLiteral("/ocs/v2.php/search/providers/provider0/search");
    late.actions.delayMs = options.firstDelayMs;
    server.faults.add(late);

    AccountStatePtr state(new AccountState(NetworkTest::inProcessAccount(server)));
    // The state is set by hand only once the validator has stopped, so that this setting comes
    // after its check.
    while (state->isValidatorRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    state->setState(AccountState::Connected);

    // A header and at most three results each: 40 providers of 10 results give 40 * (1 + 3) = 160
    // rows, and 40 of 2 results give 120.
    const int expectedRows = options.providers * (1 + std::min(3, options.results));
    std::vector<double> modelSeconds, bareSeconds, gaps, bareGaps;
    for (int repetition = 0; repetition < options.repetitions; ++repetition) {
        // A new model for each repetition, so no rows carry over. Its provider list is awaited
        // before measure() starts, which keeps that request out of the figures.
        UnifiedSearchResultsListModel model(state.data(), 0, 10000);
        QElapsedTimer wait;
        wait.start();
        while (!model.providersReady() && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!model.providersReady())
            return fail(QStringLiteral("no providers"));
        // Both conditions count: a model that is not searching may not have begun yet, and the row
        // count alone does not say that the search has ended.
        const Run search = measure([&] { model.setSearchTerm(QStringLiteral("result")); },
                                   [&] { return !model.isSearchInProgress() && model.rowCount() == expectedRows; });
        if (model.rowCount() != expectedRows)
            return fail(QStringLiteral("the model holds %1 rows of %2").arg(model.rowCount()).arg(expectedRows));
        // Row 0 is the header of the first provider. Its answer came late, so this shows that the
        // rows follow the providers' order and not that of arrival.
        if (model.index(0).data(UnifiedSearchResultsListModel::TitleRole).toString() != QLatin1String("Provider 0"))
            return fail(QStringLiteral("the first provider is not first"));
        modelSeconds.push_back(search.seconds);
        gaps.push_back(search.longestGapMs);

        // Here rows stay in the order the answers arrive, hence only their count is checked
        // afterwards.
        BareModel bare;
        int answers = 0;
        const Run reference = measure(
                [&] {
                    // The jobs are all started before control returns to the event loop, so the
                    // requests are under way together.
                    for (int p = 0; p < options.providers; ++p) {
                        auto *job = new JsonApiJob(
                                state->account(),
                                QStringLiteral("ocs/v2.php/search/providers/provider%1/search").arg(p));
                        QUrlQuery query;
                        query.addQueryItem(QStringLiteral("term"), QStringLiteral("result"));
                        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("10"));
                        job->addQueryParams(query);
                        // p is captured by value because the answer arrives after the loop has
                        // moved on. Missing JSON keys yield an empty array, so such an answer adds
                        // only its header and the row count below exposes it.
                        QObject::connect(job, &JsonApiJob::jsonReceived, [&, p](const QJsonDocument &json, int) {
                            const QJsonArray entries = json.object()
                                                               .value(QLatin1String("ocs"))
                                                               .toObject()
                                                               .value(QLatin1String("data"))
                                                               .toObject()
                                                               .value(QLatin1String("entries"))
                                                               .toArray();
                            QStringList rows{QStringLiteral("Provider %1").arg(p)};
                            for (qsizetype i = 0; i < entries.size() && i < 3; ++i)
                                rows.append(entries.at(i).toObject().value(QLatin1String("title")).toString());
                            bare.append(rows);
                            // Counted after the rows are in, so that done() cannot hold before the
                            // last answer is appended.
                            ++answers;
                        });
                        job->start();
                    }
                },
                [&] { return answers == options.providers; });
        if (bare.rowCount() != expectedRows)
            return fail(QStringLiteral("the bare model holds %1 rows of %2").arg(bare.rowCount()).arg(expectedRows));
        bareSeconds.push_back(reference.seconds);
        bareGaps.push_back(reference.longestGapMs);
    }

    // Each side gets its own median, so the ratio printed below is one of medians, not the median
    // of the repetitions' ratios.
    const double search = median(modelSeconds);
    const double bare = median(bareSeconds);
    std::printf("unified search, %d providers x %d results, the first answering %d ms late, median of %d\n",
                options.providers, options.results, options.firstDelayMs, options.repetitions);
    std::printf("  longest event-loop gap: %.1f ms (bare model: %.1f ms; goal <= 50 ms)\n", median(gaps),
                median(bareGaps));
    std::printf("  work to all rows: results model %.4f s, bare QAbstractListModel %.4f s: %.2fx (goal <= 2x)\n",
                search, bare, search / bare);
    // Success means that the rows were right; the goals are only printed, and missing them does
    // not change the exit code.
    return 0;
}
