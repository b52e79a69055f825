#include "fileproblemdialogs.h"

#include "accountstate.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "invalidfilenamedialog.h"

#include <QLoggingCategory>
#include <QPointer>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileProblemDialogs, "brackwind.gui.fileproblemdialogs", QtInfoMsg)

namespace {

using Request = ActivityListModel::FileProblemDialogRequest;

// One dialog of a kind at a time: a newer request replaces the open one.
template<class T>
QPointer<T> &openDialog()
{
    static QPointer<T> dialog;
    return dialog;
}

// The folder and account a file-name dialog works on; null when either is gone.
Folder *folderOf(const Request &request)
{
    Folder *folder = FolderMan::instance()->folder(request.folderAlias);
    if (!folder || !folder->accountState() || !folder->accountState()->account()) {
        qCWarning(lcFileProblemDialogs) << "No folder with an account for" << request.paths;
        return nullptr;
    }
    return folder;
}

// Shows a file-name dialog of its own, deleted once closed. It works on the folder, so it goes
// when the folder does.
template<class T>
void show(T *dialog, Folder *folder)
{
    auto &current = openDialog<T>();
    if (current)
        current->close();
    current = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(folder, &QObject::destroyed, dialog, &QDialog::reject);
    dialog->open();
    Utility::raiseDialog(dialog);
}

void openInvalidFilenameDialog(const Request &request)
{
    Folder *folder = folderOf(request);
    if (!folder)
        return;
    const bool onServer = request.kind == Request::InvalidNameOnServer;
    auto dialog = new InvalidFilenameDialog(
            folder->accountState()->account(), folder, request.paths.first(),
            onServer ? InvalidFilenameDialog::LocalOnly : InvalidFilenameDialog::PresentOnServer,
            onServer ? InvalidFilenameDialog::InvalidOnServer : InvalidFilenameDialog::InvalidOnSystem);
    const auto resolved = request.resolved;
    if (resolved) {
        QObject::connect(dialog, &QDialog::accepted, dialog, [resolved] { resolved({}); });
        QObject::connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, dialog, resolved);
    }
    show(dialog, folder);
}

void openCaseClashDialog(const Request &request)
{
    Folder *folder = folderOf(request);
    if (!folder)
        return;
    auto dialog = new CaseClashFilenameDialog(folder->accountState()->account(), folder, request.paths.at(0),
                                              request.paths.at(1));
    if (const auto resolved = request.resolved)
        QObject::connect(dialog, &CaseClashFilenameDialog::successfulRename, dialog, resolved);
    show(dialog, folder);
}

} // namespace

void openFileProblemDialog(const Request &request)
{
    const qsizetype expectedPaths
            = request.kind == Request::InvalidName || request.kind == Request::InvalidNameOnServer ? 1 : 2;
    if (request.paths.size() != expectedPaths) {
        qCWarning(lcFileProblemDialogs) << "Could not open a dialog for" << request.paths
                                        << "as the request names other files than its dialog needs";
        return;
    }
    switch (request.kind) {
    case Request::Conflict:
        break;
    case Request::CaseClash:
        openCaseClashDialog(request);
        return;
    case Request::InvalidName:
    case Request::InvalidNameOnServer:
        openInvalidFilenameDialog(request);
        return;
    }
    const QString localVersion = request.paths.at(0);
    const auto resolved = request.resolved;
    auto dialog = ConflictDialog::openFor(localVersion, request.paths.at(1), [resolved, localVersion] {
        if (resolved)
            resolved(localVersion);
    });
    Utility::raiseDialog(dialog);
}

} // namespace HKV
