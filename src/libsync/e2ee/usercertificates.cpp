#include "clientsideencryption.h"

namespace HKV {

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    Q_UNUSED(userIds)
    Q_EMIT certificatesFetchedFromServer({});
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    Q_UNUSED(userId)
    Q_EMIT certificateFetchedFromKeychain(QSslCertificate());
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    Q_UNUSED(userId)
    Q_EMIT certificateWriteComplete(certificate);
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    Q_UNUSED(incoming)
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    Q_UNUSED(data)
    return {};
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &signature,
                                                                     const QByteArray &data,
                                                                     const QList<QByteArray> &certificates) const
{
    Q_UNUSED(signature)
    Q_UNUSED(data)
    Q_UNUSED(certificates)
    return false;
}

} // namespace HKV
