/*
 * Loads a file's tags with an asynchronous PROPFIND and serves them as rows of plain strings. The
 * constructor and the setters of path and account start a request, and the reply handler rebuilds
 * the list inside a model reset, so views drop their old indexes. The row cap limits what
 * rowCount() reports, while the list keeps the full set from which the overflow text is joined.
 */
#include "filetagmodel.h"

#include "davnamespaces.h"
#include "propfindjob.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileTagModel, "brackwind.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no rows below it.
    if (parent.isValid())
        return 0;
    // A cap of zero or less means no cap: with 5 tags, a cap of 3 gives 3 rows and a cap of 0
    // gives 5.
    return _maxTags <= 0 ? totalTags() : qMin(_maxTags, totalTags());
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() compares the row with rowCount(), which keeps at() below within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role != Qt::DisplayRole)
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    const bool fewerRows = maxTags < totalTags();
    if (fewerRows)
        beginResetModel();
    _maxTags = maxTags;
    if (fewerRows)
        endResetModel();
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::resetForNewFile()
{
    // The rows go at once, so the former file's tags are not shown while the new request runs.
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::updateOverflowTagsString()
{
    // With tags a, b, c, d and a cap of 2 the text is "c, d"; with a cap of 4 it is empty.
    if (totalTags() <= _maxTags)
        _overflowTagsString.clear();
    else
        _overflowTagsString = _tags.mid(qMax(_maxTags, 0)).join(QStringLiteral(", "));
    qCDebug(lcFileTagModel) << "Overflow tags string:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;

    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    // The request names a property with its namespace in front, while the reply map is read by the
    // bare name.
    const QByteArray ns = QByteArray(DavNamespaces::maker) + ':';
    job->setProperties({ns + "tags", ns + "system-tags"});
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..."
                                << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..."
                            << _serverRelativePath;

    beginResetModel();
    _tags = result.value(QStringLiteral("tags")).toStringList();
    // A system tag arrives as a map, with its text under the key "tag".
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const QVariant &systemTag : systemTags)
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    Q_EMIT totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace HKV
