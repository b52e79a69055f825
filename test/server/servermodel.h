#pragma once

#include "assistantdata.h"
#include "davforms.h"
#include "diagnosticsendpoint.h"
#include "governanceendpoints.h"
#include "keyauthority.h"
#include "loginflowendpoints.h"
#include "remotetree.h"
#include "remotewipeendpoints.h"
#include "searchendpoints.h"
#include "serverexchange.h"
#include "shareendpoints.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRecursiveMutex>
#include <QString>

#include <functional>

namespace HKV::TestServer {

// Everything the server knows: users with their trees, the documents it serves and the
// switches tests turn. Tests change it directly between requests; code on another thread
// than the front ends holds mutex() while doing so.
class ServerModel
{
public:
    struct User
    {
        QString id;
        QString password;
        QString displayName;
        QString email;
        QStringList appPasswords;
        RemoteTree files;
        RemoteTree uploads; // chunked upload folders by transfer id
        QJsonObject userStatus; // as the user-status interface answers it; empty: online, no message
        QJsonArray hovercardActions;
        QByteArray avatar; // image bytes; empty: no avatar
        // Edit-locally tokens the web interface handed out: token -> the file's path ("/" + path
        // in the user's files). A confirmation uses its token up.
        QHash<QString, QString> editLocallyTokens;
        // End-to-end encryption: the user's certificate (PEM) and the encrypted private-key
        // envelope as the client sent it; empty: none stored.
        QByteArray e2eeCertificate;
        QByteArray e2eePrivateKey;
        // What DELETE requests without "X-BW-Skip-Trashbin: true" removed from the files, each
        // item (those below a folder too) with its path at the time: the trash bin keeps it,
        // without its body outside encrypted folders (nothing reads a body back from here).
        QList<QPair<QString, RemoteItem>> trashBin;
        // The activity app's stream, as its interface answers each entry (see activityEntry());
        // pages go by "activity_id", newest first, whatever the order here.
        QJsonArray activities;
        // The notifications app's list, in the order it is answered (see notificationEntry()).
        QJsonArray notifications;
        // The unified sharing app's shares of the user, each as stored by
        // unifiedsharingendpoints.cpp (secrets the interface never echoes under "_hidden").
        QJsonArray unifiedShares;
        AssistantData assistant;
    };

    // A URL a notification names for one of its actions: the verb it takes at a path below the
    // base path, answered as OCS in XML unless the request asks for JSON or json is set.
    struct NotificationAction
    {
        QByteArray verb;
        QString path;
        bool json = false;
        int ocsStatus = 100;
        qint64 settlesNotification = 0; // removed from the user's list once the action ran; 0: none
    };

    // A conversation of the chat app, by its token.
    struct Conversation
    {
        QStringList participants; // user ids that may post and read
        QStringList inCall; // user ids now in its call
        QJsonArray messages; // as the chat interface answers each
    };

    // A team folder of the group-folders app.
    struct GroupFolder
    {
        int id = 0;
        QString mountPoint;
        QStringList users; // to whom it applies; empty: everyone
    };

    // An asynchronous upload completion that the client polls.
    struct UploadJob
    {
        QString user;
        QString path;
        int pendingPolls = 0; // answers of "started" before "finished"
        QString errorMessage; // non-empty: the job ends with "error"
        int errorCode = 0;
    };

    // A folder of one user shared with another, who finds it at the same path in their own
    // tree: requests at or below that path reach the owner's tree.
    struct ShareMount
    {
        QString owner;
        QString path;
        QString recipient;
    };

    using Route = std::function<ServerResponse(const ServerRequest &request, ServerModel &model)>;

    ServerModel();

    // The default user "alice" with password "secret" exists from the start.
    User &addUser(const QString &id, const QString &password, const QString &displayName = {});
    User *user(const QString &id);
    // The id, as stored, of the user a WebDAV path names: the same id, or with looseUserIds one
    // in another letter case or Unicode normal form; empty when no user has it.
    QString storedUserId(const QString &named) const;
    QStringList userIds() const { return _users.keys(); }
    User &defaultUser() { return *user(defaultUserId); }
    RemoteTree &files(const QString &userId = {});
    // Every user's password and app passwords.
    QList<QByteArray> secrets() const;
    RemoteTree &uploads(const QString &userId = {});
    // Bytes of the file bodies the server holds in memory: every user's files, upload chunks and
    // trash bin, a body shared by several items once; mapped files are the folder's, not counted.
    qint64 bodyBytesInMemory();

    // Shares the owner's folder at path with the recipient, at the same path of theirs (which
    // must be free; missing parents are made). The owner's folder lists the share type of a user.
    bool mountShare(const QString &owner, const QString &path, const QString &recipient);
    // The share mounted for the user at or above path; null when there is none.
    const ShareMount *mountAt(const QString &userId, const QString &path) const;
    // The tree that holds a path of the user: the owner's at or below a share mounted for them.
    RemoteTree &filesAt(const QString &userId, const QString &path);
    // The recipient leaves the share: the path is free again in their tree.
    bool unmountShare(const QString &recipient, const QString &path);
    // The shares mounted for the user strictly below path.
    QList<ShareMount> mountsBelow(const QString &userId, const QString &path) const;

    // Capabilities by a "/"-separated path below the capabilities object, for example
    // setCapability("dav/chunking", "1.0"); a null value removes the key.
    void setCapability(const QString &path, const QJsonValue &value);
    QJsonValue capability(const QString &path) const;
    // Offers end-to-end encryption in this interface version ("1.2", "2.0", ...) with its key
    // and folder endpoints; an empty version withdraws it. Off unless a test turns it on.
    void setEndToEndEncryption(const QString &apiVersion);

