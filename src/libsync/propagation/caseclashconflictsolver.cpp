/*
 * Renames the server file behind a case clash and then clears up the local conflict copy.
 * checkIfAllowedToRename() asks for the permissions of the file. solveConflict() is a chain of
 * requests, each started by the answer to the one before: the new name must be free, the source
 * must exist, then the MOVE runs. Refusals set the error text and withdraw the permission flag,
 * failed requests along the chain emit failed(), and a completed move emits done() even if the
 * local copy had to be kept.
 */
#include "caseclashconflictsolver.h"

#include "account.h"
#include "caseclashcopy.h"
#include "conflictrecord.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "brackwind.sync.caseclash.solver", QtInfoMsg)

namespace {

// Gives 0 for a null reply and for one without an HTTP answer, so a lost connection never passes
// for a 404.
int httpStatusOf(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// A path below the sync folder whose every part is a usable name: no blank or "." or ".."
// part, no control characters, nothing that climbs out or starts at the root.
bool isValidNewName(const QString &newFilename)
{
    if (!FileSystem::isSafeRelativePath(newFilename) || newFilename.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = newFilename.split(QLatin1Char('/'));
    // Each part is checked by itself, so "a/ /b" is refused for its blank middle part and a name
    // with a tab for the control character. "Docs/b.txt" passes this step.
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return !part.trimmed().isEmpty() && std::none_of(part.cbegin(), part.cend(), [](QChar c) {
            return c.category() == QChar::Other_Control;
        });
    });
}

// The rename check's text for a name that starts or ends with a blank; empty when it does not.
QString leadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    // Tested first, as " a " would otherwise be reported for its leading space alone.
    if (leading && trailing)
        return CaseClashConflictSolver::tr("Filename contains leading and trailing spaces.");
    if (leading)
        return CaseClashConflictSolver::tr("Filename contains leading spaces.");
    if (trailing)
        return CaseClashConflictSolver::tr("Filename contains trailing spaces.");
    return {};
}

} // namespace

// Both file paths must begin with localPath, because it is later cut off by length alone: with
// "/sync/" the path "/sync/a.txt" becomes "a.txt". remotePath is joined to names without a
// separator, so it has to bring its own trailing slash.
CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
                                                 const QString &remotePath, const QString &localPath,
                                                 AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{ }

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto propfind = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()), this);
    propfind->setProperties(
            {QByteArray(DavNamespaces::server) + ":permissions", QByteArray(DavNamespaces::maker) + ":is-mount-root"});
    connect(propfind, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(propfind, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    propfind->start();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Stored before validation, since the later steps and the messages read the name from this
    // field.
    _newFilename = newFilename;
    if (!isValidNewName(newFilename)) {
        refuse(tr("\"%1\" is not a valid file name. Please pick another name.").arg(newFilename));
        return;
    }
    // Such a name could not be synced back: discovery refuses it on every device.
    for (const auto &part : newFilename.split(QLatin1Char('/'))) {
        const QString error = leadingOrTrailingSpacesError(part);
        if (!error.isEmpty()) {
            refuse(error);
            return;
        }
    }

    // Here an answer is the bad case, as it means that the name is taken. The chain goes on from
    // the error slot, and only for a 404.
    auto propfind = new PropfindJob(_account, QDir::cleanPath(remoteNewFilename()), this);
    connect(propfind, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(propfind, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteDestinationCheckFailed);
    propfind->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values, nullptr);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Both outcomes of the permission request meet here: values with a null reply on success, no
// values and the failed reply on error.
void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    constexpr auto permissionsKey = "permissions";
    if (values.contains(QLatin1String(permissionsKey))) {
        const auto permissions = RemotePermissions::fromServerString(
                values.value(QLatin1String(permissionsKey)).toString(),
                RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty, QMap<QString, QString>());
        // Both rights are required, since the new name may contain folders and so move the file as
        // well as rename it.
        if (!permissions.hasPermission(RemotePermissions::CanRename)
            || !permissions.hasPermission(RemotePermissions::CanMove)) {
            refuse(tr("You don't have the permission to rename this file. Please ask the author of the file to "
                      "rename it."));
            return;
        }
    }
    // A 404 is not treated as a refusal. A request that got no HTTP answer is refused, with 0 as
    // the number in the text.
    if (reply && httpStatusOf(reply) != 404) {
        refuse(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }
    _allowedToRename = true;
    Q_EMIT allowedToRenameChanged();
    // Only the last part of the name is looked at. Before the first solveConflict() the name is
    // empty, which has no spaces to complain about.
    processLeadingOrTrailingSpacesError(QFileInfo(_newFilename).fileName());
}

void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    _errorString = leadingOrTrailingSpacesError(fileName);
    if (!_errorString.isEmpty()) {
        Q_EMIT errorStringChanged();
        _allowedToRename = false;
        Q_EMIT allowedToRenameChanged();
        return;
    }
    _allowedToRename = true;
    Q_EMIT allowedToRenameChanged();
}

// Reached from the check of the new name and also from a MOVE answered with 412.
void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    refuse(tr("Cannot rename file because a file with the same name already exists on the server. Please pick "
              "another name."));
}

