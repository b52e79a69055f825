/*
 * Assembles the wizard's pages and keeps the header and page height right for wrapped text.
 * Results travel through the wizard object, as a registered field or as dynamic properties, so a
 * later page can read what an earlier one stored. Cancelling the first folder chooser rejects the
 * whole wizard.
 */
#include "folderwizard.h"

#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "theme.h"

#include <QEvent>
#include <QTimer>

namespace HKV {

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , sourcePage(new FolderWizardLocalPath(account))
    , selectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(0, sourcePage);
    sourcePage->installEventFilter(this);
    // With a single sync folder, id 1 stays unused and targetPage stays null. QWizard then moves
    // from id 0 to the next higher one, 2, and no remote page sets "targetPath".
    if (!Theme::instance()->singleSyncFolder()) {
        targetPage = new FolderWizardRemotePath(account);
        setPage(1, targetPage);
        targetPage->installEventFilter(this);
    }
    setPage(2, selectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
    connect(sourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

FolderWizard::~FolderWizard() = default;

QByteArray FolderWizard::securityScopedBookmarkData() const
{
    return sourcePage->securityScopedBookmarkData();
}

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Setting the title format again makes the wizard lay out its header for wrapped labels.
    if (event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (QWizardPage *page = currentPage()) {
        const int height = page->heightForWidth(width());
        // heightForWidth() gives -1 when the height does not depend on the width, so such a page
        // is left alone. A page 380 high that needs 420 gets a minimum height of 420.
        if (height > page->height()) {
            page->setMinimumSize(page->minimumSizeHint().width(), height);
            setTitleFormat(titleFormat());
        }
    }
}

} // namespace HKV
