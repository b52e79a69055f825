/*
 * Carries out a wipe ordered by the server as a chain of signals. startCheckJobWithAppPassword()
 * asks the server, slotCheckJob() emits authorized() if the answer orders a wipe, and
 * slotWipeDone() deletes the account once the local data is gone. The account manager's
 * accountRemoved signal then leads to notifyServerSuccess(), which sends the confirmation with the
 * app password kept from the check. The object must therefore outlive the account's place in the
 * account manager, which release() takes care of.
 */
#include "remotewipe.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "foldermaninterface.h"
#include "httplogger.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcRemoteWipe, "brackwind.gui.remotewipe", QtInfoMsg)

namespace {
// The warning for a failed request, or an empty string when the reply is usable.
QString replyError(QNetworkReply *reply, const QJsonObject &json, const QJsonParseError &parseError,
                   const QString &endpoint)
{
    // Both the transfer and the parsing must have succeeded; an HTTP success with a body that is
    // no JSON still counts as a failure.
    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError)
        return {};
    // The server's own message is preferred to Qt's error text and is looked for in failed replies
    // too, whose body may be JSON. Foreign text is escaped because it is put between markup tags.
    const QString serverError = json.value(QLatin1String("error")).toString();
    if (!serverError.isEmpty())
        return QStringLiteral("Error returned from the server: <em>%1</em>").arg(Utility::escape(serverError));
    if (reply->error() != QNetworkReply::NoError) {
        return QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                .arg(endpoint, Utility::escape(reply->errorString()));
    }
    return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
            .arg(parseError.errorString());
}

// The JSON object of a finished reply, which is then released; nothing, after a warning, when
// the request failed or its answer is no JSON.
std::optional<QJsonObject> takeReply(QNetworkReply *reply, const QString &endpoint)
{
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    const QString error = replyError(reply, json, parseError, endpoint);
    // Deletion is deferred because this runs inside the reply's own finished signal.
    reply->deleteLater();
    if (!error.isEmpty()) {
        qCWarning(lcRemoteWipe).noquote() << error;
        return std::nullopt;
    }
    return json;
}
} // namespace

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _networkManager(this)
{
    // Removing an account by hand emits the same signal, so the wipe flag set in slotCheckJob()
    // decides whether there is a wipe to confirm.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        if (accountState->account() == _account && _account->remoteWipeRequested())
            notifyServerSuccess();
    });
    // Both branches lead from authorized() to slotWipeDone(), so the later steps are the same with
    // and without a folder manager.
    if (auto *folderMan = FolderManInterface::instance()) {
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        connect(this, &RemoteWipe::authorized, folderMan, &FolderManInterface::slotWipeFolderForAccount);
        connect(folderMan, &FolderManInterface::wipeDone, this, &RemoteWipe::slotWipeDone);
    } else {
        // Without a folder manager the account has no sync folders: nothing local to remove.
        connect(
                this, &RemoteWipe::authorized, this,
                [this](AccountState *accountState) { slotWipeDone(accountState, true); }, Qt::QueuedConnection);
    }
    connect(&_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
}

void RemoteWipe::release()
{
    // With a confirmation in flight, slotNotifyServerSuccessFinished() sees this flag and deletes
    // the object instead.
    _released = true;
    if (!_notifyServerSuccessJob)
        deleteLater();
}

// Posts the app password to one of the wipe endpoints. The caller connects the reply's finished
// signal and has it released through takeReply().
QNetworkReply *RemoteWipe::post(const QString &path)
{
    QNetworkRequest request(Utility::concatUrlPath(QUrl(_account->url().toString()), path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    // The body holds the app password, hence the redaction mark for the HTTP logger.
    request.setAttribute(HttpLogger::RedactBodyAttribute, true);
    // The token goes encoded whole, whatever characters the app password holds.
    return _networkManager.post(request, QByteArrayLiteral("token=") + QUrl::toPercentEncoding(_appPassword));
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    // One check at a time: a call made while one is running is dropped together with its password,
    // so _appPassword stays the one that was sent.
    if (_checkJob) {
        qCDebug(lcRemoteWipe) << "remote wipe check already running for" << _account->displayName();
        return;
    }
    _appPassword = appPassword;
    _checkJob = post(QStringLiteral("/index.php/core/wipe/check"));
    connect(_checkJob, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const auto json = takeReply(reply, QStringLiteral("token"));
    // A missing member or one of another type orders nothing.
    const bool wipe = json && json->value(QLatin1String("wipe")).toBool(false);
    // Cleared here and not left to the reply's deferred deletion, so that a handler reached
    // further down can already start a new check.
    _checkJob.clear();

    // By id: two accounts of one user on one host, under different paths, share a display name.
    const AccountStatePtr accountState = AccountManager::instance()->accountFromId(_account->id());
    if (!accountState || accountState->account() != _account) {
        qCWarning(lcRemoteWipe) << "remote wipe check answered for an account no longer listed:"
                                << _account->displayName();
        return;
    }
    // The flag must be set before authorized() goes out, because the handler of accountRemoved
    // tests it and the wipe may run within the signal.
    if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        _account->setRemoteWipeRequested();
        Q_EMIT authorized(accountState.data());
    } else {
        // Also reached when the request failed or its answer could not be read: without an
        // explicit true the case is one of plain refused credentials.
        accountState->handleInvalidCredentials();
    }
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    // The folder manager's signal is not filtered by account, so results for other accounts can
    // arrive here. A null state counts as not this account.
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        auto *manager = AccountManager::instance();
        manager->deleteAccount(accountState);
        manager->save(true);
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::notifyServerSuccess()
{
    // The flag is not reset, so the confirmation is sent at most once per object, even when that
    // request fails.
    if (_confirmationSent)
        return;
    _confirmationSent = true;
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _notifyServerSuccessJob = post(QStringLiteral("/index.php/core/wipe/success"));
    connect(_notifyServerSuccessJob, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    // The answer's content is not needed; takeReply() is called to log a failure and to release
    // the reply.
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        takeReply(reply, QStringLiteral("success"));
    if (_released)
        deleteLater();
}

} // namespace HKV
