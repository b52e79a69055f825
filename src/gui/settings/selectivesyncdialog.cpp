/*
 * Wraps the folder tree in a dialog with OK and Cancel and turns an accepted choice into changes
 * to a sync folder. Both constructors run init first, because it creates the widget that
 * setFolderInfo then fills. With a Folder set, accept saves the new block list, works out which
 * paths changed and schedules a sync; without one it just closes, and the choice can be read
 * through collectBlackList.
 */
#include "selectivesyncdialog.h"

#include "folder.h"
#include "folderman.h"
#include "selectivesyncwidget.h"
#include "syncjournaldb.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace HKV {

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
                                         QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // _folder stays null on this path, so accept touches no journal.
    init(account);
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folder(folder)
{
    init(account);
    // If the stored list cannot be read, no listing is started and OK is disabled, so that an
    // empty tree is not saved over the real list.
    bool ok = false;
    const QStringList blackList
            = _folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok)
        _selectiveSync->setFolderInfo(_folder->remotePath(), _folder->alias(), blackList);
    else
        _okButton->setEnabled(false);
    // The dialog must not outlive the folder it writes to.
    connect(_folder, &QObject::destroyed, this, &QObject::deleteLater);
}

void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

void SelectiveSyncDialog::accept()
{
    if (_folder) {
        bool ok = false;
        SyncJournalDb *journal = _folder->journalDb();
        // Read again here, so that the comparison below uses what is stored now, not what the
        // dialog opened with. On failure the dialog stays open and nothing is written.
        const QStringList oldBlackList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok)
            return;

        const QStringList blackList = _selectiveSync->createBlackList();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        // A sync already running began under the old list; it is stopped so that the one scheduled
        // below works with the new list.
        if (_folder->isBusy())
            _folder->slotTerminateSync();

        // Paths found in just one of the lists have changed sides: old A/, B/ and new B/, C/ give
        // A/ and C/, while B/ needs no new discovery.
        const QSet<QString> oldSet(oldBlackList.cbegin(), oldBlackList.cend());
        const QSet<QString> newSet(blackList.cbegin(), blackList.cend());
        const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        for (const QString &path : changes) {
            journal->schedulePathForRemoteDiscovery(path);
            _folder->schedulePathForLocalDiscovery(path);
        }
        FolderMan::instance()->scheduleFolderForImmediateSync(_folder);
    }
    QDialog::accept();
}

QStringList SelectiveSyncDialog::collectBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSelectedSize() const
{
    return _selectiveSync->estimatedSize();
}

} // namespace HKV
