/*
 * Fills the download error dialog: two labels name the file in shortened form, and the technical
 * reason goes into a third label that starts hidden.
 */
#include "vfsdownloaderrordialog.h"

#include "guiutility.h"
#include "ui_vfsdownloaderrordialog.h"

namespace HKV {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorString, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::VfsDownloadErrorDialog)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Creates the labels and the button box, so it has to run before anything below uses them.
    _ui->setupUi(this);
    _ui->descriptionLabel->setText(
            tr("Error downloading %1").arg(Utility::shortenedName(fileName, _ui->descriptionLabel)));
    _ui->explanationLabel->setText(
            tr("%1 could not be downloaded.").arg(Utility::shortenedName(fileName, _ui->explanationLabel)));
    // Plain text: the reason may quote what a server sent.
    _ui->moreDetailsLabel->setText(errorString);
    _ui->moreDetailsLabel->setVisible(false);
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

VfsDownloadErrorDialog::~VfsDownloadErrorDialog()
{
    // The generated Ui object is not a QObject and has no parent to free it; the widgets it points
    // to belong to the dialog.
    delete _ui;
}

} // namespace HKV
