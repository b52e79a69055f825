#include "invalidfilenamedialog.h"
#include "ui_invalidfilenamedialog.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "filenamecheck.h"
#include "filesystembase.h"
#include "folder.h"
#include "guiutility.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPushButton>

namespace HKV {

namespace {

constexpr auto context = "HKV::InvalidFilenameDialog";

int httpStatusOf(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

} // namespace

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath,
                                             FilePresence filePresence, InvalidReason invalidReason, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::InvalidFilenameDialog>())
    , _account(std::move(account))
    , _folder(folder)
    , _localFilePath(std::move(filePath))
    , _filePresence(filePresence)
{
    _relativeDirectory = FileNameCheck::relativeDirectory(_localFilePath, _folder->path());
    const QString fileName = QFileInfo(_localFilePath).fileName();
    _currentRelativePath = _relativeDirectory + fileName;

    _ui->setupUi(this);
    FileNameCheck::setUpForm(_ui->buttonBox, _ui->errorLabel, context);
    _ui->descriptionLabel->setTextFormat(Qt::PlainText);
    _ui->errorLabel->setTextFormat(Qt::PlainText);

    if (invalidReason == InvalidOnSystem) {
        _ui->descriptionLabel->setText(
                tr("The file \"%1\" could not be synced because the name contains characters "
                   "which are not allowed on this system.")
                        .arg(Utility::shortenedName(_currentRelativePath, _ui->descriptionLabel)));
        _ui->explanationLabel->setText(tr("The following characters are not allowed on the system: \\ / : ? * \"  < > "
                                          "| leading/trailing spaces"));
    } else if (invalidReason == InvalidOnServer) {
        _ui->descriptionLabel->setText(
                tr("The file \"%1\" could not be synced because the name contains characters "
                   "which are not allowed on the server.")
                        .arg(Utility::shortenedName(_currentRelativePath, _ui->descriptionLabel)));
        const Capabilities capabilities = _account->capabilities();
        const QList<QPair<QStringList, QString>> lists{
                {capabilities.forbiddenFilenameCharacters(), tr("The following characters are not allowed: %1")},
                {capabilities.forbiddenFilenameBasenames(), tr("The following basenames are not allowed: %1")},
                {capabilities.forbiddenFilenames(), tr("The following filenames are not allowed: %1")},
                {capabilities.forbiddenFilenameExtensions(), tr("The following file extensions are not allowed: %1")},
        };
        QStringList lines;
        for (const auto &[values, line] : lists) {
            if (!values.isEmpty())
                lines.append(line.arg(values.join(QLatin1Char(' '))));
        }
        _ui->explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    _ui->filenameLineEdit->setText(fileName);
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &InvalidFilenameDialog::reject);
    _ui->errorLabel->setText(tr("Checking rename permissions …"));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onNewNameEdited);

    if (_filePresence == LocalOnly)
        enableRenaming();
    else
        checkIfAllowedToRename();
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(_localFilePath);
}

void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto propfind = new PropfindJob(_account, remotePathOf(_currentRelativePath));
    propfind->setProperties(
            {QByteArray(DavNamespaces::server) + ":permissions", QByteArray(DavNamespaces::maker) + ":is-mount-root"});
    connect(propfind, &PropfindJob::result, this,
            [this](const QVariantMap &values) { onCheckIfAllowedToRenameComplete(values); });
    connect(propfind, &PropfindJob::finishedWithError, this,
            [this](QNetworkReply *reply) { onCheckIfAllowedToRenameComplete({}, reply); });
    propfind->start();
}

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    const QString permissionsKey = QStringLiteral("permissions");
    if (values.contains(permissionsKey)) {
        const auto permissions = RemotePermissions::fromServerString(
                values.value(permissionsKey).toString(),
                RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty, QMap<QString, QString>());
        if (!permissions.hasPermission(RemotePermissions::CanRename)
            || !permissions.hasPermission(RemotePermissions::CanMove)) {
            _ui->errorLabel->setText(
                    tr("You don't have the permission to rename this file. Please ask the author of the file to "
                       "rename it."));
            return;
        }
    }
    if (reply && httpStatusOf(reply) != 404) {
        _ui->errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }
    enableRenaming();
}

