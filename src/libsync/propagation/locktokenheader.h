#pragma once

#include "parvellsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace HKV {

// The WebDAV "If" header that lets this client change a file it holds a lock token for:
// "<resource URL> (<opaquelocktoken:token>)". The URL is percent-encoded, so no file name can
// break out of the header; a token holding anything but printable ASCII is refused (nothing),
// since it would inject headers.
PARVELLSYNC_EXPORT std::optional<QByteArray> lockTokenIfHeader(const AccountPtr &account, const QString &fullRemotePath,
                                                               const QString &lockToken);

} // namespace HKV
