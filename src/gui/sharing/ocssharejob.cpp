/*
 * Builds and sends the requests that list, create, change and delete shares. One object serves one
 * request: the public methods set the verb and parameters and then start it, so the caller
 * connects its signals first. Changes to an existing share go through startOnShare(), which checks
 * the id before it becomes part of the path. The setters keep the sent value in _value, and
 * jobDone() passes it on with the reply, so the receiver need not remember it.
 */
#include "ocssharejob.h"

#include <QRegularExpression>
#include <QTimer>

namespace HKV {

namespace {
const QString sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
} // namespace

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(sharesPath);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

// The id must be a single non-empty path segment: "17" passes, while "" and "17/4" do not.
bool OcsShareJob::isValidShareId(const QString &shareId)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_~-]+$"));
    return form.match(shareId).hasMatch();
}

// Parameters and _value must be in place before this call, since it starts the request. For a bad
// id nothing is sent and shareJobFinished does not come; the job reports ocsError and deletes
// itself.
void OcsShareJob::startOnShare(const QString &shareId, const QByteArray &verb)
{
    if (!isValidShareId(shareId)) {
        // Reported as any failed request is: after the caller has connected and returned.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT ocsError(0, tr("The server named a share that cannot exist."));
            deleteLater();
        });
        return;
    }
    setVerb(verb);
    appendPath(shareId);
    start();
}

void OcsShareJob::addPassword(const QString &password)
{
    addParam(QStringLiteral("password"), password);
    setBodyRedacted(true);
}

// The path is sent even when empty. Unlike getSharedWithMe(), this registers 404 as a status to
// pass.
void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        addParam(it.key(), it.value());
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

// Empty optional values are left out rather than sent empty, which leaves the choice to the
// server.
void OcsShareJob::startLinkCreation(const QString &path, const QString &permissions, const QString &name,
                                    const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    if (!permissions.isEmpty())
        addParam(QStringLiteral("permissions"), permissions);
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addPassword(password);
    // The server's answer when a link needs a password, read by the share manager.
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    startLinkCreation(path, QString(), name, password);
}

// Sends the create bit alone, without read, so visitors can add files but not list them.
void OcsShareJob::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    startLinkCreation(path, QString::number(SharePermissionCreate), name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                              Share::Permissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    // Without it the recipient gets the server's default, which may grant more than was computed.
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    if (!password.isEmpty())
        addPassword(password);
    start();
}

// Leaves _value unset, so shareJobFinished carries an invalid QVariant.
void OcsShareJob::deleteShare(const QString &shareId)
{
    startOnShare(shareId, "DELETE");
}

// Sends 5 March 2025 as "2025-03-05", whatever the user's locale. An invalid date is sent as an
// empty parameter, not left out, so that the request still names the field.
void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    addParam(QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString());
    _value = date;
    startOnShare(shareId, "PUT");
}

// The password is also kept in _value, so receivers of shareJobFinished get it in plain text and
// must not log that value.
void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    addPassword(password);
    _value = password;
    startOnShare(shareId, "PUT");
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    addParam(QStringLiteral("note"), note);
    _value = note;
    startOnShare(shareId, "PUT");
}

// The receiver gets the permissions as an int, not as the flags type.
void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    _value = permissions.toInt();
    startOnShare(shareId, "PUT");
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    addParam(QStringLiteral("label"), label);
    _value = label;
    startOnShare(shareId, "PUT");
}

// The parameter is the word "true" or "false", but _value stays a bool, which is what the
// receiving slot converts back.
void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    addParam(QStringLiteral("hideDownload"), hideDownload ? QStringLiteral("true") : QStringLiteral("false"));
    _value = hideDownload;
    startOnShare(shareId, "PUT");
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    Q_EMIT shareJobFinished(reply, _value);
}

} // namespace HKV
