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
    const Shape &shape = *r.shape;
    Activity activity = shape.record;
    activity.file = file(r);
    if (shape.messageNamesFile)
        activity.message = shape.messageBefore + lastSegment(activity.file) + shape.messageAfter;
    else if (r.messageSize > 0)
        activity.message = _texts.mid(r.textOffset + r.fileSize, r.messageSize);
    activity.dateTime = r.dateTime;
    activity.id = r.id;
    if (shape.previewNamesFile)
        activity.previews.first().filename = lastSegment(activity.file);
    return activity;
}

QString ActivityRows::file(const Row &row) const
{
    return row.fileSize > 0 ? _texts.mid(row.textOffset, row.fileSize) : QString();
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

ActivityRows::Row ActivityRows::makeRow(const Activity &activity, const Row *before)
{
    Shape shape;
    shape.record = activity;
    Activity &shared = shape.record;
    shared.file.clear();
    shared.message.clear();
    shared.dateTime = {};
    shared.id = 0;
    const QString name = lastSegment(activity.file);
    if (activity.previews.size() == 1 && !activity.file.isEmpty() && activity.previews.constFirst().filename == name) {
        shared.previews.first().filename.clear();
        shape.previewNamesFile = true;
    }
    const qsizetype nameAt = name.isEmpty() ? -1 : activity.message.lastIndexOf(name);
    if (nameAt >= 0) {
        shape.messageNamesFile = true;
        shape.messageBefore = activity.message.left(nameAt);
        shape.messageAfter = activity.message.mid(nameAt + name.size());
    }

    Row row;
    const Shape *last = before ? before->shape.constData() : nullptr;
    if (last && last->previewNamesFile == shape.previewNamesFile && last->messageNamesFile == shape.messageNamesFile
        && last->messageBefore == shape.messageBefore && last->messageAfter == shape.messageAfter
        && sameShape(last->record, shared)) {
        row.shape = before->shape;
    } else {
        if (last) {
            shareTextsWith(shared, last->record);
            shareEqual(shape.messageBefore, last->messageBefore);
            shareEqual(shape.messageAfter, last->messageAfter);
        }
        row.shape = new Shape(std::move(shape));
    }
    row.dateTime = activity.dateTime;
    row.id = activity.id;
    row.textOffset = _texts.size();
    row.fileSize = qint32(activity.file.size());
    _texts.append(activity.file);
    if (!row.shape->messageNamesFile) {
        row.messageSize = qint32(activity.message.size());
        _texts.append(activity.message);
    }
    return row;
}

void ActivityRows::append(const Activity &activity)
{
    Row row = makeRow(activity, _rows.isEmpty() ? nullptr : &_rows.constLast());
    _rows.append(std::move(row));
}

void ActivityRows::replace(qsizetype row, const Activity &activity)
{
    // Built without a row before, it shares no shape: the rows around it keep theirs.
    Row replacement = makeRow(activity, nullptr);
    forget(_rows.at(row));
    _rows[row] = std::move(replacement);
}

void ActivityRows::forget(const Row &row)
{
    _unusedTexts += row.fileSize + row.messageSize;
}

void ActivityRows::remove(qsizetype row, qsizetype count)
{
    for (qsizetype gone = row; gone < row + count; ++gone)
        forget(_rows.at(gone));
    _rows.remove(row, count);
    if (_rows.isEmpty()) {
        clear();
        return;
    }
    // Copied anew once most of it is unused, so that removing rows frees their texts too.
    if (_unusedTexts <= _texts.size() / 2)
        return;
    QString texts;
    texts.reserve(_texts.size() - _unusedTexts);
    for (Row &r : _rows) {
        const qsizetype offset = texts.size();
        texts.append(QStringView(_texts).mid(r.textOffset, r.fileSize + r.messageSize));
        r.textOffset = offset;
    }
    _texts = std::move(texts);
    _unusedTexts = 0;
}

void ActivityRows::clear()
{
    _rows.clear();
    _texts = QString();
    _unusedTexts = 0;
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