    // A request handled before everything else: the first route whose verb (empty: any) and
    // path prefix (decoded, below basePath) match answers.
    void addRoute(const QByteArray &verb, const QString &pathPrefix, const Route &route);
    // An OCS answer for a path below "/ocs/v1.php/" and "/ocs/v2.php/", e.g. "cloud/user".
    void setOcsData(const QByteArray &verb, const QString &ocsPath, const QJsonValue &data, int ocsStatus = 0);

    QRecursiveMutex &mutex() { return _mutex; }

    // The server's clock in seconds since the epoch: the system's, moved on by advanceClock().
    qint64 clockSecs() const;
    // Time passes on the server, as a test lets it pass instead of sleeping: what outlived its
    // lifetime by then ends (an end-to-end folder lock with rollback).
    void advanceClock(qint64 seconds);
    // How long an end-to-end folder lock lasts when nobody lifts it.
    qint64 e2eeLockLifetimeSecs = 30 * 60;

    // Called under mutex() after every request, before its answer leaves: what a request
    // changed is kept by then (a server started by hand writes its tree back here).
    std::function<void()> afterRequest;
    // Called on the front end's thread as a request's body arrives, after each piece of it
    // (request.body holds what came so far, the rest is not read yet), before the request is
    // handled; without the lock. A test changes the client's side at a known point of a transfer.
    std::function<void(const ServerRequest &request)> bodyPieceArrived;

    QString defaultUserId = QStringLiteral("alice");
    QString basePath; // the server's path below the host, e.g. "/cloud"; empty at the root
    QJsonObject capabilities;
    QJsonObject status; // status.php
    QJsonArray predefinedStatuses; // the user-status messages the server offers
    QMap<QString, QByteArray> icons; // public images by file name, below "/icons/" (app icons among them)
    // Public file-type icons of the theming app by file name, below
    // "/index.php/apps/theming/img/core/filetypes/"; one small SVG for each name the server has.
    QMap<QString, QByteArray> fileTypeIcons;
    bool requireAuthentication = true;
    bool requireOcsApiHeader = true;
    bool asyncUploads = false; // uploads answer 202 and are polled
    // Uploads are refused when their checksum does not match the content; off, the server keeps
    // whatever arrived (and the checksum it was sent), as one that does not verify.
    bool verifyChecksums = true;
    int asyncPendingPolls = 0; // polls answered "started" before "finished"
    bool http2 = false; // in-process replies say they came over HTTP/2
    bool chunkedResponses = false; // loopback answers with chunked transfer encoding
    bool listFolderLast = false; // a listing names the folder itself after its children
    // A WebDAV path names a user by the id in any letter case or Unicode normal form, and the
    // answers name the user as stored, as a server does that looks its users up so.
    bool looseUserIds = false;
    DavForms davForms; // how WebDAV answers are worded
    qint64 lockTimeout = 1800;
    qint64 maxXmlBodySize = 1024 * 1024;
    qint64 maxRequestBodySize = qint64(8) * 1024 * 1024 * 1024;
    // Loopback connections, read when one is accepted: one silent this long (no request, a
    // request or answer stuck half way) is closed; past the cap new ones are closed at once.
    int idleTimeoutMs = 60000;
    int maxConnections = 256;
    // The kernel's delayed acknowledgements left as a real server has them: a request body the
    // client sends in more than one write then waits up to 40 ms for each acknowledgement.
    bool delayedAcks = false;

    QMap<QString, UploadJob> uploadJobs;

    // One part of a bulk upload as it arrived: its headers in the order sent and its body size.
    struct BulkPart
    {
        int request = 0; // counts the bulk requests from 1
        HeaderList headers;
        qint64 size = 0;
    };
    QList<BulkPart> bulkParts;
    int bulkRequests = 0;
    DiagnosticsEndpoint diagnostics;
    RemoteWipeEndpoint remoteWipe;
    GovernanceLabels governanceLabels;
    QJsonArray navigationApps; // objects with "id", "name", "href" and "icon"; links from "/" below the server
    bool notificationsEtag = true; // the notification list answers with an ETag (and 304 for it)
    QList<NotificationAction> notificationActions;
    QMap<QString, Conversation> conversations;
    QList<GroupFolder> groupFolders;
    // The unified search: its providers with their entries; a list that is not undefined is
    // answered as the providers instead (for lists the server would not make).
    QList<SearchProvider> searchProviders;
    QJsonValue searchProviderList = QJsonValue::Undefined;
    // What the unified sharing app's recipient search offers (objects with "class", "value",
    // "display_name" and optionally "instance" and "icon"); empty: every other user.
    QJsonArray unifiedRecipients;
    int nextUnifiedShareId = 1;
    LoginFlowEndpoint loginFlow;
    KeyAuthority e2eeAuthority; // signs the users' end-to-end encryption certificates
    SharingEndpoint sharing;

private:
    friend class ProtocolHandler;
    struct RouteEntry
    {
        QByteArray verb;
        QString prefix;
        Route route;
    };

    QMap<QString, User> _users;
    QList<ShareMount> _mounts;
    QList<RouteEntry> _routes;
    QRecursiveMutex _mutex;
    qint64 _clockOffsetSecs = 0;
};

} // namespace HKV::TestServer
