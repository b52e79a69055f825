#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace HKV::HttpLogger {

// A request with this attribute set to true is logged without the query of its URL, which then
// carries secrets (the tokens of a server-supplied download URL).
constexpr QNetworkRequest::Attribute RedactQueryAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// A request with this attribute (a string) is logged with every occurrence of that secret, plain
// or percent-encoded, replaced: a one-time token its URL's path carries.
constexpr QNetworkRequest::Attribute RedactedSecretAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

// A request with this attribute set to true is logged with the sizes of its and its reply's
// bodies only: they carry passwords, tokens or keys, whatever their fields are called.
constexpr QNetworkRequest::Attribute RedactBodyAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 3);

// A request's URL as log lines show it: without user info and fragment, without the query when
// the request asks for that, and without its secret. Every log line that names a URL of a
// request shows it in this form.
PARVELLSYNC_EXPORT QString loggedUrl(const QNetworkRequest &request, const QUrl &url);
PARVELLSYNC_EXPORT QString loggedUrl(const QNetworkReply &reply);

// The text with the request's secrets replaced by "[redacted]": its secret
// (RedactedSecretAttribute) and, when the request asks for that, its URL's query. For texts
// that may quote the URL, such as the network layer's error strings.
PARVELLSYNC_EXPORT QString redactSecret(const QNetworkRequest &request, QString text);
PARVELLSYNC_EXPORT QString redactSecret(const QString &secret, QString text);
// The reply's error text, redacted as above.
PARVELLSYNC_EXPORT QString loggedErrorString(const QNetworkReply &reply);

// One line per request and one per response in "sync.httplogger", with secrets redacted.
PARVELLSYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

// The verb of a request; empty when it cannot be told.
PARVELLSYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
PARVELLSYNC_EXPORT QByteArray requestVerb(const QNetworkReply &reply);
inline QByteArray requestVerb(const QNetworkReply *reply)
{
    return reply ? requestVerb(*reply) : QByteArray();
}

} // namespace HKV::HttpLogger
