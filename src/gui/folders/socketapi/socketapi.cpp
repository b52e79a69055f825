#include "socketapi.h"

#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <array>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcSocketApi, "brackwind.gui.socketapi", QtInfoMsg)

namespace {

SocketApi::PeerUidReader &peerUidReader()
{
    static SocketApi::PeerUidReader reader;
    return reader;
}

std::optional<uid_t> kernelPeerUid(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

QString withoutTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

// The local path of the folder with that alias, as register and unregister messages name it;
// empty when there is no such folder.
QString announcedPathOfAlias(const QString &alias)
{
    const Folder *folder = FolderMan::instance()->folder(alias);
    return folder ? withoutTrailingSlash(folder->path()) : QString();
}

// A path without "/" is its own directory.
QStringView directoryOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringView(path) : QStringView(path).left(slash);
}

// The key of a directory in the clients' filters; it never leaves the process.
uint directoryHash(QStringView directory)
{
    return uint(qHash(directory, 0) & 0xffffffffu);
}

// The folder's remote path joined with a folder-relative path, as QDir joins them, except that a
// name beginning with ":" stays a name in the folder (QDir takes it for a resource path).
QString joinedServerPath(const QString &remotePath, const QString &relativePath)
{
    QStringView base = remotePath.isEmpty() ? QStringView(u".") : QStringView(remotePath);
    if (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (relativePath.isEmpty())
        return base.toString();
    if (relativePath.startsWith(QLatin1Char('/')))
        return relativePath;
    const bool slash = !base.endsWith(QLatin1Char('/'));
    QString joined;
    joined.reserve(base.size() + (slash ? 1 : 0) + relativePath.size());
    joined.append(base);
    if (slash)
        joined.append(QLatin1Char('/'));
    return joined.append(relativePath);
}

// The command of a request: upper-cased ASCII letters, the rest as UTF-8.
QByteArray commandOf(QStringView text)
{
    QByteArray command(text.size(), Qt::Uninitialized);
    char *out = command.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return text.toUtf8().toUpper();
        *out++ = char(u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u);
    }
    return command;
}

constexpr QChar recordSeparator(30);

// No file a user made has a control character in its path, and Qt's path and MIME helpers are
// not made for them (a NUL in a menu request overflowed the MIME lookup's stack). separatorAllowed
// lets the record separator through where it separates several paths.
bool holdsControlCharacter(QStringView text, bool separatorAllowed = false)
{
    // The control characters (category Cc) are these two ranges for good; a range test spares a
    // table lookup for each character of each request.
    return std::any_of(text.begin(), text.end(), [separatorAllowed](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 || (u >= 0x7f && u <= 0x9f)) && !(separatorAllowed && c == recordSeparator);
    });
}

bool jsonHoldsControlCharacter(const QJsonValue &value)
{
    if (value.isString())
        return holdsControlCharacter(value.toString());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [](const QJsonValue &item) { return jsonHoldsControlCharacter(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (holdsControlCharacter(it.key()) || jsonHoldsControlCharacter(it.value()))
                return true;
        }
    }
    return false;
}

bool takesSeveralPaths(const QByteArray &command)
{
    return command == "GET_MENU_ITEMS" || command == "MAKE_AVAILABLE_LOCALLY" || command == "MAKE_ONLINE_ONLY";
}

const char controlCharacterRefusal[] = "the request holds a control character";

QString buildMessage(const QString &verb, const QString &path, const QString &status = {})
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

} // namespace

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    qRegisterMetaType<QSharedPointer<SocketApiJobV2>>("QSharedPointer<SocketApiJobV2>");

    _socketPath = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')
            + Theme::instance()->appName() + QStringLiteral("/socket");
    Q_EMIT socketPathChanged();

    // Destructive commands come in over this socket: only the user may reach it.
    if (!prepareSocketDirectory(QFileInfo(_socketPath).absolutePath()))
        return;

    QLocalServer::removeServer(_socketPath);
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = _localServer.listen(_socketPath);
    qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
    if (listening) {
        qCInfo(lcSocketApi) << "Listen started.";
        if (!QFileInfo::exists(_socketPath))
            qCWarning(lcSocketApi) << "Socket file doesn't exist despite listen() success! Server is listening:"
                                   << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
    } else {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
    }
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    _localServer.close();
    for (auto it = _listeners.cbegin(); it != _listeners.cend(); ++it) {
        if (it.key()->parent() != &_localServer)
            qCCritical(lcSocketApi) << "ASSERT failed: listener socket not owned by the server" << __FILE__ << __LINE__;
    }
    _listeners.clear();
}

