/*
 * Builds the requests for encrypted folders and judges their replies, for the network jobs to
 * share. A job checks the file id, puts together path, request and URL, and hands the finished
 * reply to e2eeReplyStatus(). That function's 0 for a missing or broken reply is one of the values
 * unlockAnswerReleasesLock() tells apart. The functions keep no state between calls.
 */
#include "e2eeocsrequest.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "clientsideencryption.h"
#include "httplogger.h"
#include "utility.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcCseJob, "brackwind.sync.networkjob.clientsideencrypt", QtInfoMsg)

bool usesE2eeApiV2(const AccountPtr &account)
{
    return account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

QString e2eeJobPath(const AccountPtr &account, const QString &subPath, const QByteArray &fileId)
{
    return e2eeBaseUrl(account) + subPath + QString::fromUtf8(fileId);
}

bool isSafeE2eeFileId(const QByteArray &fileId)
{
    // all_of() is true for an empty range, so an empty id needs its own refusal; e2eeJobPath()
    // would otherwise yield the bare subPath.
    if (fileId.isEmpty())
        return false;
    return std::all_of(fileId.cbegin(), fileId.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

QString unsafeFileIdMessage()
{
    return QCoreApplication::translate("HKV::E2eeOcsRequest",
                                       "The server named the encrypted folder with an id that cannot be used.");
}

QNetworkRequest e2eeOcsRequest()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    return request;
}

void addMetadataWriteToken(const AccountPtr &account, const QByteArray &token, QNetworkRequest &request,
                           QUrlQuery &query)
{
    // From version 2.0 on only the request is changed, below it the query is too, so a caller has
    // to send both afterwards.
    if (usesE2eeApiV2(account)) {
        request.setRawHeader("e2e-token", token);
        return;
    }
    // Encoded whole, so that no character of the token can end its query item.
    query.addQueryItem(QStringLiteral("e2e-token"),
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(token))));
    request.setAttribute(HttpLogger::RedactQueryAttribute, true);
}

QUrl e2eeRequestUrl(const AccountPtr &account, const QString &path, const QUrlQuery &query)
{
    QUrl url = Utility::concatUrlPath(account->url(), path, {});
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

int e2eeReplyStatus(const QNetworkReply *reply)
{
    if (!reply)
        return 0;
    // Without a status attribute toInt() gives 0. Error statuses pass the check below unchanged:
    // 404 stays 404, while 200 with a network error becomes 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body aborted after a success status (too large, dropped) is no success.
    if (reply->error() != QNetworkReply::NoError && status >= 200 && status < 300)
        return 0;
    return status;
}

QString loggedErrorString(const AbstractNetworkJob &job)
{
    const QString text = job.errorString();
    return job.reply() ? HttpLogger::redactSecret(job.reply()->request(), text) : text;
}

QString loggedBody(const AbstractNetworkJob &job, const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    return job.reply() ? HttpLogger::redactSecret(job.reply()->request(), text) : text;
}

bool unlockAnswerReleasesLock(int httpStatus)
{
    // 0 has to be listed, since it would pass the final comparison as below 500. Thus 200 and 404
    // give true, 429 and 503 false.
    switch (httpStatus) {
    case 0:
    case 401:
    case 407:
    case 408:
    case 429:
        return false;
    default:
        return httpStatus < 500;
    }
}

} // namespace HKV