void CaseClashConflictSolver::onRemoteDestinationCheckFailed(QNetworkReply *reply)
{
    // Only "not found" means the name is free; any other failure says nothing about it.
    if (httpStatusOf(reply) != 404) {
        _errorString = tr("Could not check whether the new name is free on the server. Please make sure you are "
                          "connected to the server.");
        Q_EMIT errorStringChanged();
        Q_EMIT failed();
        return;
    }
    // The new name is free, so the file to be renamed is looked up next; the MOVE starts only if
    // it is found.
    auto propfind = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()), this);
    connect(propfind, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(propfind, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    propfind->start();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const QString source = QDir::cleanPath(remoteTargetFilePath());
    // The source is relative to the WebDAV root, but the destination carries the root's path too.
    // cleanPath() folds the doubled slash at the joint: "/dav/" and "/Docs/b.txt" give
    // "/dav/Docs/b.txt".
    const QString destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;
    auto move = new MoveJob(_account, source, destination, this);
    connect(move, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    move->start();
}

// Any error of the source lookup ends the attempt here, not just a 404. No new error text is set.
void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    Q_EMIT failed();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    auto move = qobject_cast<MoveJob *>(sender());
    // A missing sender leaves the reply null, which takes the general failure path below.
    QNetworkReply *reply = move ? move->reply() : nullptr;
    if (!reply || reply->error() != QNetworkReply::NoError) {
        if (httpStatusOf(reply) == 412) {
            // The name was taken between the check and the move; the move refused to replace it.
            onRemoteDestinationFileAlreadyExists();
            return;
        }
        _errorString = tr("Could not rename file. Please make sure you are connected to the server.");
        // Announced before failed(), so that receivers of failed() find the text in place.
        Q_EMIT errorStringChanged();
        Q_EMIT failed();
        return;
    }
    // The journal keeps the clash under the conflict copy's path below the sync folder.
    const QString recordPath = _conflictFilePath.mid(_localPath.size());
    // False means that the copy and any record it has were left alone, so the record can still be
    // read for the message.
    if (!dropConflictCopy(_journal, _localPath, recordPath))
        keepConflictCopy(_journal->caseConflictRecordByPath(recordPath));
    Q_EMIT done();
}

// Works from its arguments alone. False means that the copy was kept on purpose; true covers a
// removed copy, one that was missing already and one whose removal failed.
bool CaseClashConflictSolver::dropConflictCopy(SyncJournalDb *journal, const QString &localPath,
                                               const QString &relativeCopyPath)
{
    const QString copyPath = localPath + relativeCopyPath;
    const ConflictRecord record = journal->caseConflictRecordByPath(relativeCopyPath);
    if (FileSystem::fileExists(copyPath)) {
        // A copy without a valid record cannot be compared with what was stored, so it is treated
        // like a changed one and kept.
        if (!record.isValid() || !CaseClashCopy::isAsWritten(record, copyPath)) {
            // What the user wrote there exists nowhere else. With its record the copy stays a
            // case-clash copy: never uploaded, and the sync keeps it once the clash is gone.
            qCInfo(lcCaseClashConflictSolver) << "keeping the case clash conflict copy" << copyPath;
            return false;
        }
        qCInfo(lcCaseClashConflictSolver) << "going to delete" << copyPath;
        QString error;
        if (!FileSystem::remove(copyPath, &error)) {
            // The record stays, so the next sync removes the copy once it finds the clash gone.
            qCWarning(lcCaseClashConflictSolver) << "could not delete" << copyPath << error;
            return true;
        }
    }
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << relativeCopyPath;
    // Deleted after the file, never before: if the removal failed with the record already gone,
    // nothing would mark the leftover as a conflict copy. A missing file gets here too, which
    // clears its stale record.
    journal->deleteCaseClashConflictByPathRecord(relativeCopyPath);
    return true;
}

void CaseClashConflictSolver::keepConflictCopy(const ConflictRecord &record)
{
    _conflictCopyKept = true;
    const QString copy = QDir::toNativeSeparators(_conflictFilePath.mid(_localPath.size()));
    const QString renamed = QDir::toNativeSeparators(_newFilename);
    const bool unknown = !record.knowsCopy();
    // Both names go in through one arg() call, which replaces the markers in a single pass.
    // Chained calls would also replace a "%2" inside the new name, as in "100%2.txt".
    _errorString = unknown ? tr("The file was renamed on the server to \"%1\". Its local copy \"%2\" was kept, as it "
                                "is not known whether it was changed after it was stored under this name: move "
                                "what you changed into \"%1\" once it is synced, then delete the copy.")
                                     .arg(renamed, copy)
                           : tr("The file was renamed on the server to \"%1\". Its local copy \"%2\" was kept, as it "
                                "was changed after it was stored under this name: move what you changed into "
                                "\"%1\" once it is synced, then delete the copy.")
                                     .arg(renamed, copy);
    Q_EMIT errorStringChanged();
}

// Does not emit failed(): the user can pick another name and try again with the same object.
void CaseClashConflictSolver::refuse(const QString &errorString)
{
    _allowedToRename = false;
    Q_EMIT allowedToRenameChanged();
    _errorString = errorString;
    Q_EMIT errorStringChanged();
}

// With "/Docs/" the name "b.txt" gives "/Docs/b.txt"; with "/" it stays "b.txt", without a leading
// slash.
QString CaseClashConflictSolver::remoteNewFilename() const
{
    return _remotePath == QLatin1String("/") ? _newFilename : _remotePath + _newFilename;
}

// The file keeps its place relative to the sync folder: "/sync/x/a.txt" under "/sync/" becomes
// "/Docs/x/a.txt" for the remote folder "/Docs/".
QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    const QString local = _targetFilePath.mid(_localPath.size());
    return _remotePath == QLatin1String("/") ? local : _remotePath + local;
}

} // namespace HKV
