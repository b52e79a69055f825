#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QUrl>

namespace HKV {

// The body "name=value" of a form that carries key material or a document, the value's bytes
// percent-encoded but for letters, digits, "-", ".", "_" and "~"; PEM's line feeds, "+", "/"
// and "=" would otherwise be read back altered.
PARVELLSYNC_EXPORT QByteArray keyFormBody(const QByteArray &name, const QByteArray &value);

// The address of a key request: path below the account's URL, with format=json.
QUrl keyRequestUrl(const QUrl &accountUrl, const QString &path);

} // namespace HKV
