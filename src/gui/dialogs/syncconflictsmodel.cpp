/*
 * Presents sync conflicts as a flat list in which a view ticks the existing file, the conflicting
 * one or both, and then carries out the choices. setConflictActivities() resets the model and has
 * updateConflictsData() derive one row per activity from the folder and its journal. Ticks arrive
 * through setData() or the two select-all methods, which also maintain a flag per column telling
 * that all rows are ticked. applySolution() finally hands the decided rows to a ConflictSolver one
 * after another. The column is passed around as a pointer to a ConflictInfo member, so both share
 * the same code.
 */
#include "syncconflictsmodel.h"

#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSyncConflictsModel, "brackwind.syncconflictsmodel", QtInfoMsg)

namespace {
// Converts the scoped enum to the int Qt expects. Methods with a parameter called role hide this
// function and have to write HKV::role.
constexpr int role(SyncConflictsModel::SyncConflictRoles r)
{
    return static_cast<int>(r);
}
} // namespace

// The existing file counts as the remote version, the conflict file as the local one. With nothing
// ticked this still answers KeepLocalVersion, so isValid() has to be asked first.
ConflictSolver::Solution SyncConflictsModel::ConflictInfo::solution() const
{
    if (existingSelected && conflictSelected)
        return ConflictSolver::KeepBothVersions;
    if (existingSelected)
        return ConflictSolver::KeepRemoteVersion;
    return ConflictSolver::KeepLocalVersion;
}

