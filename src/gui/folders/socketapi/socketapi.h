#pragma once

#include "pinstate.h"
#include "socketapijob.h"
#include "socketlistener.h"
#include "syncfileitemenums.h"
#include "syncfilestatus.h"
#include "syncfwd.h"
#include "syncjournalfilerecord.h"

#include <QHash>
#include <QLocalServer>
#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

#include <functional>
#include <optional>

#include <sys/types.h>

class QFileInfo;
class QIODevice;

namespace HKV {

class DirectEditor;
class Folder;
class HydrationJob;

// The local socket through which file-manager extensions learn the sync folders, ask for file
// status and trigger actions, one line of UTF-8 text per message.
class SocketApi : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString socketPath READ socketPath NOTIFY socketPathChanged)
public:
    // A local path resolved to the sync folder that holds it; computed per request, the folder
    // pointer is only valid while the request is handled.
    class FileData
    {
    public:
        static FileData get(const QString &localFile);
        SyncFileStatus syncFileStatus() const;
        SyncJournalFileRecord journalRecord() const;
        FileData parentFolder() const;
        bool isEmptyDirectory() const;

        Folder *folder = nullptr;
        QString localPath; // cleaned, no trailing "/"
        QString folderRelativePath; // journal key; empty for the folder root
        QString serverRelativePath; // remote path joined; ".parvell" dropped only for a suffix-mode placeholder
    };

    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    // The user id of the process at the other end of a connection, from its descriptor;
    // nothing when it cannot be read. Tests put other users here.
    using PeerUidReader = std::function<std::optional<uid_t>(qintptr socketDescriptor)>;
    // An empty function restores the kernel's credentials (SO_PEERCRED).
    static void setPeerUidReader(PeerUidReader reader);

    QString socketPath() const { return _socketPath; }
    bool isListening() const { return _localServer.isListening(); }

    void broadcastMessage(const QString &message, bool doWait = false);
    static QString buildRegisterPathMessage(const QString &path);
    // The editor that opens the file on the server in the browser; none when there is no such editor
    // or the folder's account is not connected.
    static QSharedPointer<DirectEditor> getDirectEditorForLocalFile(const QString &localFile);

    // Handles one received line for the listener, as the read handler does; the fuzz target
    // drives the dispatch through it.
    void handleLine(const QByteArray &line, const QSharedPointer<SocketListener> &listener);

public Q_SLOTS:
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    // After a sync phase: the root's status and a redraw of the whole folder.
    void slotUpdateFolderView(HKV::Folder *f);
    // The new status of an absolute local path, to the clients that asked about its directory.
    void broadcastStatusPushMessage(const QString &systemPath, HKV::SyncFileStatus fileStatus);

    // What the private-link commands do with the link.
    static void copyUrlToClipboard(const QString &link);
    static void emailPrivateLink(const QString &link);
    static void openPrivateLink(const QString &link);

Q_SIGNALS:
    void socketPathChanged();
    void shareCommandReceived(const QString &localPath, const QByteArray &fileId);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(const HKV::AccountPtr &account, const QString &filePath,
                                         const QByteArray &fileId);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
                                        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

private Q_SLOTS:
    void slotNewConnection();
    void onLostConnection();
    void slotReadSocket();

private:
    // The socket's directory exists, is the user's own and closed to everyone else.
    bool prepareSocketDirectory(const QString &directory) const;
    bool isPeerAllowed(const QLocalSocket *socket) const;
    void replyWithStatus(const QString &argument, SocketListener *listener);
    // The handler of a command of the line protocol; invalid when there is none.
    static QByteArray handlerSignature(const QByteArray &command);
    QMetaMethod handlerOf(const QByteArray &command);

    // The handlers of the line protocol, found by their signature.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);

    // The context menu.
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    void sendLockFileInfoContextMenuOptions(const QFileInfo &fileInfo, Folder *folder, const FileData &fileData,
                                            SocketListener *listener, const SyncJournalFileRecord &record) const;
    void sendEncryptFolderContextMenuOptions(const QFileInfo &fileInfo, const FileData &fileData, bool isEncryptedPath,
                                             SocketListener *listener) const;
    void sendLockFileContextMenuOptions(const QFileInfo &fileInfo, Folder *folder, const FileData &fileData,
                                        SocketListener *listener) const;
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool notEncrypted,
                                       bool notAnEncryptedRoot) const;
    void sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener) const;
    void sendGovernanceLabelsContextMenuOptions(const QFileInfo &fileInfo, const FileData &fileData,
                                                SocketListener *listener) const;
    void sendVirtualFileContextMenuOptions(VfsItemAvailability availability, bool makeLocalAllowed,
                                           bool freeSpaceAllowed, SocketListener *listener) const;
    Q_INVOKABLE void command_V2_HYDRATE_FILE(const QSharedPointer<SocketApiJobV2> &job);
    // Answers the request once the download ends; requests for a running download join it.
    void replyWhenHydrated(HydrationJob *hydration, const QSharedPointer<SocketApiJobV2> &job);

    // File commands: they answer nothing on the socket, except SHARE.
    void processShareRequest(const QString &localFile, SocketListener *listener);
    void processLeaveShareRequest(const QString &localFile);
    void processFileActivityRequest(const QString &localFile);
    void processFileActionsRequest(const QString &localFile);
    void processEncryptRequest(const QString &localFile);
    void internalLinkUrlHelper(const QString &localFile, void (*action)(const QString &link));
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState);
    void setPinState(const QString &argument, PinState state);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);

    QSet<QString> _registeredAliases;
    QMap<const QIODevice *, QSharedPointer<SocketListener>> _listeners;
    QLocalServer _localServer;
    QString _socketPath;
    QSharedPointer<SocketListener> _deadListener;
    // The downloads that requests wait for, by file id.
    QHash<QByteArray, QPointer<HydrationJob>> _hydrations;
    QHash<QByteArray, QMetaMethod> _handlers;
};

} // namespace HKV
