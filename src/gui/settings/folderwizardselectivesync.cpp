/*
 * Shows the tree of remote sub-folders to leave out and, where the theme and platform allow it, a
 * box for using virtual files instead. Entering the page reads "targetPath" from the wizard, loads
 * the tree and puts the box back to its default, which the theme or a managed setting can
 * override. The box and the tree exclude each other: ticking the box disables the tree.
 * validatePage() checks the source folder and then stores both results as wizard properties.
 */
#include "folderwizardselectivesync.h"

#include "configfile.h"
#include "guiutility.h"
#include "plugin.h"
#include "selectivesyncwidget.h"
#include "theme.h"
#include "vfs.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

namespace HKV {

namespace {

QString virtualFilesText()
{
    return FolderWizardSelectiveSync::tr("Use virtual files instead of downloading content immediately %1")
            .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString()
                                                             : FolderWizardSelectiveSync::tr("(experimental)"));
}

// A hint beside a control: italic, a little smaller, right-aligned.
void styleHintLabel(QLabel *label)
{
    QFont font = label->font();
    font.setItalic(true);
    if (const QWidget *parent = label->parentWidget())
        font.setPointSizeF(parent->font().pointSizeF() * 0.9);
    label->setFont(font);
    label->setContentsMargins(0, 0, 12, 0);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    auto *layout = new QVBoxLayout(this);
    selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(selectiveSync);

    const Theme *theme = Theme::instance();
    // If this does not hold, the box and its label stay null, so code that can run without them
    // has to test the pointer first.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption()
        && bestAvailableVfsMode() != Vfs::Off) {
        virtualFilesCheckBox = new QCheckBox(virtualFilesText());
        connect(virtualFilesCheckBox, &QCheckBox::clicked, this,
                &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        // The tree is frozen while virtual files are chosen: they leave nothing out.
        connect(virtualFilesCheckBox, &QCheckBox::stateChanged, this,
                [this](int state) { selectiveSync->setEnabled(state == Qt::Unchecked); });
        // Set after the connections so that a ticked box disables the tree at once. setChecked()
        // emits stateChanged but not clicked, so the user is not asked to confirm the default.
        virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        layout->addWidget(virtualFilesCheckBox);

        virtualFilesManagedLabel = new QLabel(this);
        virtualFilesManagedLabel->hide();
        styleHintLabel(virtualFilesManagedLabel);
        layout->addWidget(virtualFilesManagedLabel);
    }
}

FolderWizardSelectiveSync::~FolderWizardSelectiveSync() = default;

// Names the tree's root after the last part of the path: "/A/B" gives "B". For the account's root,
// "/" or an empty path, it is the application's name.
QString FolderWizardSelectiveSync::rootName(QString targetPath) const
{
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    const QString name = targetPath.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    QStringList initialBlackList;
    // In this mode the tree starts with the root itself on the black list.
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing())
        initialBlackList = QStringList{QStringLiteral("/")};
    selectiveSync->setFolderInfo(targetPath, rootName(targetPath), initialBlackList);

    if (virtualFilesCheckBox)
        resetVirtualFilesBox();
    QWizardPage::initializePage();
}

// Runs on each entry to the page and so drops an earlier choice. The theme's enforcement comes
// first and returns before the managed setting is read.
void FolderWizardSelectiveSync::resetVirtualFilesBox()
{
    virtualFilesManagedLabel->hide();
    virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
    virtualFilesCheckBox->setEnabled(true);
    virtualFilesCheckBox->setText(virtualFilesText());

    if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
        virtualFilesCheckBox->setChecked(true);
        virtualFilesCheckBox->setEnabled(false);
        return;
    }
    const ConfigFile config;
    const ManagedVirtualFilesMode managed = config.managedVirtualFilesMode();
    if (managed.managed) {
        virtualFilesCheckBox->setChecked(managed.enabled);
        // A managed value that is not enforced is just a preset that the user can change. An
        // enforced one locks the box, and the label then shows where the setting comes from.
        virtualFilesCheckBox->setEnabled(!managed.enforced);
        if (managed.enforced) {
            virtualFilesManagedLabel->setText(config.sourceLabel(QStringLiteral("virtualFilesMode")));
            virtualFilesManagedLabel->show();
        }
    }
}

bool FolderWizardSelectiveSync::validatePage()
{
    const bool useVirtualFiles = virtualFilesCheckBox && virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        // Checked only now because it depends on the folder from the first page, which the user
        // can go back and change.
        const auto availability = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(),
                                                         bestAvailableVfsMode());
        if (!availability) {
            auto *box = new QMessageBox(QMessageBox::Warning,
                                        tr("Virtual files are not supported at the selected location"),
                                        availability.error(), QMessageBox::Ok, this);
            box->setWindowFlags(box->windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once and the box deletes itself when closed. Returning false keeps
            // the wizard on this page, with neither property set by this call.
            box->open();
            return false;
        }
    }
    // With virtual files the black list is an invalid QVariant, not an empty list, because the
    // disabled tree does not count.
    wizard()->setProperty("selectiveSyncBlackList",
                          useVirtualFiles ? QVariant() : QVariant(selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

// Called when the user goes back. The tree is loaded again without a black list, so the choices
// made here are dropped.
void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    selectiveSync->setFolderInfo(targetPath, rootName(targetPath), {});
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Only switching on needs a confirmation. If the user declines, setChecked(false) enables the
    // tree again through stateChanged, without a second question.
    if (!virtualFilesCheckBox->isChecked())
        return;
    // The answer may come after the page is gone, so the box is held by a QPointer and tested
    // before use.
    Utility::askEnableVirtualFiles(this, [box = QPointer<QCheckBox>(virtualFilesCheckBox)](bool enable) {
        if (!enable && box)
            box->setChecked(false);
    });
}

} // namespace HKV
