#include "conflictdialog.h"
#include "ui_conflictdialog.h"

#include "conflictsolver.h"
#include "guiutility.h"
#include "utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPushButton>
#include <QUrl>

namespace HKV {

namespace {
const QString fallbackFileIconC = QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png");

void setBold(QLabel *label, bool bold)
{
    QFont font = label->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setFont(font);
}
} // namespace

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::ConflictDialog)
    , _solver(new ConflictSolver(this))
{
    _ui->setupUi(this);

    QFont font = _ui->conflictMessage->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _ui->conflictMessage->setFont(font);
    _ui->conflictMessage->setTextFormat(Qt::PlainText);

    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &ConflictDialog::reject);
    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

ConflictDialog::~ConflictDialog()
{
    delete _ui;
}

ConflictDialog *ConflictDialog::openFor(const QString &localVersionFilename, const QString &remoteVersionFilename,
                                        const std::function<void()> &onAccepted)
{
    auto dialog = new ConflictDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBaseFilename(QFileInfo(remoteVersionFilename).fileName());
    dialog->setLocalVersionFilename(localVersionFilename);
    dialog->setRemoteVersionFilename(remoteVersionFilename);
    if (onAccepted)
        connect(dialog, &QDialog::accepted, dialog, onAccepted);
    dialog->open();
    return dialog;
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(
            tr("Conflicting versions of %1.").arg(Utility::shortenedName(_baseFilename, _ui->conflictMessage)));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    if (!keepLocal && !keepRemote)
        return;
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
            : keepLocal                           ? ConflictSolver::KeepLocalVersion
                                                  : ConflictSolver::KeepRemoteVersion;
    if (_solver->solve(solution))
        QDialog::accept();
}

void ConflictDialog::updateWidgets()
{
    const QMimeDatabase mimeDb;
    const auto updateGroup = [this, &mimeDb](const QString &path, QLabel *linkLabel, const QString &linkText,
                                             QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) {
        const QFileInfo info(path);
        linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                   .arg(Utility::escape(QUrl::fromLocalFile(path).toString()), linkText));
        mtimeLabel->setText(info.lastModified().toString(Qt::TextDate));
        sizeLabel->setText(locale().formattedDataSize(path.isEmpty() ? 0 : info.size(), 2, QLocale::DataSizeIecFormat));
        const QString iconName = path.isEmpty() ? QString() : mimeDb.mimeTypeForFile(path).iconName();
        button->setIcon(QIcon::fromTheme(iconName, QIcon(fallbackFileIconC)));
    };
    const QString local = _solver->localVersionFilename();
    const QString remote = _solver->remoteVersionFilename();
    updateGroup(local, _ui->localVersionLink, tr("Open local version"), _ui->localVersionMtime, _ui->localVersionSize,
                _ui->localVersionButton);
    updateGroup(remote, _ui->remoteVersionLink, tr("Open server version"), _ui->remoteVersionMtime,
                _ui->remoteVersionSize, _ui->remoteVersionButton);

    const QDateTime localMtime = QFileInfo(local).lastModified();
    const QDateTime remoteMtime = QFileInfo(remote).lastModified();
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::updateButtonState()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(keepLocal || keepRemote);
    if (keepLocal && keepRemote)
        ok->setText(tr("Keep both versions"));
    else if (keepLocal)
        ok->setText(tr("Keep local version"));
    else if (keepRemote)
        ok->setText(tr("Keep server version"));
    else
        ok->setText(tr("Keep selected version"));
}

} // namespace HKV