void SocketApi::setPeerUidReader(PeerUidReader reader)
{
    peerUidReader() = std::move(reader);
}

bool SocketApi::prepareSocketDirectory(const QString &directory) const
{
    if (!QFileInfo::exists(directory)) {
        const bool created = QDir().mkpath(directory);
        qCDebug(lcSocketApi) << "creating" << directory << created;
        if (created)
            QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    struct stat info
    {
    };
    if (lstat(QFile::encodeName(directory).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        qCWarning(lcSocketApi) << "Not listening: the socket directory" << directory << "is not a directory";
        return false;
    }
    if (info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        qCWarning(lcSocketApi) << "Not listening: the socket directory" << directory
                               << "must belong to the user and be closed to others, has owner" << info.st_uid
                               << "and mode" << QString::number(info.st_mode & 07777, 8);
        return false;
    }
    return true;
}

bool SocketApi::isPeerAllowed(const QLocalSocket *socket) const
{
    const auto &reader = peerUidReader();
    const qintptr descriptor = socket->socketDescriptor();
    const std::optional<uid_t> uid = reader ? reader(descriptor) : kernelPeerUid(descriptor);
    if (!uid) {
        qCWarning(lcSocketApi) << "Refusing connection: the peer's credentials cannot be read";
        return false;
    }
    if (*uid != geteuid()) {
        qCWarning(lcSocketApi) << "Refusing connection from user" << *uid;
        return false;
    }
    return true;
}

void SocketApi::slotNewConnection()
{
    QLocalSocket *socket = _localServer.nextPendingConnection();
    if (!socket)
        return;
    if (!isPeerAllowed(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    // By the time destroyed() is emitted the socket is a mere QObject: the key is taken now.
    connect(socket, &QObject::destroyed, this,
            [this, key = static_cast<const QIODevice *>(socket)] { _listeners.remove(key); });

    const auto listener = QSharedPointer<SocketListener>::create(socket);
    _listeners.insert(socket, listener);
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (!folder->canSync() || SocketListener::containsLineBreak(folder->path()))
            continue;
        const QString message = buildRegisterPathMessage(withoutTrailingSlash(folder->path()));
        qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
        listener->sendMessage(message);
    }
}

void SocketApi::onLostConnection()
{
    auto socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotReadSocket()
{
    auto socket = qobject_cast<QIODevice *>(sender());
    if (!socket)
        return;
    QSharedPointer<SocketListener> listener = _listeners.value(socket);
    if (!listener) {
        if (!_deadListener)
            _deadListener = QSharedPointer<SocketListener>::create(nullptr);
        listener = _deadListener;
    }
    // Lines are read into a buffer on the stack: readLine() without a limit makes and shrinks a
    // 16 KiB array for every line. A longer line goes on in an array of its own.
    std::array<char, 4096> buffer;
    QByteArray longLine;
    // A handler that asks the user something waits in an event loop of its own, in which the
    // client can go away and its socket be deleted.
    const QPointer<QIODevice> alive(socket);
    while (alive && socket->canReadLine()) {
        const qint64 length = socket->readLine(buffer.data(), qint64(buffer.size()));
        if (length <= 0)
            break;
        if (buffer[size_t(length) - 1] == '\n') {
            handleLine(QByteArray::fromRawData(buffer.data(), qsizetype(length)), listener);
            continue;
        }
        longLine = QByteArray(buffer.data(), qsizetype(length)) + socket->readLine();
        handleLine(longLine, listener);
    }
    // The replies to what was read leave now in one write, not after another pass of the event
    // loop: the client waits for them before it asks again.
    if (auto localSocket = qobject_cast<QLocalSocket *>(alive.data()))
        localSocket->flush();
}

void SocketApi::handleLine(const QByteArray &rawLine, const QSharedPointer<SocketListener> &listener)
{
    QString line = QString::fromUtf8(QByteArrayView(rawLine).trimmed()).normalized(QString::NormalizationForm_C);
    qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << listener->socket;

    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QByteArray command = commandOf(QStringView(line).left(colon));
    // The argument is the line without its command, cut in place rather than copied.
    QString argument;
    if (colon >= 0) {
        argument = std::move(line);
        argument.remove(0, colon + 1);
    }

    const QMetaMethod method = handlerOf(command);
    const bool found = method.isValid();
    if (!found)
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(handlerSignature(command))));

    // A malformed request is answered and dropped; the lines after it are read on.
    if (command.startsWith("ASYNC_")) {
        const QStringList parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            listener->sendError(QStringLiteral("argument count is wrong"));
            return;
        }
        const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        const auto job = QSharedPointer<SocketApiJob>(new SocketApiJob(parts.at(0), listener, arguments),
                                                      &QObject::deleteLater);
        if (holdsControlCharacter(parts.at(0)) || jsonHoldsControlCharacter(arguments)) {
            job->reject(QString::fromLatin1(controlCharacterRefusal));
            return;
        }
        if (!found) {
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                                   << "with argument:" << argument;
            job->reject(QStringLiteral("command not found"));
            return;
        }
        method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
    } else if (found && !command.startsWith("V2/") && holdsControlCharacter(argument, takesSeveralPaths(command))) {
        qCWarning(lcSocketApi) << "Refusing" << command << "with a control character in its argument";
        listener->sendError(QString::fromLatin1(controlCharacterRefusal));
    } else if (command.startsWith("ENCRYPT")) {
        // Queued: the handler may not use the listener, which can be gone when it runs.
        if (found)
            method.invoke(this, Qt::QueuedConnection, Q_ARG(QString, argument),
                          Q_ARG(SocketListener *, listener.data()));
    } else if (command.startsWith("V2/")) {
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(argument.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            qCWarning(lcSocketApi) << "Invalid json" << argument << error.errorString();
            listener->sendError(error.errorString());
            return;
        }
        const auto job = QSharedPointer<SocketApiJobV2>::create(listener, command, json.object());
        if (jsonHoldsControlCharacter(json.object())) {
            qCWarning(lcSocketApi) << "Refusing" << command << "with a control character in its arguments";
            job->failure(QString::fromLatin1(controlCharacterRefusal));
            return;
        }
        if (!found) {
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                                   << "with argument:" << argument;
            job->failure(QStringLiteral("command not found"));
            return;
        }
        method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJobV2>, job));
    } else if (found) {
        if (thread() != QThread::currentThread())
            qCCritical(lcSocketApi) << "ASSERT failed: thread() == QThread::currentThread()" << __FILE__ << __LINE__;
        method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
    }
}

