/*
 * Holds what the kinds of credentials share: the tie to one account, the check whether a request
 * carried credentials, and the format of keychain keys.
 */
#include "abstractcredentials.h"

#include "asserts.h"

#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcCredentials, "brackwind.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    // A second call would silently move the credentials to another account, so it is refused. The
    // check must precede the assignment.
    HKV_ENFORCE_X(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    // By default no failed job is taken over, so it stays with the caller.
    return false;
}

bool AbstractCredentials::sentCredentials(const QNetworkReply *reply)
{
    return reply && reply->request().hasRawHeader("Authorization");
}

// For url "u", user "me" and id "7" the key is "me:u/:7", and without an id "me:u/". The slash is
// added only when missing, so both spellings of a URL find the same entry.
QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId)
{
    QString u(url);
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }
    if (!u.endsWith(QLatin1Char('/'))) {
        u.append(QLatin1Char('/'));
    }
    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    return key;
}

} // namespace HKV
