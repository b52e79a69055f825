#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QString>

namespace HKV::ServerXml {

// Largest XML body of a small server answer (status, properties, errors, OCS).
inline constexpr qint64 maxSize = 16 * 1024 * 1024;
// Largest directory listing; a listing of 100 000 entries stays well below it.
inline constexpr qint64 maxListingSize = 512 * 1024 * 1024;

// The XML reader of this Qt carries flaws reachable through document type declarations and
// entities, so every XML body from a server passes this check before any reader sees it.
// Refused: bodies above maxBytes, NUL bytes and byte-order marks other than UTF-8's (UTF-16/32
// texts, which would hide markup from a byte search), an XML declaration that names another
// encoding than UTF-8 or cannot be read (the readers would decode the rest by it, however far
// the declaration is padded), and then any "<!DOCTYPE" or "<!ENTITY".
// Returns an empty string when the body may be parsed, else the reason for the log.
PARVELLSYNC_EXPORT QString refusalReason(const QByteArray &body, qint64 maxBytes = maxSize);

// Where the document proper begins: past the UTF-8 byte-order mark and the XML declaration,
// 0 when the body has neither. Meant for bodies refusalReason accepted.
PARVELLSYNC_EXPORT qsizetype declarationEnd(const QByteArray &body);

inline bool isAcceptable(const QByteArray &body, qint64 maxBytes = maxSize)
{
    return refusalReason(body, maxBytes).isEmpty();
}

// A property name is a bare "DAV:" name or a namespace URI, ':' and a local name; the URI has
// colons of its own, so the split is at the last one. The namespace is empty for a bare name.
struct PropertyName
{
    QByteArray ns;
    QByteArray localName;
};
PARVELLSYNC_EXPORT PropertyName splitPropertyName(const QByteArray &name);

// Text escaped for XML character data or a double-quoted attribute value.
PARVELLSYNC_EXPORT QByteArray escape(const QByteArray &text);

} // namespace HKV::ServerXml
