/*
 * Drives the unified search results model against a TestServer behind one managed account and
 * checks its requests, rows, paging, filters, selection and the opening of results. The account
 * serves the whole class, so init() resets the server's providers, faults and log before each
 * test, and a test that changes anything else has to undo it. A test makes a model with
 * makeModel(), types with search(), which waits for the answers, and compares rows() and
 * searchRequests() with what it expects. URLs that the model opens land in _opened through
 * handlers set in initTestCase(). main() sets the time zone first, as the expected dates rest on
 * it.
 */
#include "connectionvalidator.h"
#include "folder.h"
#include "folderman.h"
#include "scratchdir.h"
#include "searchtestdata.h"
#include "traytestutil.h"
#include "unifiedsearchresultslistmodel.h"
#include "usermodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <ctime>
#include <memory>

using namespace HKV;
using namespace ParvellTest;
using Model = UnifiedSearchResultsListModel;
using TestServer::SearchProvider;

namespace {

constexpr int waitMs = 20000;
// Long enough never to fire within a test, unless the test wants it to.
constexpr int neverMs = 10 * 60 * 1000;

// The rows in short: "#Name" for a provider header, "~" for the partial-matches header, "+id"
// and "!id" for a paging row and its retry form, the title for a result.
QStringList rows(const Model &model)
{
    // Each of the five row types adds one string, so a position in this list is also the row
    // number in the model. The tests use that when they go on to ask for single rows.
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        const QString title = index.data(Model::TitleRole).toString();
        const QString id = index.data(Model::ProviderIdRole).toString();
        switch (Model::ResultType(index.data(Model::TypeRole).toInt())) {
        case Model::ResultType::ProviderHeader:
            list.append(QLatin1Char('#') + title);
            break;
        case Model::ResultType::PartialMatchesHeader:
            list.append(QStringLiteral("~"));
            break;
        case Model::ResultType::FetchMoreTrigger:
            list.append(QLatin1Char('+') + id);
            break;
        case Model::ResultType::RetryFetchMoreTrigger:
            list.append(QLatin1Char('!') + id);
            break;
        case Model::ResultType::Default:
            list.append(title);
            break;
        }
    }
    return list;
}

// The path's segments, each decoded on its own, as the server reads them.
QStringList segmentsOf(const QUrl &url)
{
    // This borrows the server's own splitting: a slash encoded as %2F inside a provider id stays
    // within its segment instead of starting a new one.
    TestServer::ServerRequest request;
    request.url = url;
    return request.pathSegments();
}

} // namespace

class TestUnifiedSearchResultsListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagedAccount> _account;
    // What the model asked the desktop to open, in that order; init() empties it.
    QList<QUrl> _opened;

    TestServer::Server &server() { return *_account->server; }

    // The release delay comes first here, but the model's constructor takes the typing pause
    // first. By default the release delay never ends, so a provider's results wait for all those
    // before it.
    std::unique_ptr<Model> makeModel(int releaseDelayMs = neverMs, int editDelayMs = 50)
    {
        auto model = std::make_unique<Model>(_account->state, editDelayMs, releaseDelayMs);
        // The tester belongs to the model and is deleted with it. It fails the running test when
        // the model's signals and its rows do not agree.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        return model;
    }

    // Types the term and waits until every answer is in.
    static bool search(Model &model, const QString &term)
    {
        // When the model already has this term, the call only waits for what is under way. Tests
        // use that after changing a filter or enabling the external providers.
        model.setSearchTerm(term);
        // Both conditions are needed: during the typing pause no search is in progress yet, so the
        // second alone would end the wait too early. The result is false when the time runs out.
        return QTest::qWaitFor([&] { return !model.waitingForSearchTermEditEnd() && !model.isSearchInProgress(); },
                               waitMs);
    }

    QList<TestServer::RequestLog::Entry> searchRequests(const QString &providerId = {})
    {
        QList<TestServer::RequestLog::Entry> found;
        // The slash at the end leaves out the request for the provider list itself, which has no
        // id behind it.
        const auto all = server().log.find("GET", QStringLiteral("/search/providers/"));
        for (const auto &entry : all) {
            // In ocs/v2.php/search/providers/files/search the id is the last segment but one. It
            // is compared decoded, so callers pass the plain id.
            const QStringList segments = segmentsOf(entry.url);
            if (segments.size() >= 2 && (providerId.isEmpty() || segments.at(segments.size() - 2) == providerId))
                found.append(entry);
        }
        return found;
    }

public Q_SLOTS:
    // QDesktopServices calls this by name, so it has to be a slot. It is a public one because
    // QtTest runs private slots as tests.
    void openUrl(const QUrl &url) { _opened.append(url); }

