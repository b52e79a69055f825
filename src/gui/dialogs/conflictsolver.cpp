#include "conflictsolver.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "guiutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace HKV {

Q_LOGGING_CATEGORY(lcConflictSolver, "brackwind.gui.conflictsolver", QtInfoMsg)

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{ }

bool ConflictSolver::solve(Solution solution)
{
    switch (solution) {
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepLocalVersion:
    case KeepBothVersions:
        // Both need the remote version's name, which this solver is never given.
        qCWarning(lcConflictSolver) << "Cannot solve a conflict with" << solution << "for" << _localVersionFilename;
        return false;
    }
    return false;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;

    // A symbolic link is itself the local version: it is removed, never what it points to.
    const QFileInfo info(_localVersionFilename);
    if (!info.exists() && !info.isSymLink())
        return false;
    const bool isDirectory = info.isDir() && !info.isSymLink();

    // The name is the user's (or the server's): shown as text, never as markup.
    const QString name = QDir::toNativeSeparators(_localVersionFilename).toHtmlEscaped();
    const QString message = isDirectory
            ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
            : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    const auto answer = Utility::showMessageBox(QMessageBox::Question, tr("Confirm deletion"), message,
                                                QMessageBox::Yes | QMessageBox::No, _parentWidget, Qt::RichText);
    if (answer != QMessageBox::Yes)
        return false;

    if (isDirectory) {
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

} // namespace HKV
