#pragma once

#include "parvellsynclib.h"

#include <QString>
#include <QUrl>

#include <optional>

class QNetworkRequest;

namespace HKV::DirectDownloadUrl {

// The server may name a URL to fetch a file's content from instead of its WebDAV path. It comes
// from outside and is fetched without the account's credentials, so it is parsed strictly and
// taken only when it is of the account's own scheme, host and port, or https to a host that is
// not of the local network (namesLocalNetwork); a file:, data: or plain http URL elsewhere, a
// relative or malformed one, is refused (nullopt).
PARVELLSYNC_EXPORT std::optional<QUrl> accept(const QString &text, const QUrl &accountUrl);

// The host (of a URL) is this computer, a private, link-local or shared network address, or a
// multicast or broadcast one. A name other than localhost is not resolved, so not judged.
PARVELLSYNC_EXPORT bool namesLocalNetwork(const QString &host);

// The URL for a log line: without user info, fragment and query (which carries the tokens of a
// direct download); "?[redacted]" says that a query was there.
PARVELLSYNC_EXPORT QString forLog(const QUrl &url);

// Makes the HTTP logger write the request's URL as forLog() does.
PARVELLSYNC_EXPORT void markForRedactedLogging(QNetworkRequest &request);

} // namespace HKV::DirectDownloadUrl