private Q_SLOTS:
    void initTestCase()
    {
        // This has to come before the account, so that nothing is read from or written to the
        // user's own settings directories.
        QStandardPaths::setTestModeEnabled(true);
        _account = std::make_unique<ManagedAccount>();
        // Reports a successful validation to the account state, which makes it connected. The
        // models need that before they load providers.
        _account->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // With these handlers an opened file or web link is recorded here and starts no file
        // manager or browser on the machine running the test.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
    }
    void cleanupTestCase()
    {
        // The handlers point to this object, so they are taken back while it still exists.
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        _account.reset();
    }
    void init()
    {
        // The default answer to "report" is six rows: a header and two results for Files, which
        // has the lower order, and the same for Mail.
        server().model.searchProviders = {provider("files", "Files", entries("report", 2), 10),
                                          provider("mail", "Mail", entries("report mail", 2), 20)};
        // With no list of its own set, the server lists the providers above. Tests that need
        // duplicate or odd entries set a list instead.
        server().model.searchProviderList = QJsonValue::Undefined;
        server().faults.clear();
        // The account's server is shared, so without this the exact request counts would include
        // those of earlier tests.
        server().log.clear();
        _opened.clear();
    }

    // Typing runs one search per provider for the whole term once the typing pauses; the list
    // of providers is asked for once.
    void typingSendsOneRequestPerProvider()
    {
        // An external provider is left out of the search until it is enabled, so "web" must not
        // get a request in the first part.
        SearchProvider external = provider("web", "Web", entries("report web", 1), 30);
        external.external = true;
        server().model.searchProviders.append(external);
        // The pause is longer than the default, so the three terms set in a row fall into one
        // pause.
        auto model = makeModel(neverMs, 200);
        QTRY_VERIFY_WITH_TIMEOUT(model->providersReady(), waitMs);
        QVERIFY(model->hasExternalProviders());

        model->setSearchTerm(QStringLiteral("r"));
        model->setSearchTerm(QStringLiteral("re"));
        model->setSearchTerm(QStringLiteral("rep"));
        QVERIFY(model->waitingForSearchTermEditEnd());
        // The skeleton already shows during the typing pause, before any search request is sent.
        QCOMPARE(model->searchState(), Model::SearchState::Skeleton);
        QVERIFY(search(*model, QStringLiteral("rep")));

        // One request for the provider list and one search each for Files and Mail. The path has
        // no slash at the end here, so that the list is counted too.
        QCOMPARE(server().log.count("GET", QStringLiteral("/search/providers")), 3);
        for (const QString id : {QStringLiteral("files"), QStringLiteral("mail")}) {
            const auto requests = searchRequests(id);
            QCOMPARE(requests.size(), 1);
            const QUrlQuery query(requests.first().url);
            QCOMPARE(query.queryItemValue("term"), QStringLiteral("rep"));
            // A first page asks for ten results and sends no cursor; cursors come from earlier
            // answers.
            QCOMPARE(query.queryItemValue("limit"), QStringLiteral("10"));
            QVERIFY(!query.hasQueryItem("cursor"));
        }
        QVERIFY(searchRequests("web").isEmpty());
        QCOMPARE(rows(*model),
                 QStringList({"#Files", "report 1", "report 2", "#Mail", "report mail 1", "report mail 2"}));
        QCOMPARE(model->searchState(), Model::SearchState::Results);
        // The action is offered while an external provider exists that the search has not
        // included.
        QVERIFY(model->showConnectedServicesAction());

        // The external provider joins on request, with the term searched again.
        model->setExternalProvidersEnabled(true);
        QVERIFY(search(*model, QStringLiteral("rep")));
        QCOMPARE(searchRequests("web").size(), 1);
        QCOMPARE(rows(*model).last(), QStringLiteral("report web 1"));
    }

    void blankTermIsNoTerm()
    {
        auto model = makeModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->providersReady(), waitMs);
        // Blanks alone start no typing pause, so the state is Placeholder and not the Skeleton
        // that a real term brings.
        model->setSearchTerm(QStringLiteral("   "));
        QVERIFY(!model->hasSearchTerm());
        QVERIFY(!model->waitingForSearchTermEditEnd());
        QCOMPARE(model->searchState(), Model::SearchState::Placeholder);
        QCOMPARE(model->accessibilityStatus(), QStringLiteral("Search cleared"));
    }

    // A new term aborts the searches of the former one at once: their answers never reach the
    // rows, though they are held back until after the new answers have come.
    void termChangeAbortsRunningSearches()
    {
        TestServer::Fault slow;
        // The asterisk covers every provider, and the query item limits the stall to the old term.
        // The searches for "report" are answered as usual.
        slow.path = QStringLiteral("/ocs/v2.php/search/providers/*/search");
        slow.queryItem = QStringLiteral("term=old");
        slow.actions.stall = true;
        server().faults.add(slow);

        auto model = makeModel();
        model->setSearchTerm(QStringLiteral("old"));
        // Both providers' searches must have reached the server first, or there would be nothing
        // to abort.
        QTRY_COMPARE_WITH_TIMEOUT(server().log.inFlight(), 2, waitMs);
        QVERIFY(model->isSearchInProgress());

        QSignalSpy inProgress(model.get(), &Model::isSearchInProgressChanged);
        model->setSearchTerm(QStringLiteral("report"));
        // These checks run before the new term's typing pause can end: the abort belongs to the
        // change of term and does not wait for the next search.
        QVERIFY(!model->isSearchInProgress());
        QVERIFY(!inProgress.isEmpty());
        QCOMPARE(server().log.inFlight(), 0);
        QVERIFY(search(*model, QStringLiteral("report")));
        QCOMPARE(rows(*model),
                 QStringList({"#Files", "report 1", "report 2", "#Mail", "report mail 1", "report mail 2"}));

        // Emptying the term leaves no rows and sends nothing.
        const int sent = int(searchRequests().size());
        // An empty term takes effect at once, with no pause to wait for, so the rows are gone when
        // the call returns.
        model->setSearchTerm(QString());
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->searchState(), Model::SearchState::Placeholder);
        QCOMPARE(searchRequests().size(), sent);
    }

    // Until the release delay ends, a provider's results show only once every provider before
    // it answered, whatever the order of the answers.
    void answersAreReleasedInProviderOrder()
    {
        // The order 15 puts Deck between Files with 10 and Mail with 20.
        server().model.searchProviders.insert(1, provider("deck", "Deck", entries("report card", 1), 15));
        // Files answers after 600 ms, Deck after 300 ms and Mail without delay, which is the
        // reverse of the provider order.
        for (const auto &[id, delay] : {std::pair("files", 600), std::pair("deck", 300)}) {
            TestServer::Fault fault;
            fault.path = QStringLiteral("/ocs/v2.php/search/providers/%1/search").arg(QLatin1String(id));
            fault.actions.delayMs = delay;
            server().faults.add(fault);
        }
        auto model = makeModel();
        QList<QStringList> shown;
        // Only resets that leave rows are recorded. The list then shows how often results were
        // released, not how often the model was emptied.
        connect(model.get(), &QAbstractItemModel::modelReset, this, [&] {
            if (model->rowCount() > 0)
                shown.append(rows(*model));
        });
        QVERIFY(search(*model, QStringLiteral("report")));
        // Mail answered first, Deck next, Files last: all three show together, in order.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first(),
                 QStringList({"#Files", "report 1", "report 2", "#Deck", "report card 1", "#Mail", "report mail 1",
                              "report mail 2"}));
        // Two, one and two results make five; the three headers are not counted.
        QCOMPARE(model->accessibilityStatus(), QStringLiteral("5 results"));
    }

    // A provider that does not answer holds back those after it only until the release delay
    // ends; an answer after that is appended behind the sections shown.
    void releaseDelayShowsAnswersBehindASilentProvider()
    {
        // Deck has the highest order, 30, so by order alone it would stand behind Mail.
        server().model.searchProviders.append(provider("deck", "Deck", entries("report card", 1), 30));
        TestServer::Fault silent;
        silent.path = QStringLiteral("/ocs/v2.php/search/providers/files/search");
        silent.actions.stall = true;
        server().faults.add(silent);
        TestServer::Fault late;
        late.path = QStringLiteral("/ocs/v2.php/search/providers/mail/search");
        // Mail answers well after the 300 ms release delay, so the first release can only hold
        // Deck.
        late.actions.delayMs = 1500;
        server().faults.add(late);

        // This model is the counterpart: it runs against the same faults, but its release delay
        // does not end.
        auto held = makeModel(neverMs);
        held->setSearchTerm(QStringLiteral("report"));
        auto model = makeModel(300);
        QList<QStringList> shown;
        connect(model.get(), &QAbstractItemModel::modelReset, this, [&] {
            if (model->rowCount() > 0)
                shown.append(rows(*model));
        });
        model->setSearchTerm(QStringLiteral("report"));

        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, waitMs);
        QCOMPARE(shown.at(0), QStringList({"#Deck", "report card 1"}));
        // Mail comes behind Deck in spite of its lower order of 20, so that sections already on
        // screen do not move.
        QCOMPARE(shown.at(1), QStringList({"#Deck", "report card 1", "#Mail", "report mail 1", "report mail 2"}));
        // Files is still stalled, so the search goes on although results are showing.
        QVERIFY(model->isSearchInProgress());
        // Without the delay's end the answers of Deck and Mail stay held behind Files.
        QVERIFY(held->isSearchInProgress());
        // One silent provider in front is enough to keep the whole list empty when the delay does
        // not end.
        QCOMPARE(held->rowCount(), 0);
        QCOMPARE(held->searchState(), Model::SearchState::Skeleton);
    }

    void sections_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("overflow");
        QTest::addColumn<int>("detailRows"); // -1: no detail view
        // Three results are as many as a section shows, so there is no overflow and no detail view
        // to open.
        QTest::newRow("three") << 3 << 0 << QStringList({"#Files", "report 1", "report 2", "report 3"}) << false << -1;
        // The fourth result is only reported as overflow here. It came with the same answer, so
        // the detail view shows all four without a paging row.
        QTest::newRow("four") << 4 << 0 << QStringList({"#Files", "report 1", "report 2", "report 3"}) << true << 4;
        // The first answer holds two of the four results. There is overflow although fewer than
        // three are shown, and the detail view has the two and a paging row, which makes three.
        QTest::newRow("two of a further page")
                << 4 << 2 << QStringList({"#Files", "report 1", "report 2"}) << true << 3;
        // The server sends twelve at once although ten were asked for. The detail view keeps ten,
        // and no paging row follows because the server announced no further page.
        QTest::newRow("twelve on one page")
                << 12 << 12 << QStringList({"#Files", "report 1", "report 2", "report 3"}) << true << 10;
    }
    void sections()
    {
        QFETCH(int, count);
        QFETCH(int, pageSize);
        QFETCH(QStringList, expected);
        QFETCH(bool, overflow);
        QFETCH(int, detailRows);
        SearchProvider files = provider("files", "Files", entries("report", count), 10);
        // A page size set on the provider decides how many results the server puts into one
        // answer, whatever limit the model sent.
        files.pageSize = pageSize;
        server().model.searchProviders = {files};
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        QCOMPARE(rows(*model), expected);
        QCOMPARE(model->index(0).data(Model::HasOverflowRole).toBool(), overflow);
        QCOMPARE(model->index(0).data(Model::TypeAsStringRole).toString(), QStringLiteral("ProviderHeader"));
        // The server gave a path only, and the model resolves it against the account's URL.
        QCOMPARE(model->index(1).data(Model::ResourceUrlRole).toUrl(),
                 _account->state->account()->url().resolved(QUrl("/index.php/report/1")));
        // The detail view opens only for a provider with more than it shows here.
        model->openProviderDetail(QStringLiteral("files"));
        QCOMPARE(model->viewMode(), detailRows < 0 ? Model::ViewMode::Aggregate : Model::ViewMode::ProviderDetail);
        if (detailRows >= 0) // at most ten of an answer, and a paging row while more follow
            QCOMPARE(model->rowCount(), detailRows);
    }

    // Paging in the detail view: each page asks with the cursor of the one before and adds
    // its rows in place; a failed page turns into a retry row that asks again the same way.
    void pagingInTheDetailView()
    {
        server().model.searchProviders = {provider("files", "Files", entries("report", 25), 10)};
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        // Loading more is only for the provider of the detail view.
        model->loadMore(QStringLiteral("files"));
        // The call above was made in the aggregate view, so the only request is still the one of
        // the search.
        QCOMPARE(searchRequests().size(), 1);

        model->openProviderDetail(QStringLiteral("files"));
        // Ten results and the paging row. The detail view has no provider header, so row 0 is
        // already a result.
        QCOMPARE(model->rowCount(), 11);
        QCOMPARE(rows(*model).last(), QStringLiteral("+files"));
        QCOMPARE(model->detailProviderName(), QStringLiteral("Files"));
        QCOMPARE(model->accessibilityStatus(), QStringLiteral("10 results in Files"));
        // Opening the detail view uses the answer that is already there and asks for nothing.
        QCOMPARE(searchRequests().size(), 1);

        // Both spies start after the detail view has opened, so its own rebuild is not counted.
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        model->loadMore(QStringLiteral("files"));
        // Rows 0 to 9 are results, so row 10 is the paging row, and it shows the loading itself.
        QVERIFY(model->index(10).data(Model::IsLoadingRole).toBool());
        QVERIFY(model->isFetchingMore(QStringLiteral("files")));
        // An empty id stands for no provider and is not taken as a question about any of them.
        QVERIFY(!model->isFetchingMore(QString()));
        model->loadMore(QStringLiteral("files")); // one page at a time
        QTRY_VERIFY_WITH_TIMEOUT(!model->isFetchMoreInProgress(), waitMs);
        QCOMPARE(searchRequests().size(), 2);
        // The cursor is the one that came with the first ten results. The second loadMore() during
        // the fetch sent no request, hence two in all.
        QCOMPARE(QUrlQuery(searchRequests().last().url).queryItemValue("cursor"), QStringLiteral("10"));
        // Twenty results and the paging row, which has moved from row 10 to row 20 to let the new
        // results in.
        QCOMPARE(model->rowCount(), 21);
        QCOMPARE(model->index(10).data(Model::TitleRole).toString(), QStringLiteral("report 11"));
        // The whole page arrives as one insertion, not as one per result.
        QCOMPARE(inserted.size(), 1);

        TestServer::Fault broken;
        broken.path = QStringLiteral("/ocs/v2.php/search/providers/files/search");
        // Only the third page fails, and only once, so the retry gets a proper answer.
        broken.queryItem = QStringLiteral("cursor=20");
        broken.status = 500;
        broken.times = 1;
        server().faults.add(broken);
        model->loadMore(QStringLiteral("files"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->isFetchMoreInProgress(), waitMs);
        // The retry row takes the place of the paging row, so the count stays at 21 and the
        // results loaded so far remain.
        QCOMPARE(rows(*model).last(), QStringLiteral("!files"));
        QCOMPARE(model->rowCount(), 21);

        model->retryLoadMore(QStringLiteral("files"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->isFetchMoreInProgress(), waitMs);
        // The failed page left the cursor as it was, so the retry asks for the same page and skips
        // nothing.
        QCOMPARE(QUrlQuery(searchRequests().last().url).queryItemValue("cursor"), QStringLiteral("20"));
        // The last page has five results and no successor: 20 and 5 make 25, and the paging row is
        // gone.
        QCOMPARE(model->rowCount(), 25);
        QCOMPARE(rows(*model).last(), QStringLiteral("report 25"));
        // None of the paging reset the model, so a view on it can keep its scroll position.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model->viewMode(), Model::ViewMode::ProviderDetail);

        // Keys stay unique across pages.
        QSet<QString> keys;
        // The set drops equal keys, so a size of 25 means that no two rows share one.
        for (int i = 0; i < model->rowCount(); ++i)
            keys.insert(model->index(i).data(Model::StableKeyRole).toString());
        QCOMPARE(keys.size(), 25);
    }

    // The date and person filters go, in UTC, only to the providers that take them; the others
    // are searched without them and their results come as partial matches, unless every one of
    // them is already among the full matches.
    void filtersGoToTheProvidersThatTakeThem()
    {
        // The third entry keeps no date and no person, so it fails either filter and must not show
        // while one is set.
        QJsonArray dated = entries("report", 3);
        // 20:00 UTC on 30 April is 01:30 on 1 May in India, so this entry lies inside the chosen
        // day though its UTC date is the day before.
        dated[0] = QJsonObject{{"title", "report 1"},
                               {"resourceUrl", "/index.php/report/1"},
                               {"_date", "2026-04-30T20:00:00.000Z"},
                               {"_person", "bob"}};
        // 17:00 UTC is 22:30 on 30 April in India. That is an hour and a half too early for the
        // range, so the date filter leaves this entry out.
        dated[1] = QJsonObject{{"title", "report 2"},
                               {"resourceUrl", "/index.php/report/2"},
                               {"_date", "2026-04-30T17:00:00.000Z"},
                               {"_person", "bob"}};
        // Files takes all the filters and Mail only the term, which makes Mail the provider of
        // partial matches.
        server().model.searchProviders
                = {provider("files", "Files", dated, 10, QJsonArray{"term", "since", "until", "person"}),
                   provider("mail", "Mail", entries("report", 2), 20, QJsonArray{"term"})};
        auto model = makeModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->providersReady(), waitMs);
        // One provider that takes a filter is enough to offer it; Mail takes neither of the two.
        QVERIFY(model->dateFilterAvailable());
        QVERIFY(model->peopleFilterAvailable());

        // An end before the start is refused, and so is a date without two digits for month and
        // day. Neither leaves a filter behind.
        QVERIFY(!model->setCustomDateRange(QStringLiteral("2026-05-02"), QStringLiteral("2026-05-01")));
        QVERIFY(!model->setCustomDateRange(QStringLiteral("2026-5-1"), QStringLiteral("2026-05-01")));
        QVERIFY(model->activeFilters().isEmpty());
        // A range of one day is valid, as both its ends belong to it.
        QVERIFY(model->setCustomDateRange(QStringLiteral("2026-05-01"), QStringLiteral("2026-05-01")));
        model->setPersonFilter(QStringLiteral("bob"), QStringLiteral("Bob"));
        // A person without an id is ignored: the filter for bob set just before stays, as the
        // request below shows.
        model->setPersonFilter(QString(), QStringLiteral("Nobody"));
        QVERIFY(search(*model, QStringLiteral("report")));

        // The test runs in India (UTC+05:30): 1 May there is 30 April 18:30 to 1 May 18:30 UTC.
        const QUrlQuery files(searchRequests("files").last().url);
        QCOMPARE(files.queryItemValue("since", QUrl::FullyDecoded), QStringLiteral("2026-04-30T18:30:00.000Z"));
        // The range ends with the last millisecond of the local day, 23:59:59.999, so the whole of
        // 1 May is inside.
        QCOMPARE(files.queryItemValue("until", QUrl::FullyDecoded), QStringLiteral("2026-05-01T18:29:59.999Z"));
        QCOMPARE(files.queryItemValue("person"), QStringLiteral("bob"));
        const QUrlQuery mail(searchRequests("mail").last().url);
        QVERIFY(!mail.hasQueryItem("since") && !mail.hasQueryItem("until") && !mail.hasQueryItem("person"));
        // Mail's "report 1" is Files' own; its "report 2" is not among Files' results now.
        QCOMPARE(rows(*model), QStringList({"#Files", "report 1", "~", "#Mail", "report 2"}));
        // Rows 0 and 1 are Files and its result, 2 is the partial-matches header and 3 is Mail's,
        // so row 4 is the result that came without the filters.
        QVERIFY(model->index(4).data(Model::IsPartialMatchRole).toBool());
        QVERIFY(!model->index(1).data(Model::IsPartialMatchRole).toBool());

        const QVariantList filters = model->activeFilters();
        QCOMPARE(filters.size(), 2);
        // The date comes before the person in the list of active filters.
        QCOMPARE(filters.at(0).toMap().value("type"), QStringLiteral("date"));
        QCOMPARE(filters.at(1).toMap().value("id"), QStringLiteral("bob"));
        QCOMPARE(filters.at(1).toMap().value("label"), QStringLiteral("Bob"));

        // Without the date, all of Files' "report" entries of Bob's match and cover Mail's.
        QSignalSpy changed(model.get(), &Model::activeFiltersChanged);
        model->removeFilter(QStringLiteral("date"));
        QCOMPARE(changed.size(), 1);
        // Neither of these filters is set, so nothing changes and the signal count stays at one.
        model->removeFilter(QStringLiteral("provider"), QStringLiteral("mail"));
        model->removeFilter(QStringLiteral("unknown"), QStringLiteral("x"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(search(*model, QStringLiteral("report")));
        // Files now gives both of Bob's entries. Mail's two results are the same ones, so its
        // section goes, and the partial-matches header with it.
        QCOMPARE(rows(*model), QStringList({"#Files", "report 1", "report 2"}));

        // A provider filter searches only the chosen providers, as full matches.
        model->removeFilter(QStringLiteral("person"), QStringLiteral("anyone"));
        model->toggleProviderFilter(QStringLiteral("mail"));
        model->toggleProviderFilter(QStringLiteral("nosuch"));
        const int before = int(searchRequests("files").size());
        QVERIFY(search(*model, QStringLiteral("report")));
        // Files was left out of this search altogether, and not merely hidden from the rows.
        QCOMPARE(searchRequests("files").size(), before);
        QCOMPARE(rows(*model), QStringList({"#Mail", "report 1", "report 2"}));
        // Mail's filter is the only one left: the unknown provider was not taken up, and the
        // person filter went although "anyone" is not its id.
        QCOMPARE(model->activeFilters().size(), 1);
        QCOMPARE(model->providers().at(1).toMap().value("selected"), true);
        // A second toggle takes the provider out again, and with no provider chosen there is no
        // filter.
        model->toggleProviderFilter(QStringLiteral("mail"));
        QVERIFY(model->activeFilters().isEmpty());
    }

    void datePresets_data()
    {
        QTest::addColumn<QString>("preset");
        // How many days before today the range starts, or -1 for a preset that must be refused.
        QTest::addColumn<int>("firstDaysAgo");
        QTest::addColumn<QString>("label");
        QTest::newRow("today") << "today" << 0 << "Today";
        // Today counts as one of the seven days, so the range starts six days back; for thirty
        // days it is 29.
        QTest::newRow("7days") << "7days" << 6 << "Last 7 days";
        QTest::newRow("last30days") << "last30days" << 29 << "Last 30 days";
        // The names are compared with their letter case, so the label "Today" is not taken for the
        // preset "today".
        QTest::newRow("Today is no preset") << "Today" << -1 << "";
    }
    void datePresets()
    {
        QFETCH(QString, preset);
        QFETCH(int, firstDaysAgo);
        QFETCH(QString, label);
        // Only Files takes the dates, which is enough to make the date filter available.
        server().model.searchProviders.first().filters = QJsonArray{"since", "until"};
        auto model = makeModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->providersReady(), waitMs);
        QSignalSpy changed(model.get(), &Model::activeFiltersChanged);
        const QDate today = QDate::currentDate();
        model->setDatePreset(preset);
        if (firstDaysAgo < 0) {
            // A refused preset sends no signal, and there is no request to look at, so the test
            // ends here.
            QCOMPARE(changed.size(), 0);
            return;
        }
        QCOMPARE(model->activeFilters().first().toMap().value("label"), label);
        QVERIFY(search(*model, QStringLiteral("report")));
        const QUrlQuery query(searchRequests("files").last().url);
        const QTimeZone zone = QTimeZone::systemTimeZone();
        // The range starts at local midnight and is sent in UTC. In the zone set by main(), that
        // is 18:30 on the day before.
        QCOMPARE(query.queryItemValue("since", QUrl::FullyDecoded),
                 QDateTime(today.addDays(-firstDaysAgo), QTime(0, 0), zone).toUTC().toString(Qt::ISODateWithMs));
        QCOMPARE(query.queryItemValue("until", QUrl::FullyDecoded),
                 QDateTime(today, QTime(23, 59, 59, 999), zone).toUTC().toString(Qt::ISODateWithMs));
    }

    // The selection moves over results only, without wrapping, and stays on its result across
    // rebuilds: the detail view starts on its first result and its closing goes back.
    void keyboardSelection()
    {
        // Five results give Files an overflow, without which its detail view would not open
        // further down.
        server().model.searchProviders = {provider("files", "Files", entries("report", 5), 10),
                                          provider("mail", "Mail", entries("report mail", 2), 20)};
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        QCOMPARE(
                rows(*model),
                QStringList({"#Files", "report 1", "report 2", "report 3", "#Mail", "report mail 1", "report mail 2"}));
        // A finished search selects the first result; row 0 is a header and cannot be selected.
        QCOMPARE(model->selectedRow(), 1);

        QSignalSpy selected(model.get(), &Model::selectedRowChanged);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        // The three moves go from row 1 to 2, to 3 and then to 5, because row 4 is Mail's header.
        model->moveSelection(Model::SelectionDirection::Next);
        model->moveSelection(Model::SelectionDirection::Next);
        model->moveSelection(Model::SelectionDirection::Next);
        QCOMPARE(model->selectedRow(), 5);
        QCOMPARE(selected.size(), 3);
        // Each move reports two rows, the one that loses the selection and the one that gains it.
        // The third move's pair is therefore at 4 and 5: row 3, then row 5.
        QCOMPARE(changed.size(), 6);
        QCOMPARE(changed.at(4).at(0).toModelIndex().row(), 3);
        QCOMPARE(changed.at(5).at(0).toModelIndex().row(), 5);
        // Only the selection role is named, so a view need not read the rest of the row again.
        QCOMPARE(changed.at(5).at(2).value<QList<int>>(), QList<int>{Model::IsSelectedRole});
        model->moveSelection(Model::SelectionDirection::Last);
        model->moveSelection(Model::SelectionDirection::Next);
        QCOMPARE(model->selectedRow(), 6);
        // The move to the last result counts, and the one after it does not, as it stays at the
        // end without wrapping to the top.
        QCOMPARE(selected.size(), 4);
        model->moveSelection(Model::SelectionDirection::Previous);
        QCOMPARE(model->selectedRow(), 5);
        QVERIFY(model->index(5).data(Model::IsSelectedRole).toBool());
        QVERIFY(!model->index(6).data(Model::IsSelectedRole).toBool());

        model->openProviderDetail(QStringLiteral("files"));
        // The detail view has no header, so its first result is row 0, and its five results end at
        // row 4.
        QCOMPARE(model->selectedRow(), 0);
        model->moveSelection(Model::SelectionDirection::Last);
        QCOMPARE(model->selectedRow(), 4);
        model->closeProviderDetail();
        // Moving within the detail view did not touch the selection of the aggregate view, which
        // returns to Mail's first result.
        QCOMPARE(model->selectedRow(), 5);
        QCOMPARE(model->index(5).data(Model::TitleRole).toString(), QStringLiteral("report mail 1"));

        model->activateSelected();
        QCOMPARE(_opened, QList<QUrl>{_account->state->account()->url().resolved(QUrl("/index.php/report mail/1"))});

        // A new search forgets the selected row when its result is gone.
        QVERIFY(search(*model, QStringLiteral("mail")));
        // Only Mail matches now. The former row 5 no longer exists, and the selection is on the
        // first result, below the header.
        QCOMPARE(model->selectedRow(), 1);
        QVERIFY(search(*model, QStringLiteral("nothing")));
        // Without any result the selection is -1, and moving it leaves it there.
        QCOMPARE(model->selectedRow(), -1);
        QCOMPARE(model->searchState(), Model::SearchState::NothingFound);
        model->moveSelection(Model::SelectionDirection::Next);
        QCOMPARE(model->selectedRow(), -1);
    }

    // A provider listed twice is one provider: one request, one section, one filter entry.
    void providerListedTwiceIsSearchedOnce()
    {
        // The list names files twice, with orders 10 and 5, and ends with an entry without a name
        // and one whose id would climb in the request's path.
        server().model.searchProviderList = QJsonArray{
                QJsonObject{{"id", "files"}, {"name", "Files"}, {"order", 10}},
                QJsonObject{{"id", "mail"}, {"name", "Mail"}, {"order", 20}},
                QJsonObject{{"id", "files"}, {"name", "Files again"}, {"order", 5}},
                QJsonObject{{"id", "nameless"}, {"name", ""}},
                QJsonObject{{"id", ".."}, {"name", "Climber"}},
        };
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        // The two Files entries became one, and the nameless one and ".." were dropped.
        QCOMPARE(model->providers().size(), 2);
        // The files entry with order 5 is the one kept, so its name heads the section.
        QCOMPARE(model->providers().at(0).toMap().value("name"), QStringLiteral("Files again"));
        QCOMPARE(searchRequests("files").size(), 1);
        // One search each for files and mail; the dropped entries were not searched.
        QCOMPARE(searchRequests().size(), 2);
        QCOMPARE(rows(*model),
                 QStringList({"#Files again", "report 1", "report 2", "#Mail", "report mail 1", "report mail 2"}));
    }

    // How the list of providers is read: its order (apps kept together, in the place of their
    // best provider), the filters each takes and which are external.
    void providerList_data()
    {
        QTest::addColumn<QJsonArray>("list");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("dateFilter");
        QTest::addColumn<bool>("external");
        // An undefined order or a null app id leaves the key out of the object, so a row can test
        // a list entry that lacks it.
        const auto entry = [](const char *id, const QJsonValue &order, const char *appId = nullptr) {
            QJsonObject object{{"id", id}, {"name", QString::fromLatin1(id).toUpper()}};
            if (!order.isUndefined())
                object.insert("order", order);
            if (appId)
                object.insert("appId", appId);
            return object;
        };
        // The best order of app "a" is 10, so both its providers come before b1 with 20, though a2
        // alone has 30.
        QTest::newRow("apps stay together")
                << QJsonArray{entry("a1", 10, "a"), entry("b1", 20, "b"), entry("a2", 30, "a")}
                << QStringList({"a1", "a2", "b1"}) << false << false;
        // The order 2.5 is no whole number and counts as none. So w does not lead but ends up
        // behind x, which has none either and is listed earlier.
        QTest::newRow("no order sorts last, equal orders keep theirs")
                << QJsonArray{entry("x", QJsonValue::Undefined), entry("y", 5), entry("z", 5), entry("w", 2.5)}
                << QStringList({"y", "z", "x", "w"}) << false << false;
        // The date filter needs both "since" and "until", and one provider that takes both is
        // enough. The second one names its filter as an object's key instead of an array's
        // element.
        QJsonObject dated = entry("d", 1);
        dated.insert("filters", QJsonArray{"since", "until"});
        QJsonObject onlySince = entry("s", 2);
        onlySince.insert("filters", QJsonObject{{"since", "datetime"}});
        QTest::newRow("date filter from an array")
                << QJsonArray{dated, onlySince} << QStringList({"d", "s"}) << true << false;
        // A provider with an empty filters object stays in the list and can be searched, but it
        // offers no date filter.
        QJsonObject emptyFilters = entry("e", 1);
        emptyFilters.insert("filters", QJsonObject());
        QTest::newRow("empty filters take the term")
                << QJsonArray{emptyFilters} << QStringList({"e"}) << false << false;
        // The text "True" counts as true in spite of its capital letter, while the number 1 in the
        // next row does not.
        QJsonObject textTrue = entry("t", 1);
        textTrue.insert("isExternalProvider", "True");
        QTest::newRow("external as text") << QJsonArray{textTrue} << QStringList({"t"}) << false << true;
        QJsonObject numberOne = entry("n", 1);
        numberOne.insert("isExternalProvider", 1);
        QTest::newRow("one is not true") << QJsonArray{numberOne} << QStringList({"n"}) << false << false;
    }
    void providerList()
    {
        QFETCH(QJsonArray, list);
        QFETCH(QStringList, order);
        QFETCH(bool, dateFilter);
        QFETCH(bool, external);
        server().model.searchProviderList = list;
        auto model = makeModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->providersReady(), waitMs);
        QStringList ids;
        // providers() gives the order in which the sections are shown, so the ids are compared as
        // a list and not as a set.
        for (const QVariant &provider : model->providers())
            ids.append(provider.toMap().value("id").toString());
        QCOMPARE(ids, order);
        QCOMPARE(model->dateFilterAvailable(), dateFilter);
        QCOMPARE(model->hasExternalProviders(), external);
    }

    // A provider of a server app takes the app's icon; a result of the apps provider that names
    // an app takes that app's icon in the theme's colour; thumbnails come first.
    void iconsOfServerApps()
    {
        server().model.navigationApps = QJsonArray{QJsonObject{
                {"id", "files"}, {"name", "Files"}, {"href", "/apps/files/"}, {"icon", "/apps/files/img/app.svg"}}};
        _account->state->fetchNavigationApps();
        // The apps come with a reply from the server. They must be there before the search, as the
        // icons are looked up among them.
        QTRY_VERIFY_WITH_TIMEOUT(_account->state->findApp(QStringLiteral("files")), waitMs);
        const QString appIcon = _account->state->findApp(QStringLiteral("files"))->iconUrl().toString();
        QVERIFY(appIcon.endsWith(QLatin1String("/apps/files/img/app.svg")));

        SearchProvider apps = provider("settings_apps", "Apps", {}, 20);
        apps.icon = QStringLiteral("icon-settings");
        // The first entry names an app that the account knows and has no thumbnail; the second has
        // a thumbnail and no known app.
        apps.entries = QJsonArray{QJsonObject{{"title", "files"}, {"resourceUrl", "/apps/files/"}},
                                  QJsonObject{{"title", "Weather"}, {"thumbnailUrl", "/core/preview?x=1"}}};
        SearchProvider files = provider("files", "Files", entries("report", 1), 10);
        files.icon = QStringLiteral("icon-folder");
        server().model.searchProviders = {files, apps};
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("e")));
        QCOMPARE(rows(*model), QStringList({"#Files", "report 1", "#Apps", "files", "Weather"}));
        // The app's icon wins over the provider's own "icon-folder".
        QCOMPARE(model->providers().at(0).toMap().value("icon").toString(), appIcon);
        QCOMPARE(model->index(1).data(Model::LightIconsRole).toString(), appIcon);
        // For a result that names an app, the colour is part of the icon's address: white for dark
        // themes and black for light ones.
        QCOMPARE(model->index(3).data(Model::DarkIconsRole).toString(), appIcon + QStringLiteral("/white"));
        QCOMPARE(model->index(3).data(Model::LightIconsRole).toString(), appIcon + QStringLiteral("/black"));
        // The thumbnail comes first, and behind the semicolon stands the provider's theme icon to
        // fall back on.
        QCOMPARE(model->index(4).data(Model::LightIconsRole).toString(),
                 _account->state->account()->url().resolved(QUrl("/core/preview?x=1")).toString()
                         + QStringLiteral(";:/client/theme/settings.svg"));
        QVERIFY(model->index(4).data(Model::LightIconsIsThumbnailRole).toBool());
        QCOMPARE(model->index(4).data(Model::DarkImagePlaceholderRole).toString(),
                 QStringLiteral(":/client/theme/white/change.svg"));
        // The account is shared with the other tests, so the app is removed again, and the wait
        // makes sure that the account state has noticed.
        server().model.navigationApps = QJsonArray();
        _account->state->fetchNavigationApps();
        QTRY_VERIFY_WITH_TIMEOUT(!_account->state->findApp(QStringLiteral("files")), waitMs);
    }

    // A provider id is one segment of the request's path, whatever it holds.
    void providerIdStaysOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("at sign") << "files@home";
        QTest::newRow("blank") << "my files";
        // Left as it is, this id would make the path climb to another address on the server.
        QTest::newRow("slash") << "files/../../status.php";
        // The percent sign itself has to be encoded, as %25, or the server would decode the id to
        // "files@home".
        QTest::newRow("percent") << "files%40home";
        // An unencoded question mark would end the path, and the rest of the id would be read as
        // the query.
        QTest::newRow("question mark") << "files?x=1";
    }
    void providerIdStaysOnePathSegment()
    {
        QFETCH(QString, id);
        server().model.searchProviders = {provider(id, "Files", entries("report", 1), 10)};
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        QCOMPARE(rows(*model), QStringList({"#Files", "report 1"}));
        const auto requests = searchRequests(id);
        QCOMPARE(requests.size(), 1);
        const QStringList segments = segmentsOf(requests.first().url);
        // The four fixed segments, the id and "search" make six. A slash that got through would
        // raise the number.
        QCOMPARE(segments.size(), 6);
        QCOMPARE(segments.mid(0, 4), QStringList({"ocs", "v2.php", "search", "providers"}));
    }

    // A files result opens its folder in the sync folder, and only a folder inside it: a path
    // of the server's that leaves it goes to the browser instead.
    void openingAFilesResult_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("query");
        // Either "browser" or the expected folder as a path below the scratch directory, where "f"
        // is the sync folder.
        QTest::addColumn<QString>("opened");
        QTest::newRow("in a folder") << "files"
                                     << "dir=/Documents&scrollto=report.odt"
                                     << "f/Documents";
        // The provider id is matched without regard to letter case, and "/" stands for the sync
        // folder itself.
        QTest::newRow("at the top") << "Files"
                                    << "dir=/&scrollto=report.odt"
                                    << "f";
        // A folder that is not on this computer can still be shown by the server, so the web link
        // is opened.
        QTest::newRow("no local copy") << "files"
                                       << "dir=/Missing&scrollto=report.odt"
                                       << "browser";
        QTest::newRow("without scrollto") << "files"
                                          << "dir=/Documents"
                                          << "browser";
        QTest::newRow("not files") << "mail"
                                   << "dir=/Documents&scrollto=report.odt"
                                   << "browser";
        QTest::newRow("dir climbs") << "files"
                                    << "dir=/../..&scrollto=x"
                                    << "browser";
        QTest::newRow("dir climbs inside") << "files"
                                           << "dir=/Documents/../../..&scrollto=x"
                                           << "browser";
        // The slashes are encoded here, so the climb shows only once the query has been decoded.
        QTest::newRow("encoded climb") << "files"
                                       << "dir=%2F..%2F..%2Fetc&scrollto=passwd"
                                       << "browser";
        QTest::newRow("name climbs") << "files"
                                     << "dir=/Documents&scrollto=../../../x"
                                     << "browser";
        // The path looks as if it were inside the sync folder. Only resolving the link shows that
        // it ends outside.
        QTest::newRow("link out of the folder") << "files"
                                                << "dir=/outside&scrollto=x"
                                                << "browser";
        QTest::newRow("a file, not a folder") << "files"
                                              << "dir=/Documents/report.odt&scrollto=x"
                                              << "browser";
    }
    void openingAFilesResult()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, query);
        QFETCH(QString, opened);
        ScratchDir dir;
        Folder *folder = _account->addFolder(dir, QStringLiteral("f"), true);
        QVERIFY(folder);
        dir.writeFile(QStringLiteral("f/Documents/report.odt"), "content");
        // This directory lies next to the sync folder, and the link made below leads to it from
        // inside.
        dir.mkpath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(dir.filePath("elsewhere"), dir.filePath("f/outside")));

        auto model = makeModel();
        QUrl url = _account->state->account()->url().resolved(QUrl("/index.php/apps/files/"));
        url.setQuery(query);
        model->resultClicked(providerId, url);
        // The folder is removed before the checks, because a failing check leaves the function at
        // once and the shared account would carry the folder into the next row.
        FolderMan::instance()->unloadAndDeleteAllFolders();

        QCOMPARE(_opened.size(), 1);
        // In the other case the canonical paths are compared, as the scratch directory may itself
        // be reached through a link.
        if (opened == QLatin1String("browser"))
            QCOMPARE(_opened.first(), url);
        else
            QCOMPARE(_opened.first(), QUrl::fromLocalFile(QFileInfo(dir.filePath(opened)).canonicalFilePath()));
    }

    void openingWithoutAccountOrWebLink()
    {
        // This model has no account to resolve the link with, so it opens nothing, neither a
        // folder nor the browser.
        Model model;
        QUrl url(QStringLiteral("https://parvell.test/index.php/apps/files/?dir=/Documents&scrollto=a.odt"));
        model.resultClicked(QStringLiteral("files"), url);
        QVERIFY(_opened.isEmpty());

        // Even with an account only web links are opened: a server's result must not start a local
        // file or a script.
        auto bound = makeModel();
        bound->resultClicked(QStringLiteral("mail"), QUrl(QStringLiteral("file:///etc/passwd")));
        bound->resultClicked(QStringLiteral("mail"), QUrl(QStringLiteral("javascript:alert(1)")));
        QVERIFY(_opened.isEmpty());
    }

    // Losing the connection ends the search and empties the rows; regaining it loads the
    // providers again and repeats the search.
    void connectionLostAndRegained()
    {
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        QCOMPARE(model->rowCount(), 6);
        _account->state->setState(AccountState::Disconnected);
        // The rows are gone as soon as the state changes, with no wait for the server in between.
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->providersReady());
        QVERIFY(!model->canEditSearch());
        QCOMPARE(model->errorString(), QStringLiteral("Search is unavailable while this account is offline."));
        QCOMPARE(model->searchState(), Model::SearchState::SearchError);
        // The term was kept, so six rows come back without any typing. The shared account is also
        // connected again for the tests that follow.
        _account->state->setState(AccountState::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 6, waitMs);
        QVERIFY(model->errorString().isEmpty());
    }

    void failures()
    {
        // Mail fails until the faults are cleared, while Files still answers, so the failure is a
        // partial one.
        server().faults.addStatus("GET", QStringLiteral("/ocs/v2.php/search/providers/mail/search"), 503);
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("report")));
        QVERIFY(model->hasPartialFailure());
        QCOMPARE(model->accessibilityStatus(), QStringLiteral("2 results. Some sources are unavailable."));
        // While some provider answers, the failure is told through the status text and the error
        // text stays empty.
        QVERIFY(model->errorString().isEmpty());

        // Now Files fails too, for one request, on top of Mail's lasting fault. The term is a new
        // one, so both are asked again.
        server().faults.addStatus("GET", QStringLiteral("/ocs/v2.php/search/providers/files/search"), 500, {}, 1);
        QVERIFY(search(*model, QStringLiteral("repo")));
        QCOMPARE(model->searchState(), Model::SearchState::SearchError);
        QCOMPARE(model->errorString(), QStringLiteral("Search failed for all available sources. Please try again."));

        server().faults.clear();
        // Both providers failed for this term, so both are asked again without a change of term,
        // and all six rows return.
        model->retryFailedProviders();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSearchInProgress(), waitMs);
        QCOMPARE(model->rowCount(), 6);
        QVERIFY(!model->hasPartialFailure());

        // Here the request for the provider list fails, which a new model sends without any term.
        // One failure is enough, as retry() asks for the list again.
        server().faults.addStatus("GET", QStringLiteral("/ocs/v2.php/search/providers"), 500, {}, 1);
        auto unlisted = makeModel();
        QTRY_COMPARE_WITH_TIMEOUT(unlisted->errorString(), QStringLiteral("Failed to fetch search providers."), waitMs);
        unlisted->retry();
        QTRY_VERIFY_WITH_TIMEOUT(unlisted->providersReady(), waitMs);
        QVERIFY(unlisted->errorString().isEmpty());
    }

    // The search model resolves its account only once the window set the account id, after
    // the people model was bound to it: the change is told.
    void accountStateIsToldWhenResolved()
    {
        Model model(nullptr);
        QSignalSpy changed(&model, &Model::accountStateChanged);
        QVERIFY(!model.accountState());
        // The id is looked up from the account state, as the window knows accounts by their id in
        // the user model.
        model.setAccountId(UserModel::instance()->findUserIdForAccount(_account->state));
        QCOMPARE(model.accountState(), _account->state);
        QCOMPARE(changed.size(), 1);
        QVERIFY(model.canEditSearch());
        // An id that no user has takes the account away again. This is told as a change but is no
        // error, so the error text stays empty.
        model.setAccountId(99);
        QVERIFY(!model.accountState());
        QVERIFY(model.errorString().isEmpty());
        QVERIFY(!model.canEditSearch());
        QCOMPARE(changed.size(), 2);
    }
};

int main(int argc, char **argv)
{
    // A zone without daylight saving and half an hour off UTC, so that UTC shows in the dates.
    qputenv("TZ", "Asia/Kolkata");
    // The C library takes over the changed zone here, before the application and the tests ask for
    // local time.
    tzset();
    QApplication app(argc, argv);
    TestUnifiedSearchResultsListModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "testunifiedsearchresultslistmodel.moc"
