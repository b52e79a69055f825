#include "fileactionsmodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcFileActions, "brackwind.gui.fileactions", QtInfoMsg)

namespace {

// The server's icon of a file type's family.
QString fileTypeIconPath(const QMimeType &mimeType)
{
    const QString name = mimeType.name();
    QString icon = QStringLiteral("file.svg");
    if (name == QLatin1String("application/pdf"))
        icon = QStringLiteral("application-pdf.svg");
    else if (name.startsWith(QLatin1String("text/")))
        icon = QStringLiteral("text.svg");
    else if (name.startsWith(QLatin1String("image/")))
        icon = QStringLiteral("image.svg");
    else if (name.startsWith(QLatin1String("audio/")))
        icon = QStringLiteral("audio.svg");
    else if (name.startsWith(QLatin1String("video/")))
        icon = QStringLiteral("video.svg");
    return QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon;
}

} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<QueryList>("HKV::FileActionsModel::QueryList");
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _fileActions.size())
        return {};
    const FileAction &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[FileActionIconRole] = "actionIcon";
    names[FileActionNameRole] = "name";
    names[FileActionUrlRole] = "url";
    names[FileActionMethodRole] = "method";
    names[FileActionParamsRole] = "params";
    names[FileActionResponseLabelRole] = "responseLabel";
    names[FileActionResponseUrlRole] = "responseUrl";
    return names;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    if (!accountState || accountState == _accountState)
        return;
    _accountState = accountState;
    _accountUrl = accountState->account()->url().toString();
    Q_EMIT accountStateChanged();
    if (!_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "Account state set, setting up file properties for" << _localPath;
        setupFileProperties();
    }
    if (!_fileId.isEmpty() && !_localPath.isEmpty()) {
        qCDebug(lcFileActions) << "Account state set, parsing the actions for" << _localPath;
        parseEndpoints();
    }
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath)
        return;
    _localPath = localPath;
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        qCDebug(lcFileActions) << "File id is set with" << _fileId << ", calling parseEndpoints().";
        parseEndpoints();
    }
    Q_EMIT fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    if (_accountState && !_localPath.isEmpty())
        parseEndpoints();
    Q_EMIT fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath)
        return;
    _remoteItemPath = remoteItemPath;
    Q_EMIT fileChanged();
}

void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    _filePath = _localPath;
    auto matchMode = QMimeDatabase::MatchDefault;
    if (Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        qCDebug(lcFileActions) << "Found synchronization folder for" << _localPath;
        _filePath = _localPath.mid(folder->cleanPath().size() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecord(_filePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        // A placeholder has no content to look at.
        if (record._type == VAzerEnums::ItemTypeVirtualFile)
            matchMode = QMimeDatabase::MatchExtension;
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = _accountUrl + fileTypeIconPath(_mimeType);
}

void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        setFileActions({});
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse(tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl);
        setFileActions({});
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse(tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl);
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse(tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl);
        setFileActions({});
        return;
    }
    const QList<QVariantMap> declared = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (declared.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities"
                                 << _localPath;
        setResponse(
                tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                        .arg(_mimeType.filterString()),
                _accountUrl);
        setFileActions({});
        return;
    }

    QList<FileAction> actions;
    for (const QVariantMap &declaration : declared) {
        FileAction action;
        // Only values the client knows travel: whatever the server wrote as values is ignored.
        const QVariantMap params = declaration.value(QStringLiteral("params")).toMap();
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            QByteArray value;
            if (it.key() == QLatin1String("fileId"))
                value = _fileId;
            else if (it.key() == QLatin1String("filePath"))
                value = _filePath.toUtf8();
            if (!value.isEmpty())
                action.params.append({it.key(), value});
        }
        const QString icon = declaration.value(QStringLiteral("icon")).toString();
        action.icon = icon.isEmpty() ? QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/")
                                     : QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
        action.name = declaration.value(QStringLiteral("name")).toString();
        action.url = declaration.value(QStringLiteral("url")).toString();
        action.url.replace(QStringLiteral("{fileId}"), QString::fromUtf8(_fileId));
        action.method = declaration.value(QStringLiteral("method")).toString();
        actions.append(action);
    }
    setFileActions(actions);
    qCDebug(lcFileActions) << "File" << _localPath << "has" << actions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    if (row < 0 || row >= _fileActions.size())
        return;
    const FileAction &action = _fileActions.at(row);
    auto job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const auto &[name, value] : action.params)
        query.addQueryItem(name, QString::fromUtf8(value));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::stringToVerb(action.method));
    job->setProperty("row", row);
    job->start();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const int row = sender() ? sender()->property("row").toInt() : -1;
    const QString actionName = row >= 0 && row < _fileActions.size() ? _fileActions.at(row).name : QString();
    const QString errorText = tr("%1 did not succeed, please try again later. If you need help, contact your "
                                 "server administrator.",
                                 "file action error message")
                                      .arg(actionName);
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse(errorText, _accountUrl);
        return;
    }

    const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    QJsonObject root = json.object().value(QLatin1String("root")).toObject();
    if (root.isEmpty())
        root = data.value(QLatin1String("root")).toObject();

    QString defaultLabel = data.value(QLatin1String("tooltip")).toString();
    if (defaultLabel.isEmpty())
        defaultLabel = tr("%1 done.", "file action success message").arg(actionName);
    QString defaultUrl;
    if (const Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        defaultUrl = _accountUrl + folder->remotePath();
    } else if (!_remoteItemPath.isEmpty()) {
        defaultUrl = _accountUrl + _remoteItemPath;
    } else {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }

    const QJsonArray rows = root.value(QLatin1String("rows")).toArray();
    for (const QJsonValue &rowValue : rows) {
        const QJsonArray children = rowValue.toObject().value(QLatin1String("children")).toArray();
        for (const QJsonValue &childValue : children) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(QLatin1String("element")).toString();
            const QString text = child.value(QLatin1String("text")).toString();
            const QString url = child.value(QLatin1String("url")).toString();
            if (element.isEmpty() || text.isEmpty() || url.isEmpty())
                continue;
            if (element != QLatin1String("URL")) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for"
                                         << _localPath;
                continue;
            }
            // A server path is read as user input to be a local file: it belongs below the account.
            const QUrl userUrl = QUrl::fromUserInput(url, QString());
            const bool relative = userUrl.isRelative() || url.startsWith(QLatin1Char('/'));
            setResponse(text, relative ? _accountUrl + url : userUrl.toString());
            return;
        }
    }
    setResponse(defaultLabel, defaultUrl);
}

bool FileActionsModel::openResponseUrl() const
{
    return Utility::openBrowser(QUrl(_response.url));
}

void FileActionsModel::setResponse(const QString &label, const QString &url)
{
    _response = {label, url};
    Q_EMIT responseChanged();
}

void FileActionsModel::setFileActions(const QList<FileAction> &actions)
{
    beginResetModel();
    _fileActions = actions;
    endResetModel();
    Q_EMIT fileActionModelChanged();
}

} // namespace HKV
