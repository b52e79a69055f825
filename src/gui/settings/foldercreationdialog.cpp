/*
 * Suggests a free folder name, checks the name while it is typed and creates the folder when the
 * dialog is accepted. The text-changed slot only gives feedback; accept repeats the checks and is
 * what decides. Both use isValidFolderName and look in baseDirectory, the folder passed to the
 * constructor. A successful creation is announced with folderCreated, which carries the full path.
 */
#include "foldercreationdialog.h"

#include "guiutility.h"
#include "ui_foldercreationdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <limits>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "brackwind.gui.foldercreationdialog", QtInfoMsg)

namespace {

// A plain file of that name does not count. Such a name passes this check, and the clash shows up
// only when mkdir fails.
bool directoryExists(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FolderCreationDialog)
    , baseDirectory(destination)
{
    ui->setupUi(this);
    ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Connected before the suggestion is set, so the prefilled name goes through the same check as
    // a typed one.
    connect(ui->newFolderNameEdit, &QLineEdit::textChanged, this,
            &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString prefix = QObject::tr("New folder");
    if (!directoryExists(baseDirectory + QLatin1Char('/') + prefix)) {
        ui->newFolderNameEdit->setText(prefix);
    } else {
        // Numbering starts at 2: if "New folder" and "New folder (2)" exist, "New folder (3)" is
        // offered. The bound stays below the largest quint32, so n cannot wrap round to 0 and loop
        // forever.
        for (quint32 n = 2; n < std::numeric_limits<quint32>::max(); ++n) {
            const QString candidate = prefix + QStringLiteral(" (%1)").arg(n);
            if (!directoryExists(baseDirectory + QLatin1Char('/') + candidate)) {
                ui->newFolderNameEdit->setText(candidate);
                break;
            }
        }
    }
    ui->newFolderNameEdit->setFocus();
    ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog()
{
    delete ui;
}

// Only the exact names "." and ".." are refused, so ".config" passes. A null character is refused
// because system calls end a path there, which would create a different, shorter name.
bool FolderCreationDialog::isValidFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = ui->newFolderNameEdit->text();
    // An empty field is not reported while typing, though accept still refuses it.
    if (name.isEmpty()) {
        ui->labelErrorMessage->setVisible(false);
    } else if (!isValidFolderName(name)) {
        ui->labelErrorMessage->setText(tr("Invalid folder name"));
        ui->labelErrorMessage->setVisible(true);
    } else {
        ui->labelErrorMessage->setText(tr("Folder already exists"));
        ui->labelErrorMessage->setVisible(directoryExists(baseDirectory + QLatin1Char('/') + name));
    }
}

void FolderCreationDialog::accept()
{
    const QString name = ui->newFolderNameEdit->text();
    // A name must stay one folder inside the base: "../x" or "a/b" would make it elsewhere.
    if (!isValidFolderName(name)) {
        ui->labelErrorMessage->setText(tr("Invalid folder name"));
        ui->labelErrorMessage->setVisible(true);
        return;
    }
    // Checked again here because the folder may have appeared since the last keystroke.
    const QString fullPath = baseDirectory + QLatin1Char('/') + name;
    if (directoryExists(fullPath)) {
        ui->labelErrorMessage->setText(tr("Folder already exists"));
        ui->labelErrorMessage->setVisible(true);
        return;
    }

    // mkdir creates a single level and fails if the base folder is missing, so no parent folders
    // appear by accident.
    if (QDir(baseDirectory).mkdir(name)) {
        Q_EMIT folderCreated(fullPath);
    } else {
        qCWarning(lcFolderCreationDialog) << "Could not create" << fullPath;
        Utility::showMessageBox(QMessageBox::Critical, tr("Error"),
                                tr("Could not create a folder! Check your write permissions."), QMessageBox::Ok, this);
    }
    // The dialog closes as accepted after either outcome. Callers learn that a folder was made
    // from folderCreated, not from the result code.
    QDialog::accept();
}

} // namespace HKV
