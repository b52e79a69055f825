#include "setencryptionflagapijob.h"

#include "e2eeocsrequest.h"
#include "serverxml.h"

namespace HKV {

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
                                                 FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("encrypted/"), fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
    setMaxReplySize(ServerXml::maxSize);
}

void SetEncryptionFlagApiJob::start()
{
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << loggedPath() << unsafeFileIdMessage() << 0;
        Q_EMIT error(_fileId, 0, unsafeFileIdMessage());
        deleteLater();
        return;
    }
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as"
                      << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    sendRequest(_flagAction == Set ? QByteArrayLiteral("PUT") : QByteArrayLiteral("DELETE"),
                e2eeRequestUrl(account(), path()), e2eeOcsRequest());
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = e2eeReplyStatus(reply());
    qCDebug(lcCseJob) << "Encryption Flag Return" << reply()->readAll();
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << loggedPath() << errorString() << status;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace HKV
