/*
 * Fills a list model with the people that match a search term. A new term empties the list and
 * restarts a single-shot timer; when it fires, runLookup() either lists at most the account's own
 * user, for a blank term, or sends one request whose answer handleLookupReply() turns into rows. A
 * change of account or connection goes through the same timer with no delay. Each path that drops
 * a lookup calls cancelLookup(), which raises the generation counter, so a late answer no longer
 * matches and is ignored.
 */
#include "unifiedsearchpeoplemodel.h"

#include "accountstate.h"
#include "jsonapijob.h"
#include "pathsegment.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcUnifiedSearchPeople, "brackwind.gui.unifiedsearch.people", QtInfoMsg)

namespace {
// Used three times: as the page size asked for, as the limit while reading the answer, and as the
// final size after the own user is put in front.
constexpr qsizetype maxPeople = 50;

QString unavailableText()
{
    return UnifiedSearchPeopleModel::tr("People search is unavailable.");
}
} // namespace

UnifiedSearchPeopleModel::UnifiedSearchPeopleModel(QObject *parent, int debounceMs)
    : QAbstractListModel(parent)
    , _debounceMs(debounceMs)
{
    _debounceTimer.setSingleShot(true);
    _debounceTimer.setInterval(debounceMs);
    connect(&_debounceTimer, &QTimer::timeout, this, &UnifiedSearchPeopleModel::runLookup);
}

UnifiedSearchPeopleModel::~UnifiedSearchPeopleModel()
{
    cancelLookup();
}

int UnifiedSearchPeopleModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_people.size());
}

QVariant UnifiedSearchPeopleModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _people.size())
        return {};
    const UnifiedSearchPerson &person = _people.at(index.row());
    switch (role) {
    case UserIdRole:
        return person.userId;
    case DisplayNameRole:
        return person.displayName;
    case AvatarUrlRole:
        return person.avatarUrl;
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchPeopleModel::roleNames() const
{
    return {{UserIdRole, "userId"}, {DisplayNameRole, "displayName"}, {AvatarUrlRole, "avatarUrl"}};
}

QString UnifiedSearchPeopleModel::avatarUrlForUser(const QUrl &accountUrl, const QString &userId)
{
    // An id that gives no usable segment yields an empty address, so the row has no avatar instead
    // of a wrong link.
    const QString segment = encodedPathSegment(userId);
    if (segment.isEmpty())
        return {};
    return Utility::concatEncodedUrlPath(accountUrl, QStringLiteral("index.php/avatar/%1/64").arg(segment))
            .toString(QUrl::FullyEncoded);
}

void UnifiedSearchPeopleModel::setErrorString(const QString &text)
{
    if (text == _errorString)
        return;
    _errorString = text;
    Q_EMIT errorStringChanged();
}

void UnifiedSearchPeopleModel::setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void UnifiedSearchPeopleModel::clearPeople()
{
    // An empty list is left alone, which spares attached views a needless reset.
    if (_people.isEmpty())
        return;
    beginResetModel();
    _people.clear();
    endResetModel();
}

void UnifiedSearchPeopleModel::setPeople(const QList<UnifiedSearchPerson> &people)
{
    beginResetModel();
    _people = people;
    endResetModel();
}

// May be called with nothing pending. The signals are cut before the abort, because aborting a
// reply can make the job report back at once, into a model that has already moved on.
void UnifiedSearchPeopleModel::cancelLookup()
{
    _debounceTimer.stop();
    ++_lookupGeneration;
    if (JsonApiJob *job = _lookupJob.data()) {
        disconnect(job, nullptr, this, nullptr);
        if (QNetworkReply *reply = job->reply(); reply && reply->isRunning())
            reply->abort();
    }
    _lookupJob.clear();
    setBusy(false);
}

void UnifiedSearchPeopleModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    Q_EMIT searchTermChanged();
    cancelLookup();
    clearPeople();
    setErrorString({});
    // The pause is passed each time because startLookupSoon() starts the same timer with 0, and
    // QTimer keeps the last interval it was given.
    _debounceTimer.start(_debounceMs);
}

void UnifiedSearchPeopleModel::startLookupSoon()
{
    setErrorString({});
    // At the next turn of the event loop, still stoppable by cancelLookup(); later starts wait
    // for the typing pause again.
    _debounceTimer.start(0);
}

void UnifiedSearchPeopleModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState)
        return;
    cancelLookup();
    clearPeople();
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = accountState;
    if (accountState) {
        connect(accountState, &AccountState::isConnectedChanged, this, &UnifiedSearchPeopleModel::onConnectionChanged);
        // QPointer is already null when destroyed() is emitted, so accountState() returns null to
        // whoever reacts to the signal below.
        connect(accountState, &QObject::destroyed, this, [this] {
            cancelLookup();
            clearPeople();
            setErrorString(unavailableText());
            Q_EMIT accountStateChanged();
        });
    }
    Q_EMIT accountStateChanged();
    if (accountState && accountState->isConnected())
        startLookupSoon();
    else
        setErrorString(unavailableText());
}

