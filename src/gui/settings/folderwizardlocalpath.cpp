/*
 * Lets the user choose or type the local folder and checks it whenever the page is asked if it is
 * complete. A folder chooser opens by itself until one has been chosen; cancelling it before that
 * emits a signal that the wizard turns into a reject. The line edit holds the path that is
 * validated and read as the wizard field, while chosenFolder remembers what the chooser returned.
 */
#include "folderwizardlocalpath.h"

#include "abstractcredentials.h"
#include "account.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "guiutility.h"
#include "ui_folderwizardsourcepage.h"

#include <QDir>
#include <QEvent>
#include <QStandardPaths>
#include <QTimer>

namespace HKV {

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : ui(std::make_unique<::Ui::FolderWizardSourcePage>())
    , account(account)
{
    ui->setupUi(this);
    // The asterisk makes the field mandatory, so a change of the text makes the page ask
    // isComplete() again. The field's name is "sourceFolder" without it.
    registerField(QStringLiteral("sourceFolder*"), ui->localFolderLineEdit);
    connect(ui->localFolderChooseBtn, &QAbstractButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    ui->localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    ui->localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    ui->warnLabel->setTextFormat(Qt::RichText);
    ui->warnLabel->hide();
    applyWarningPalette(ui->warnLabel);
}

FolderWizardLocalPath::~FolderWizardLocalPath() = default;

void FolderWizardLocalPath::initializePage()
{
    ui->warnLabel->hide();
    // The chooser holds up its caller until it closes, so it is started from the event loop, after
    // the page has been set up.
    if (initialSelectionPending)
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
}

void FolderWizardLocalPath::cleanupPage()
{
    ui->warnLabel->hide();
}

bool FolderWizardLocalPath::isComplete() const
{
    // Although const, this also updates the warning label, so the text shown matches the last
    // answer given.
    QUrl serverUrl = account->url();
    serverUrl.setUserName(account->credentials()->user(), QUrl::DecodedMode);
    const QString path = QDir::fromNativeSeparators(ui->localFolderLineEdit->text());
    const QString message = FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrl).second;

    QStringList warnings;
    if (!message.isEmpty())
        warnings.append(Utility::shortenedWords(message, ui->warnLabel));
    ui->warnLabel->setWordWrap(true);
    if (warnings.isEmpty()) {
        ui->warnLabel->hide();
        ui->warnLabel->clear();
        return true;
    }
    ui->warnLabel->show();
    ui->warnLabel->setText(formatWarnings(warnings));
    return false;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool wasPending = initialSelectionPending;
    const QString directory = Utility::chooseExistingDirectory(
            this, tr("Select the source folder"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    if (!directory.isEmpty()) {
        chosenFolder = directory;
        // The platform's chooser gives no folder-access data.
        chosenFolderBookmark.clear();
        ui->localFolderLineEdit->setText(QDir::toNativeSeparators(directory));
        // From here on, cancelling the chooser keeps the current path instead of closing the
        // wizard.
        initialSelectionPending = false;
    } else if (wasPending) {
        Q_EMIT initialFolderSelectionCanceled();
    }
    Q_EMIT completeChanged();
}

QByteArray FolderWizardLocalPath::securityScopedBookmarkData() const
{
    if (chosenFolder.isEmpty())
        return {};
    // The bookmark belongs to the chosen folder, so a path edited by hand afterwards gets none.
    // Both sides are normalised so that notation alone makes no difference.
    const QString shown
            = FolderDefinition::normalisedLocalPath(QDir::fromNativeSeparators(ui->localFolderLineEdit->text()));
    if (shown != FolderDefinition::normalisedLocalPath(chosenFolder))
        return {};
    return chosenFolderBookmark;
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        applyWarningPalette(ui->warnLabel);
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

} // namespace HKV