QByteArray SocketApi::handlerSignature(const QByteArray &command)
{
    if (command.startsWith("ASYNC_"))
        return "command_" + command + "(QSharedPointer<SocketApiJob>)";
    if (command.startsWith("V2/"))
        return "command_V2_" + command.mid(3) + "(QSharedPointer<SocketApiJobV2>)";
    return "command_" + command + "(QString,SocketListener*)";
}

QMetaMethod SocketApi::handlerOf(const QByteArray &command)
{
    // A file manager asks for the status of every icon it draws: the handler is looked up by its
    // signature once. Only commands that have one are kept, so clients cannot grow the table.
    if (const auto it = _handlers.constFind(command); it != _handlers.cend())
        return *it;
    const QMetaObject *meta = metaObject();
    const int index = meta->indexOfMethod(handlerSignature(command).constData());
    if (index < 0 || meta->method(index).methodType() != QMetaMethod::Method)
        return {};
    return *_handlers.insert(command, meta->method(index));
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void SocketApi::broadcastMessage(const QString &message, bool doWait)
{
    for (const auto &listener : std::as_const(_listeners))
        listener->sendMessage(message, doWait);
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias))
        return;
    const QString path = announcedPathOfAlias(alias);
    if (!path.isEmpty() && !SocketListener::containsLineBreak(path)) {
        const QString message = buildRegisterPathMessage(path);
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket;
            listener->sendMessage(message);
        }
    } else if (!path.isEmpty()) {
        qCWarning(lcSocketApi) << "Not announcing folder" << alias << "whose path holds a line break";
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias))
        return;
    const QString path = announcedPathOfAlias(alias);
    if (!path.isEmpty() && !SocketListener::containsLineBreak(path))
        broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), path), false);
    _registeredAliases.remove(alias);
}

