#pragma once

// WebDAV property namespaces shared by the client and the test server. A property name is
// written as the namespace URI, ':' and the local name; the URIs contain colons themselves,
// so readers split at the last one.

namespace HKV::DavNamespaces {

inline constexpr char dav[] = "DAV:";

// The server's own properties (prefix "qm").
inline constexpr char server[] = "http://parvell.invalid/ns/server";

// The client maker's properties (prefix "bw").
inline constexpr char maker[] = "http://parvell.invalid/ns/maker";

// The OCS properties of the sharing interface (no prefix of their own in answers).
inline constexpr char ocs[] = "http://parvell.invalid/ns/ocs";

inline constexpr char serverPrefix[] = "qm";
inline constexpr char makerPrefix[] = "bw";

} // namespace HKV::DavNamespaces
