#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

class QNetworkReply;

namespace HKV {

class AbstractNetworkJob;

// The metadata, lock and flag requests of encrypted folders log here.
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseJob)

// Whether the account's server speaks the second generation of the end-to-end-encryption
// interface (token and signature in headers, "v2" paths).
PARVELLSYNC_EXPORT bool usesE2eeApiV2(const AccountPtr &account);

// The job path for subPath followed by fileId below the account's end-to-end-encryption base.
QString e2eeJobPath(const AccountPtr &account, const QString &subPath, const QByteArray &fileId);

// A file id from the server is one path segment of a request: anything that could leave it
// ("/", "..", a query) is refused before a request is made.
PARVELLSYNC_EXPORT bool isSafeE2eeFileId(const QByteArray &fileId);
QString unsafeFileIdMessage();

// A request of the end-to-end-encryption interface, marked as an OCS API call.
QNetworkRequest e2eeOcsRequest();

// Puts the lock token of a metadata write where the server generation expects it: the
// "e2e-token" header, or (first generation) the query, which log lines then leave out.
void addMetadataWriteToken(const AccountPtr &account, const QByteArray &token, QNetworkRequest &request,
                           QUrlQuery &query);

// The address of path below the account's URL with the given query.
QUrl e2eeRequestUrl(const AccountPtr &account, const QString &path, const QUrlQuery &query = {});

// The HTTP status of a finished reply; 0 when none came or when a success was cut off.
int e2eeReplyStatus(const QNetworkReply *reply);

// The job's error text and a reply body as log lines may show them: without the job's token.
QString loggedErrorString(const AbstractNetworkJob &job);
QString loggedBody(const AbstractNetworkJob &job, const QByteArray &body);

// Whether an answer to an unlock means the server acted on it: when it did not (no answer, the
// server overloaded or failing, the credentials refused), the lock is still held there and its
// token must stay in the journal for a later release.
PARVELLSYNC_EXPORT bool unlockAnswerReleasesLock(int httpStatus);

} // namespace HKV
