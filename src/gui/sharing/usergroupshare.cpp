/*
 * Keeps a share's note and expiry date in step with the server: the setters start an OcsShareJob,
 * and the cached field changes only when that job's finished signal reaches the matching slot.
 * Until then the getters return the old value, and a failed job leaves it in place.
 */
#include "usergroupshare.h"

#include "ocssharejob.h"

namespace HKV {

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner,
                               const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
                               ShareType shareType, bool isPasswordSet, Permissions permissions, ShareePtr shareWith,
                               const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet,
            permissions, std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{ }

void UserGroupShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(getId(), note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date needs no request, but the signal still fires so that a caller waiting for
    // it gets its answer.
    if (date == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::slotOcsError);
    job->setExpireDate(getId(), date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &note)
{
    _note = note.toString();
    Q_EMIT noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The stored date comes from the reply and the requested value together, not from the request
    // alone.
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

} // namespace HKV