namespace {

// The file's folder and its path in it, without the server path: all a status request needs.
SocketApi::FileData locatedFileData(const QString &localFile)
{
    SocketApi::FileData data;
    data.localPath = Utility::isCleanPath(localFile) ? localFile : withoutTrailingSlash(QDir::cleanPath(localFile));
    // The path was made clean just above: the folder search need not check it again.
    data.folder = FolderMan::instance()->folderForCleanPath(data.localPath);
    if (data.folder)
        data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    return data;
}

} // namespace

SocketApi::FileData SocketApi::FileData::get(const QString &localFile)
{
    FileData data = locatedFileData(localFile);
    if (!data.folder)
        return data;

    data.serverRelativePath = joinedServerPath(data.folder->remotePath(), data.folderRelativePath);
    // Only a suffix placeholder stands for a server file of the name without the suffix; in the
    // other modes a file so named, and a directory in any mode, is an item of its own on the server.
    // The disk is asked last: every status request of the file manager comes through here.
    if (data.folder->hasVfs() && data.folder->vfs().mode() == Vfs::WithSuffix) {
        const QString suffix = data.folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && data.serverRelativePath.endsWith(suffix) && !FileSystem::isDir(data.localPath))
            data.serverRelativePath.chop(suffix.length());
    }
    return data;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus(SyncFileStatus::StatusNone);
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    if (!folder->journalDb()->getFileRecord(folderRelativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
        return {};
    }
    return record;
}

SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    return FileData::get(localPath.left(localPath.lastIndexOf(QLatin1Char('/'))));
}

bool SocketApi::FileData::isEmptyDirectory() const
{
    // Hidden entries are not counted, as the standard listing leaves them out.
    return FileSystem::isDir(localPath) && QDir(localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
}

void SocketApi::replyWithStatus(const QString &argument, SocketListener *listener)
{
    // The path comes back in the reply: with a line break in it the client would read a
    // second line made by whoever named the file.
    if (SocketListener::containsLineBreak(argument)) {
        listener->sendError(QStringLiteral("path contains a line break"));
        return;
    }
    const FileData fileData = locatedFileData(argument);
    // The client shows this directory: the changes of its entries are pushed from now on.
    if (fileData.folder)
        listener->registerMonitoredDirectory(directoryHash(directoryOf(fileData.localPath)));
    const QString statusString = fileData.syncFileStatus().toSocketAPIString();
    // The argument as received, so that the client can match the reply to its request.
    listener->sendMessage(QStringLiteral("STATUS:") + statusString + QLatin1Char(':')
                          + QDir::toNativeSeparators(argument));
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    replyWithStatus(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    replyWithStatus(argument, listener);
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    // File names come from the server too: one with a line break would forge lines of ours.
    if (SocketListener::containsLineBreak(systemPath)) {
        qCWarning(lcSocketApi) << "Not pushing the status of a path with a line break:" << systemPath;
        return;
    }
    // Every change the watcher reports comes here, mostly with no file manager connected.
    if (_listeners.isEmpty())
        return;
    const QString message = buildMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const uint hash = directoryHash(directoryOf(systemPath));
    for (const auto &listener : std::as_const(_listeners))
        listener->sendMessageIfDirectoryMonitored(message, hash);
}

void SocketApi::slotUpdateFolderView(Folder *f)
{
    if (_listeners.isEmpty() || !f)
        return;

    switch (f->syncResult().status()) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << f->alias() << "because status() is"
                             << f->syncResult().status();
        return;
    }

    const QString rootPath = withoutTrailingSlash(f->path());
    broadcastStatusPushMessage(rootPath, f->syncEngine().syncFileStatusTracker().fileStatus(QString()));
    broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), rootPath), false);
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1"));
}

} // namespace HKV
