#include "fileproblemdialogs.h"

#include "conflictdialog.h"
#include "quenmarkgui.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileProblemDialogs, "brackwind.gui.fileproblemdialogs", QtInfoMsg)

void openFileProblemDialog(const ActivityListModel::FileProblemDialogRequest &request)
{
    using Request = ActivityListModel::FileProblemDialogRequest;
    if (request.kind != Request::Conflict || request.paths.size() != 2) {
        qCWarning(lcFileProblemDialogs) << "Could not open a dialog for" << request.paths
                                        << "as no such dialog is available";
        return;
    }
    const QString localVersion = request.paths.at(0);
    const auto resolved = request.resolved;
    auto dialog = ConflictDialog::openFor(localVersion, request.paths.at(1), [resolved, localVersion] {
        if (resolved)
            resolved(localVersion);
    });
    quenmarkGui::raiseDialog(dialog);
}

} // namespace HKV
