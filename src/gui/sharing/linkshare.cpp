/*
 * Holds the details of a public link and changes them through the server. A setter does not touch
 * the member: it starts a fresh OcsShareJob and returns. When that job reports success, the
 * matching slot stores the value and emits the change signal, so until then the getters give the
 * old value; errors go to slotOcsError instead.
 */
#include "linkshare.h"

#include "ocssharejob.h"

namespace HKV {

LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                     const QString &ownerDisplayName, const QString &path, const QString &token,
                     Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate,
                     const QString &note, const QString &label, bool hideDownload)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet,
            permissions)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(url)
    , _label(label)
    , _hideDownload(hideDownload)
{ }

// The path is taken and set in decoded form, so that a percent sign in it is encoded again:
// "a%2541" is decoded to "a%41", which a tolerant parse would then read as "aA". A query in the
// link is kept.
QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _url;
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

// Both signals are connected before the job's setter is called, because that call already starts
// the request.
void LinkShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    job->setNote(getId(), note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    job->setExpireDate(getId(), expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    job->setLabel(getId(), label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    connect(job, &OcsJob::ocsError, this, &LinkShare::slotOcsError);
    job->setHideDownload(getId(), hideDownload);
}

// The value is the one the job was given, echoed back by OcsShareJob, not one read from the reply.
void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

// Unlike the other slots, this one also hands on the server's reply, so that the stored date is
// not simply taken from the request.
void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

// An unchanged label emits no signal, whereas slotNoteSet() emits in any case.
void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    if (_label == value.toString())
        return;
    _label = value.toString();
    Q_EMIT labelSet();
}

// An invalid value would turn into false in toBool() and show downloads as allowed, so it is
// dropped and the old setting stays.
void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &hideDownload)
{
    if (!hideDownload.isValid())
        return;
    _hideDownload = hideDownload.toBool();
    Q_EMIT hideDownloadSet();
}

} // namespace HKV
