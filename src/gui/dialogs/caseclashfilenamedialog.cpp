#include "caseclashfilenamedialog.h"
#include "ui_caseclashfilenamedialog.h"

#include "filenamecheck.h"
#include "filesystembase.h"
#include "folder.h"
#include "guiutility.h"
#include "utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>

namespace HKV {

Q_LOGGING_CATEGORY(lcCaseClashFilenameDialog, "brackwind.sync.caseclash.dialog", QtInfoMsg)

namespace {
constexpr auto context = "HKV::CaseClashFilenameDialog";
const QString fallbackFileIconC = QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png");
} // namespace

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &targetFilePath,
                                                 const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::CaseClashFilenameDialog>())
    , _conflictSolver(targetFilePath, conflictFilePath, folder->remotePathTrailingSlash(), folder->path(), account,
                      folder->journalDb())
    , _account(account)
    , _folder(folder)
    , _targetFilePath(targetFilePath)
{
    _relativeDirectory = FileNameCheck::relativeDirectory(_targetFilePath, _folder->path());
    const QString targetName = QFileInfo(_targetFilePath).fileName();
    _currentRelativePath = _relativeDirectory + targetName;

    _ui->setupUi(this);
    FileNameCheck::setUpForm(_ui->buttonBox, _ui->errorLabel, context);
    // The names come from the server: shown as they are, never read as markup.
    _ui->descriptionLabel->setTextFormat(Qt::PlainText);
    _ui->errorLabel->setTextFormat(Qt::PlainText);

    _ui->descriptionLabel->setText(tr("The file \"%1\" could not be synced because of a case clash conflict with an "
                                      "existing file on this system.")
                                           .arg(Utility::shortenedName(_currentRelativePath, _ui->descriptionLabel)));
    // Linux itself keeps such names apart; the folder's file system is what cannot.
    _ui->explanationLabel->setText(
            tr("The file system of this folder does not support equal file names with only letter casing "
               "differences."));
    _ui->filenameLineEdit->setText(targetName);

    const QString existing = caseClashConflictFile(_targetFilePath);
    updateFileWidgetGroup(existing, tr("Open existing file"), _ui->localVersionFilename, _ui->localVersionLink,
                          _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(conflictFilePath, tr("Open clashing file"), _ui->remoteVersionFilename,
                          _ui->remoteVersionLink, _ui->remoteVersionMtime, _ui->remoteVersionSize,
                          _ui->remoteVersionButton);
    _ui->remoteVersionFilename->setText(Utility::shortenedName(targetName, _ui->remoteVersionFilename));
    adjustSize();

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &CaseClashFilenameDialog::reject);
    // The links open the same files as the buttons beside them: the paths of this moment, not
    // whatever the link text holds.
    const auto openExisting = [existing] { QDesktopServices::openUrl(QUrl::fromLocalFile(existing)); };
    const auto openClashing = [conflictFilePath] { QDesktopServices::openUrl(QUrl::fromLocalFile(conflictFilePath)); };
    connect(_ui->localVersionButton, &QToolButton::clicked, this, openExisting);
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this, openClashing);
    connect(_ui->localVersionLink, &QLabel::linkActivated, this, openExisting);
    connect(_ui->remoteVersionLink, &QLabel::linkActivated, this, openClashing);
    _ui->errorLabel->clear();
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::onNewNameEdited);

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
            [this] { _ui->errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this, [this] {
        FileNameCheck::removeNoButton(_ui->buttonBox);
        // OK waits for an edit: the name as it stands is the clashing one.
        if (_conflictSolver.allowedToRename()) {
            _ui->filenameLineEdit->setEnabled(true);
            _ui->filenameLineEdit->selectAll();
        } else {
            _ui->buttonBox->addButton(QDialogButtonBox::No);
        }
    });
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this,
            [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        Q_EMIT successfulRename(_folder->remotePathTrailingSlash() + _newRelativePath);
        if (!_conflictSolver.conflictCopyKept()) {
            QDialog::accept();
            return;
        }
        // The rename is done, but the user must learn where the kept copy is: the error label
        // tells it, and there is nothing left to confirm.
        _ui->filenameLineEdit->setEnabled(false);
        _ui->buttonBox->setStandardButtons(QDialogButtonBox::Close);
    });

    _conflictSolver.checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

void CaseClashFilenameDialog::accept()
{
    _newRelativePath = _relativeDirectory + _ui->filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newRelativePath);
}

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    const QFileInfo target(filePath);
    const QString name = target.fileName();
    const bool targetIsDir = FileSystem::isDir(target.absoluteFilePath());
    // The clash is with a name of the same folder; one further down is another file.
    QDirIterator it(target.absolutePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        qCDebug(lcCaseClashFilenameDialog) << "candidate" << path;
        const QFileInfo entry = it.fileInfo();
        if (entry.isDir() && !targetIsDir)
            continue;
        const QString entryName = entry.fileName();
        if (entryName.compare(name, Qt::CaseInsensitive) == 0 && entryName != name)
            return path;
    }
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
                                                    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel,
                                                    QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    const QString mtime = info.lastModified().toString(Qt::TextDate);
    const QString size = locale().formattedDataSize(filePath.isEmpty() ? 0 : info.size(), 2);
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(Utility::escape(QUrl::fromLocalFile(filePath).toString()), linkText);
    const QMimeDatabase mimeDb;
    const QString iconName = mimeDb.mimeTypeForFile(_targetFilePath, QMimeDatabase::MatchExtension).iconName();
    const QIcon icon = QIcon::hasThemeIcon(iconName) ? QIcon::fromTheme(iconName) : QIcon(fallbackFileIconC);
    qCDebug(lcCaseClashFilenameDialog) << filePath << fileName << mtime << size << iconName;
    // A file name is shown as the characters it is, also one that looks like markup.
    filenameLabel->setTextFormat(Qt::PlainText);
    filenameLabel->setText(Utility::shortenedName(fileName, filenameLabel));
    mtimeLabel->setText(mtime);
    sizeLabel->setText(size);
    // Our own markup around an escaped address; the file name is in no other label as markup.
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setText(link);
    button->setIcon(icon);
}

void CaseClashFilenameDialog::onNewNameEdited(const QString &text)
{
    // The "Use invalid name" button only closes the dialog, like Cancel: a case clash has no
    // name to keep.
    FileNameCheck::judgeEdit(text, _currentRelativePath, _ui->errorLabel, _ui->buttonBox, context);
}

} // namespace HKV
