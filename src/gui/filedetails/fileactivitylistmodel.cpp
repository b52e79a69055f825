/*
 * Loads a file's server activities once both the account and the local path are set. A change of
 * either leads to load(), which maps the path to its sync folder, reads the file's journal record
 * and keeps the numeric id in _fileId. It then asks the base class for a refresh, and the
 * startFetchJob override builds the request from that id.
 */
#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "brackwind.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    // QML sets the account and the path in any order; the last of them loads.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    // Setting the same path again neither signals nor reloads.
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    // Also returns during a fetch, so that a second request does not start beside the first.
    if (!accountState() || _localPath.isEmpty() || currentlyFetching())
        return;

    Folder *folder = FolderMan::instance()->folderForPath(_localPath);
    if (!folder) {
        qCWarning(lcFileActivityListModel)
                << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    // Cuts the folder path and the slash after it: with folder "/home/u/Sync" (12 characters),
    // "/home/u/Sync/Docs/a.txt" from index 13 is "Docs/a.txt".
    const QString relativePath = _localPath.mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    // Two different failures: the journal lookup itself fails, or it succeeds but yields no valid
    // record.
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel)
                << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    // An id without leading digits names no file; asking for object 0 would show another
    // object's activities, or none, as if they were this file's.
    bool numeric = false;
    const qint64 fileId = record.numericFileId().toLongLong(&numeric);
    if (!numeric) {
        qCWarning(lcFileActivityListModel)
                << "No numeric file id for path:" << _localPath << "will not load activity list model.";
        // With -1 startFetchJob sends nothing; keeping the old value would fetch the previous
        // file's activities.
        _fileId = -1;
        return;
    }
    // Stored before the refresh, as startFetchJob takes the id from this member and not from an
    // argument.
    _fileId = fileId;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    if (!accountState() || !accountState()->isConnected() || _fileId == -1)
        return;
    // Set before the job exists; load() checks this flag.
    setAndRefreshCurrentlyFetching(true);

    // The model is the job's parent, so a job still running is destroyed along with it.
    auto *job = new JsonApiJob(accountState()->account(),
                               QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    // For id 42 the query is sort=asc, object_type=files and object_id=42.
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);

    // One page holds all of a file's activities.
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

} // namespace HKV
