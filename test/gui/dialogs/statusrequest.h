#pragma once

#include "account.h"

#include <QNetworkReply>
#include <QSignalSpy>

namespace ParvellTest {

// Sends the account's status request and waits for its end; the reply's error, or
// OperationCanceledError when it did not end in time.
inline QNetworkReply::NetworkError requestStatus(const HKV::AccountPtr &account)
{
    QUrl status = account->url();
    status.setPath(status.path() + QStringLiteral("/status.php"));
    QNetworkReply *reply = account->sendRawRequest("GET", status);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(30000))
        return QNetworkReply::OperationCanceledError;
    reply->deleteLater();
    return reply->error();
}

} // namespace ParvellTest