void UnifiedSearchPeopleModel::onConnectionChanged()
{
    if (!_accountState)
        return;
    if (!_accountState->isConnected()) {
        cancelLookup();
        clearPeople();
        setErrorString(unavailableText());
    } else {
        startLookupSoon();
    }
}

void UnifiedSearchPeopleModel::retry()
{
    runLookup();
}

// Reads the account without a check, so callers must first make sure that both the account state
// and its account exist. An empty display name falls back to the user id.
UnifiedSearchPeopleModel::UnifiedSearchPerson UnifiedSearchPeopleModel::ownUser() const
{
    const AccountPtr account = _accountState->account();
    const QString userId = account->davUser();
    const QString name = account->prettyName();
    return {userId, name.isEmpty() ? userId : name, avatarUrlForUser(account->url(), userId)};
}

void UnifiedSearchPeopleModel::runLookup()
{
    // Also stops the timer, so a retry() during the typing pause does not lead to a second lookup.
    cancelLookup();
    if (!_accountState || !_accountState->account() || !_accountState->isConnected()) {
        setErrorString(unavailableText());
        return;
    }
    // A term of blanks, such as two spaces, is handled without the network.
    if (_searchTerm.trimmed().isEmpty()) {
        QList<UnifiedSearchPerson> people;
        if (const UnifiedSearchPerson own = ownUser(); !own.userId.isEmpty())
            people.append(own);
        setPeople(people);
        setErrorString({});
        return;
    }
    const quint64 generation = ++_lookupGeneration;
    const AccountPtr account = _accountState->account();
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    QUrlQuery query;
    // QUrlQuery leaves characters such as '+' as they are, so the term is encoded first: a+b&c is
    // sent as a%2Bb%26c.
    query.addQueryItem(QStringLiteral("search"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    query.addQueryItem(QStringLiteral("itemType"), QStringLiteral("file"));
    query.addQueryItem(QStringLiteral("shareType"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("lookup"), QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("perPage"), QString::number(maxPeople));
    job->addQueryParams(query);
    // Both the job and the generation must be in place before start(), since handleLookupReply()
    // compares them with the values captured here.
    _lookupJob = job;
    setBusy(true);
    connect(job, &JsonApiJob::jsonReceived, this, [this, generation, job](const QJsonDocument &json, int status) {
        handleLookupReply(json, status, generation, job);
    });
    job->start();
}

void UnifiedSearchPeopleModel::handleLookupReply(const QJsonDocument &json, int statusCode, quint64 generation,
                                                 JsonApiJob *job)
{
    // An answer counts only if its generation and its job are still the current ones.
    if (generation != _lookupGeneration || _lookupJob != job)
        return;
    _lookupJob.clear();
    setBusy(false);
    qCInfo(lcUnifiedSearchPeople) << "People lookup answered with status" << statusCode;
    // The term is kept on failure, so retry() repeats the same lookup.
    if (statusCode != 200) {
        clearPeople();
        setErrorString(tr("Could not load people. Try again."));
        return;
    }

    QList<UnifiedSearchPerson> people;
    // Ids already listed. A user found under both exact and users keeps the earlier, exact place.
    QSet<QString> seen;
    const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QUrl accountUrl = _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
    const auto appendSharees = [&](const QJsonArray &sharees) {
        for (const QJsonValue &value : sharees) {
            if (people.size() >= maxPeople)
                return;
            const QJsonObject sharee = value.toObject();
            const QString userId
                    = sharee.value(QLatin1String("value")).toObject().value(QLatin1String("shareWith")).toString();
            if (userId.isEmpty() || seen.contains(userId))
                continue;
            seen.insert(userId);
            const QJsonValue label = sharee.value(QLatin1String("label"));
            // A label that is missing or no string is replaced by the id; an empty string is kept
            // as it is.
            people.append({userId, label.isString() ? label.toString() : userId, avatarUrlForUser(accountUrl, userId)});
        }
    };
    appendSharees(data.value(QLatin1String("exact")).toObject().value(QLatin1String("users")).toArray());
    appendSharees(data.value(QLatin1String("users")).toArray());

    // The own user goes in front only if the answer did not list it and the term occurs in its id
    // or name; an own user the answer did list keeps its place. With 50 people already read, the
    // list grows to 51 and the last one is dropped.
    if (_accountState && _accountState->account()) {
        const UnifiedSearchPerson own = ownUser();
        const bool matches = _searchTerm.isEmpty() || own.userId.contains(_searchTerm, Qt::CaseInsensitive)
                || own.displayName.contains(_searchTerm, Qt::CaseInsensitive);
        if (!own.userId.isEmpty() && !seen.contains(own.userId) && matches) {
            people.prepend(own);
            if (people.size() > maxPeople)
                people.removeLast();
        }
    }
    setPeople(people);
    setErrorString({});
}

} // namespace HKV