// A row counts only with at least one tick and both paths. Rows whose folder or base file was not
// found have empty paths and therefore never reach the solver.
bool SyncConflictsModel::ConflictInfo::isValid() const
{
    return (existingSelected || conflictSelected) && !existingFilePath.isEmpty() && !conflictFilePath.isEmpty();
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // Counts activities, while the bounds checks elsewhere use _data. The two agree because
    // updateConflictsData() appends a row for each activity, even a failed one.
    return parent.isValid() ? 0 : _conflictActivities.size();
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _data.size())
        return {};
    const ConflictInfo &row = _data.at(index.row());
    // Roles outside the enum, such as Qt's display role, fall through to the empty value below.
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return row.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return row.existingSize;
    case SyncConflictRoles::ConflictSize:
        return row.conflictSize;
    case SyncConflictRoles::ExistingDate:
        return row.existingDate;
    case SyncConflictRoles::ConflictDate:
        return row.conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return row.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return row.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return row.existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return row.conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _data.size())
        return false;
    // Only the two tick columns can be written; any other role is refused with false.
    if (role == HKV::role(SyncConflictRoles::ExistingSelected)) {
        select(index, value.toBool(), &ConflictInfo::existingSelected, role);
        return true;
    }
    if (role == HKV::role(SyncConflictRoles::ConflictSelected)) {
        select(index, value.toBool(), &ConflictInfo::conflictSelected, role);
        return true;
    }
    return false;
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Extends the inherited names instead of replacing them, so Qt's standard roles remain
    // reachable.
    auto names = QAbstractListModel::roleNames();
    names[role(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[role(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[role(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[role(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[role(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[role(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[role(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[role(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[role(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return names;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // An equal list causes no reset, so ticks already set survive; sizes and dates are not read
    // again either.
    if (_conflictActivities == conflicts)
        return;
    // The rows are replaced between the begin and end calls, which makes attached views drop their
    // indexes and read everything anew.
    beginResetModel();
    _conflictActivities = conflicts;
    Q_EMIT conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(selected, &ConflictInfo::existingSelected, role(SyncConflictRoles::ExistingSelected));
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(selected, &ConflictInfo::conflictSelected, role(SyncConflictRoles::ConflictSelected));
}

void SyncConflictsModel::applySolution()
{
    // Counts all rows, including undecided ones: two rows with a single decision are still a bulk
    // solution.
    const bool bulk = _data.size() > 1;
    bool yesToAll = false;
    for (const ConflictInfo &row : std::as_const(_data)) {
        if (!row.isValid())
            continue;
        qCInfo(lcSyncConflictsModel) << row.existingFilePath << row.conflictFilePath << row.solution();
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        solver.setLocalVersionFilename(row.conflictFilePath);
        solver.setRemoteVersionFilename(row.existingFilePath);
        solver.solve(row.solution());
        // Each row has a new solver, so the answer is carried over by hand: what the solver
        // reports after the first row is what the next decided row starts with.
        yesToAll = solver.yesToAllRequested();
    }
}

void SyncConflictsModel::updateConflictsData()
{
    _data.clear();
    _data.reserve(_conflictActivities.size());
    for (const Activity &activity : std::as_const(_conflictActivities)) {
        ConflictInfo row;
        Folder *folder = FolderMan::instance()->folder(activity.folder);
        if (!folder) {
            qCWarning(lcSyncConflictsModel) << "no Folder instance for" << activity.folder;
            // Appended without paths instead of being left out, so that row numbers stay in step
            // with the activities.
            _data.append(row);
            continue;
        }
        // The journal works with UTF-8 bytes, hence the conversion both ways; the name it returns
        // is relative to the folder, like activity.file.
        const QString base = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity.file.toUtf8()));
        const QString conflictPath = FileSystem::pathInside(folder->path(), activity.file);
        const QString existingPath = FileSystem::pathInside(folder->path(), base);
        // Without its base, a row's paths would be the folder itself: nothing a solution may touch.
        if (conflictPath.isEmpty() || existingPath.isEmpty()) {
            qCWarning(lcSyncConflictsModel)
                    << "no base file for the conflict" << activity.file << "in" << activity.folder;
            _data.append(row);
            continue;
        }
        const QFileInfo existing(existingPath);
        const QFileInfo conflict(conflictPath);
        row.existingFileName = existing.fileName();
        // IEC units with two decimals: 1536 bytes become 1.50 KiB in an English locale. For a file
        // that no longer exists QFileInfo reports size 0 and an invalid time, which gives an empty
        // date.
        row.existingSize = _locale.formattedDataSize(existing.size(), 2, QLocale::DataSizeIecFormat);
        row.conflictSize = _locale.formattedDataSize(conflict.size(), 2, QLocale::DataSizeIecFormat);
        row.existingDate = existing.lastModified().toString(Qt::TextDate);
        row.conflictDate = conflict.lastModified().toString(Qt::TextDate);
        row.existingPreviewUrl = QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + existingPath);
        row.conflictPreviewUrl = QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + conflictPath);
        row.existingFilePath = existingPath;
        row.conflictFilePath = conflictPath;
        _data.append(row);
    }
}

// The index is not checked here; setData() has already done so.
void SyncConflictsModel::select(const QModelIndex &index, bool selected, bool ConflictInfo::*flag, int role)
{
    _data[index.row()].*flag = selected;
    Q_EMIT dataChanged(index, index, {role});

    // A reference to the member itself, so the assignments below change the model. With two rows,
    // ticking the first leaves it false and returns quietly, ticking the second sets it and
    // signals, and unticking either clears it and signals again.
    bool &all = allSelected(flag);
    if (!selected && all) {
        all = false;
    } else if (selected && !all
               && std::all_of(_data.cbegin(), _data.cend(), [flag](const ConflictInfo &row) { return row.*flag; })) {
        all = true;
    } else {
        return;
    }
    emitAllSelectedChanged(flag);
}

void SyncConflictsModel::selectAll(bool selected, bool ConflictInfo::*flag, int role)
{
    for (ConflictInfo &row : _data)
        row.*flag = selected;
    // For an empty list index(-1) would be invalid, so no change is announced; the column's flag
    // below is updated all the same.
    if (!_data.isEmpty())
        Q_EMIT dataChanged(index(0), index(_data.size() - 1), {role});

    bool &all = allSelected(flag);
    // The flag's signal is sent only on a real change, whereas dataChanged above goes out
    // regardless.
    if (all == selected)
        return;
    all = selected;
    emitAllSelectedChanged(flag);
}

void SyncConflictsModel::emitAllSelectedChanged(bool ConflictInfo::*flag)
{
    if (flag == &ConflictInfo::existingSelected)
        Q_EMIT allExistingsSelectedChanged();
    else
        Q_EMIT allConflictingSelectedChanged();
}

bool &SyncConflictsModel::allSelected(bool ConflictInfo::*flag)
{
    // There are just two columns: any member other than existingSelected is taken for the conflict
    // one, as in emitAllSelectedChanged(). A third tick column would need both places changed.
    return flag == &ConflictInfo::existingSelected ? _allExistingsSelected : _allConflictingSelected;
}

} // namespace HKV
