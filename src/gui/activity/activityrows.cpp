#include "activityrows.h"

namespace HKV {

namespace {

// Every field of Activity is weighed in sameShape: a field it missed would be taken from the row
// before. A new field changes the record's size and stops a 64-bit build here until it is added.
static_assert(sizeof(void *) != 8 || sizeof(Activity) == 536, "compare the new field of Activity in sameShape");

bool sameShape(const Activity &a, const Activity &b)
{
    return a.type == b.type && a.id == b.id && a.fileAction == b.fileAction && a.objectId == b.objectId
            && a.varloNotificationData == b.varloNotificationData && a.objectType == b.objectType
            && a.objectName == b.objectName && a.subject == b.subject && a.subjectRich == b.subjectRich
            && a.subjectRichParameters == b.subjectRichParameters && a.subjectDisplay == b.subjectDisplay
            && a.message == b.message && a.folder == b.folder && a.file == b.file && a.renamedFile == b.renamedFile
            && a.link == b.link && a.dateTime == b.dateTime && a.expireAtMsecs == b.expireAtMsecs
            && a.accName == b.accName && a.accountId == b.accountId && a.icon == b.icon
            && a.isCurrentUserFileActivity == b.isCurrentUserFileActivity && a.previews == b.previews
            && a.syncFileItemStatus == b.syncFileItemStatus && a.syncResultStatus == b.syncResultStatus
            && a.links == b.links && a.shouldNotify == b.shouldNotify;
}

bool canShare(const QString &text, const QString &kept)
{
    return text.constData() != kept.constData() && text == kept;
}

void shareEqual(QString &text, const QString &kept)
{
    if (canShare(text, kept))
        text = kept;
}

// Rows of a shape of their own still hold the account's, the folder's and the file type's texts
// of the row before: an equal text is kept once for both.
void shareTextsWith(Activity &row, const Activity &before)
{
    shareEqual(row.accName, before.accName);
    shareEqual(row.accountId, before.accountId);
    shareEqual(row.folder, before.folder);
    shareEqual(row.objectType, before.objectType);
    shareEqual(row.fileAction, before.fileAction);
    shareEqual(row.icon, before.icon);
    if (row.previews.size() != 1 || before.previews.isEmpty())
        return;
    const PreviewData &preview = row.previews.constFirst();
    const PreviewData &other = before.previews.constFirst();
    if (canShare(preview.mimeType, other.mimeType) || canShare(preview.source, other.source)) {
        PreviewData &shared = row.previews.first();
        shareEqual(shared.mimeType, other.mimeType);
        shareEqual(shared.source, other.source);
    }
}

QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

Activity ActivityRows::at(qsizetype row) const
{
    const Row &r = _rows.at(row);
    Activity activity = r.shape->record;
    activity.file = r.file;
    activity.message = r.message;
    activity.dateTime = r.dateTime;
    activity.id = r.id;
    if (r.shape->previewNamesFile)
        activity.previews.first().filename = lastSegment(r.file);
    return activity;
}

const QDateTime &ActivityRows::dateTime(qsizetype row) const
{
    return _rows.at(row).dateTime;
}

bool ActivityRows::isRecentActivity(qsizetype row) const
{
    return _rows.at(row).shape->record.isRecentActivity();
}

bool ActivityRows::isNotification(qsizetype row) const
{
    return _rows.at(row).shape->record.isNotification();
}

bool ActivityRows::equals(qsizetype row, const Activity &activity) const
{
    const Row &r = _rows.at(row);
    return r.id == activity.id && r.shape->record.type == activity.type && r.shape->record.accName == activity.accName;
}

qsizetype ActivityRows::indexOf(const Activity &activity) const
{
    for (qsizetype row = 0; row < _rows.size(); ++row) {
        if (equals(row, activity))
            return row;
    }
    return -1;
}

void ActivityRows::append(const Activity &activity)
{
    Row row;
    row.file = activity.file;
    row.message = activity.message;
    row.dateTime = activity.dateTime;
    row.id = activity.id;
    Activity shared = activity;
    shared.file.clear();
    shared.message.clear();
    shared.dateTime = {};
    shared.id = 0;
    bool previewNamesFile = false;
    if (activity.previews.size() == 1 && !activity.file.isEmpty()
        && activity.previews.constFirst().filename == lastSegment(activity.file)) {
        shared.previews.first().filename.clear();
        previewNamesFile = true;
    }
    const Shape *before = _rows.isEmpty() ? nullptr : _rows.constLast().shape.constData();
    if (before && before->previewNamesFile == previewNamesFile && sameShape(before->record, shared)) {
        row.shape = _rows.constLast().shape;
    } else {
        if (before)
            shareTextsWith(shared, before->record);
        row.shape = new Shape(std::move(shared), previewNamesFile);
    }
    _rows.append(std::move(row));
}

void ActivityRows::replace(qsizetype row, const Activity &activity)
{
    // Built as the last row would be, it shares no shape: the rows around it keep theirs.
    ActivityRows one;
    one.append(activity);
    _rows[row] = std::move(one._rows.first());
}

void ActivityRows::remove(qsizetype row, qsizetype count)
{
    _rows.remove(row, count);
}

ActivityList ActivityRows::toList() const
{
    ActivityList list;
    list.reserve(_rows.size());
    for (qsizetype row = 0; row < _rows.size(); ++row)
        list.append(at(row));
    return list;
}

} // namespace HKV