// OK waits for an edit: the name as it stands is the one that cannot be synced.
void InvalidFilenameDialog::enableRenaming()
{
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    _ui->errorLabel->clear();
    reportLeadingOrTrailingSpaces(QFileInfo(_localFilePath).fileName());
}

bool InvalidFilenameDialog::reportLeadingOrTrailingSpaces(const QString &fileName)
{
    return offerInvalidName(
            FileNameCheck::reportLeadingOrTrailingSpaces(fileName, _ui->errorLabel, _ui->buttonBox, context));
}

void InvalidFilenameDialog::onNewNameEdited(const QString &text)
{
    offerInvalidName(FileNameCheck::judgeEdit(text, _currentRelativePath, _ui->errorLabel, _ui->buttonBox, context));
}

bool InvalidFilenameDialog::offerInvalidName(QPushButton *useInvalidNameButton)
{
    if (!useInvalidNameButton)
        return false;
    connect(useInvalidNameButton, &QPushButton::clicked, this, &InvalidFilenameDialog::useInvalidName);
    return true;
}

void InvalidFilenameDialog::accept()
{
    _newRelativePath = _relativeDirectory + _ui->filenameLineEdit->text().trimmed();
    auto propfind = new PropfindJob(_account, remotePathOf(_newRelativePath));
    connect(propfind, &PropfindJob::result, this, &InvalidFilenameDialog::reportNameTaken);
    connect(propfind, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Only "not found" says the name is free; a time-out or a server error says nothing.
        if (httpStatusOf(reply) != 404) {
            _ui->errorLabel->setText(tr("Could not check whether the new name is free on the server. Please make "
                                        "sure you are connected to the server."));
            return;
        }
        renameCurrentName();
    });
    propfind->start();
}

void InvalidFilenameDialog::renameCurrentName()
{
    auto propfind = new PropfindJob(_account, remotePathOf(_currentRelativePath));
    connect(propfind, &PropfindJob::result, this, [this] {
        const QString destination = Utility::concatUrlPath(_account->davUrl(), remotePathOf(_newRelativePath), {})
                                            .path(QUrl::FullyDecoded);
        // The move sends "Overwrite: F": a name taken meanwhile is refused, never replaced.
        auto move = new MoveJob(_account, remotePathOf(_currentRelativePath), destination, this);
        connect(move, &MoveJob::finishedSignal, this, [this, move] { onMoveFinished(move->reply()); });
        move->start();
    });
    connect(propfind, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (httpStatusOf(reply) == 404) {
            renameLocally();
            return;
        }
        // The server may hold the file: renaming only the local copy would leave both names.
        _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
    });
    propfind->start();
}

void InvalidFilenameDialog::onMoveFinished(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::NoError) {
        QDialog::accept();
        return;
    }
    if (httpStatusOf(reply) == 412) {
        reportNameTaken();
        return;
    }
    _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::renameLocally()
{
    const QString from = QDir::cleanPath(_folder->path() + _currentRelativePath);
    const QString to = QDir::cleanPath(_folder->path() + _newRelativePath);
    QString error;
    if (!FileSystem::rename(from, to, &error)) {
        _ui->errorLabel->setText(tr("Could not rename local file. %1").arg(error));
        return;
    }
    QDialog::accept();
}

QString InvalidFilenameDialog::remotePathOf(const QString &relativePath) const
{
    return QDir::cleanPath(Utility::trailingSlashPath(_folder->remotePath()) + relativePath);
}

void InvalidFilenameDialog::reportNameTaken()
{
    _ui->errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the "
                                "server. Please pick another name."));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

} // namespace HKV
