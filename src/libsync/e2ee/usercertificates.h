#pragma once

#include "brackwindsslcertificate.h"
#include "parvellsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

namespace HKV::UserCertificates {

// The certificates of the requested users in a reply to the lookup of other users' public keys:
// a value that is no PEM certificate gives a null one, ids that were not asked for are left out.
PARVELLSYNC_EXPORT QHash<QString, BrackwindSslCertificate> fromPublicKeysReply(const QJsonDocument &reply,
                                                                               const QStringList &userIds);

// Why another user's certificate must not be used, empty when it may: the server's key (PEM)
// has to have signed it, and it has to name the user as its common name. A server or a man in
// the middle could otherwise hand out a key of its own for the user.
PARVELLSYNC_EXPORT QString refusalReason(const QSslCertificate &certificate, const QString &userId,
                                         const QByteArray &serverPublicKeyPem);

} // namespace HKV::UserCertificates
