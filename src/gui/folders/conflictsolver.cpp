/*
 * Applies one of three choices to a conflict pair on disk: move the local version over the remote
 * one, delete the local version after asking, or give it a free numbered name. The caller sets the
 * paths first and then calls solve(), whose result tells whether the file operation went through.
 * The bulk flag adds a Yes to All button, and that answer is kept in the object, so later
 * deletions skip the question. A failed move is shown in a box, while a failed deletion goes to
 * the log.
 */
#include "conflictsolver.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "guiutility.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace HKV {

Q_LOGGING_CATEGORY(lcConflictSolver, "brackwind.gui.conflictsolver", QtInfoMsg)

namespace {

// Something is at the path, a dangling symbolic link included.
bool existsAt(const QString &path)
{
    // exists() follows a link and is false when the target is gone; isSymLink() looks at the link
    // itself.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// "report_%1.txt" for "report.txt", "Makefile_%1" for "Makefile", "_%1.profile" for ".profile".
QString numberedPattern(const QString &basePath)
{
    const int slash = basePath.lastIndexOf(QLatin1Char('/'));
    const int dot = basePath.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a directory: in "/a.b/Makefile" the dot is at 2 and
    // the slash at 4, so the number goes to the end.
    if (dot <= slash)
        return basePath + QLatin1String("_%1");
    return basePath.left(dot) + QLatin1String("_%1") + basePath.mid(dot);
}

} // namespace

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{ }

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename)
        return;
    _localVersionFilename = localVersionFilename;
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename)
        return;
    _remoteVersionFilename = remoteVersionFilename;
    Q_EMIT remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution)
        return;
    _isBulkSolution = isBulkSolution;
    Q_EMIT isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested)
        return;
    _yesToAllRequested = yesToAllRequested;
    Q_EMIT yesToAllRequestedChanged();
}

bool ConflictSolver::solve(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    // Reached when the value is none of the three enumerators.
    return false;
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty())
        return false;
    // Tested before the move, so that without a local version the remote file is left as it is.
    if (!FileSystem::fileExists(_localVersionFilename))
        return false;

    QString error;
    if (!FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        showMoveError(error);
        return false;
    }
    return true;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;
    // A symbolic link is itself the local version: it is removed, never what it points to.
    const QFileInfo info(_localVersionFilename);
    if (!existsAt(_localVersionFilename))
        return false;
    // Asked after the existence test, so the user gets no question about a file that is already
    // gone.
    if (!confirmDeletion())
        return false;

    // Deleting an entry needs write access to the directory that holds it. The object has a name
    // so that it lives until the function returns, past the removal.
    const FileSystem::FilePermissionsRestore writable(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    // isDir() follows links, so a link to a directory has to be sorted out here and goes through
    // the single-file removal below.
    if (info.isDir() && !info.isSymLink()) {
        QStringList errors;
        if (!FileSystem::removeRecursively(_localVersionFilename, {}, &errors)) {
            qCWarning(lcConflictSolver) << "Could not delete" << _localVersionFilename << errors;
            return false;
        }
        return true;
    }
    QString error;
    if (!FileSystem::remove(_localVersionFilename, &error)) {
        qCWarning(lcConflictSolver) << "Could not delete" << _localVersionFilename << error;
        return false;
    }
    return true;
}

bool ConflictSolver::confirmDeletion()
{
    if (_yesToAllRequested)
        return true;

    const QFileInfo info(_localVersionFilename);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution)
        buttons |= QMessageBox::YesToAll;
    // The name is the user's (or the server's): shown as text, never as markup.
    const QString name = Utility::escape(Utility::shortenedName(info.fileName(), _parentWidget));
    const QString message = info.isDir() && !info.isSymLink()
            ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
            : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    const auto answer = Utility::showMessageBox(QMessageBox::Question, tr("Confirm deletion"), message, buttons,
                                                _parentWidget, Qt::RichText);
    if (answer == QMessageBox::YesToAll) {
        // The setter emits the change signal, so listeners learn of the choice as well.
        setYesToAllRequested(true);
        return true;
    }
    // A closed box or any answer other than the two kinds of yes counts as no.
    return answer == QMessageBox::Yes;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !existsAt(_localVersionFilename))
        return false;

    // The name without its conflict marker is what the numbered names are built from; the helper
    // works on UTF-8 bytes, hence the conversion both ways.
    const QString basePath
            = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty() || QFileInfo(basePath).fileName().isEmpty()) {
        qCWarning(lcConflictSolver) << "No conflict marker in" << _localVersionFilename
                                    << ", nothing to keep it beside";
        return false;
    }
    const QString pattern = numberedPattern(basePath);

    // The move never replaces: a name taken between the test and the move sends it to the next.
    QString error;
    // With report_1.txt taken and report_2.txt free, the loop ends at report_2.txt.
    for (qint64 n = 1;; ++n) {
        const QString target = pattern.arg(n);
        if (existsAt(target))
            continue;
        if (FileSystem::rename(_localVersionFilename, target, &error))
            return true;
        // The target is still free, so the move failed for a reason that a higher number would not
        // cure.
        if (!existsAt(target))
            break;
    }
    showMoveError(error);
    return false;
}

void ConflictSolver::showMoveError(const QString &error)
{
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    // Several conflicts may be solved at once: the box says which one stayed.
    const QString name = Utility::shortenedName(QFileInfo(_localVersionFilename).fileName(), _parentWidget);
    Utility::showMessageBox(QMessageBox::Warning, tr("Error"), tr("Moving file failed:\n\n%1\n\n%2").arg(name, error),
                            QMessageBox::Ok, _parentWidget);
}

} // namespace HKV
