#include "editlocallyverificationjob.h"

#include "account.h"
#include "accountmanager.h"
#include "simpleapijob.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "brackwind.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
                                                       const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{ }

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty())
        return false;
    // A control character (NUL above all) is no part of a file name the server hands out, and
    // would cut or bend the local path built from this one.
    const bool hasControl = std::any_of(relPath.cbegin(), relPath.cend(),
                                        [](QChar c) { return c.category() == QChar::Other_Control; });
    if (hasControl)
        return false;
    // Segment by segment: QDir::cleanPath keeps a leading "/..", so comparing with the cleaned
    // form lets a path climb out of the folder.
    const QStringView path = relPath.startsWith(QLatin1Char('/')) ? QStringView(relPath).mid(1) : relPath;
    const auto segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](QStringView segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob)
                << "Edit locally request is missing a valid token, will not open file. ";
        Q_EMIT error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        Q_EMIT error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        Q_EMIT error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }
    if (!_accountState->isConnected()) {
        if (!endsByACheck(_accountState->state())) {
            reportUnavailable(false);
            return;
        }
        qCInfo(lcEditLocallyVerificationJob) << "The link for" << _relPath << "waits for its account to connect";
        _waitsForAccount = true;
        // Queued: a check's result changes the state in steps, each announced; what counts is
        // where they end.
        connect(
                _accountState.data(), &AccountState::stateChanged, this, [this] { accountStateChanged(false); },
                Qt::QueuedConnection);
        connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *removed) {
            if (removed == _accountState.data())
                accountStateChanged(true);
        });
        return;
    }
    sendRequest();
}

bool EditLocallyVerificationJob::endsByACheck(AccountState::State state)
{
    // A connection check runs from Disconnected, also the first one after the start, and the
    // passing errors are checked again by themselves; every other state waits for the user.
    return state == AccountState::Disconnected || state == AccountState::NetworkError
            || state == AccountState::ServiceUnavailable || state == AccountState::MaintenanceMode;
}

void EditLocallyVerificationJob::accountStateChanged(bool removed)
{
    if (!_waitsForAccount)
        return;
    const AccountState::State state = _accountState->state();
    // A check that ends in Disconnected is followed by another.
    if (state == AccountState::Disconnected && !removed)
        return;
    _waitsForAccount = false;
    disconnect(_accountState.data(), nullptr, this, nullptr);
    disconnect(AccountManager::instance(), nullptr, this, nullptr);
    if (state == AccountState::Connected && !removed)
        sendRequest();
    else
        reportUnavailable(removed);
}

void EditLocallyVerificationJob::reportUnavailable(bool removed)
{
    const QString account = _accountState->account()->displayName();
    if (removed) {
        qCWarning(lcEditLocallyVerificationJob) << "Not opening" << _relPath << "locally: the account was removed";
        Q_EMIT accountUnavailable(tr("The account %1 was removed.").arg(account));
        return;
    }
    const AccountState::State state = _accountState->state();
    qCWarning(lcEditLocallyVerificationJob)
            << "Not opening" << _relPath << "locally: the account is" << AccountState::stateString(state);
    Q_EMIT accountUnavailable(tr("The account %1 is not connected (%2). Open the link again once it is connected.")
                                      .arg(account, AccountState::stateString(state)));
}

void EditLocallyVerificationJob::sendRequest()
{
    // Both go out percent-encoded, "/" included; the query keeps the path's escapes as they are.
    const QString encodedToken = QString::fromLatin1(QUrl::toPercentEncoding(_token));
    const QString encodedPath = QString::fromLatin1(QUrl::toPercentEncoding(_relPath));
    auto *job = new SimpleApiJob(_accountState->account(),
                                 QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(encodedToken));
    // The token is a credential: the job's and the HTTP log's lines show it redacted.
    job->setRedactedSecret(_token);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + encodedPath);
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    if (statusCode == 200) {
        Q_EMIT finished();
        return;
    }
    Q_EMIT error(tr("Could not start editing locally."),
                 tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace HKV
