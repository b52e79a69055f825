#pragma once

#include "serverexchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace HKV::TestServer {

class ServerModel;

// The shares and sharees of the files-sharing app ("apps/files_sharing/api/v1/shares" and
// ".../sharees" below "ocs/v2.php/"): shares of a user's files with users, groups, e-mail
// addresses and by public link, and the recipient search over the server's users and groups.
struct SharingEndpoint
{
    struct Share
    {
        qint64 id = 0;
        QString owner; // user id of whom made the share, who also owns the file here
        QString path; // "/" and the path in the owner's files
        int shareType = 0;
        QString shareWith; // user id, group id or address; empty for a link
        int permissions = 1;
        QString password; // kept in the clear: the answers say only whether one is set
        QString expiration; // "yyyy-MM-dd"; empty: none
        QString note;
        QString label;
        bool hideDownload = false;
        QString token; // links only
    };
    struct Group
    {
        QString id;
        QString displayName;
        QStringList members;
    };

    QList<Share> shares;
    QList<Group> groups;
    // Entries of the global address book ("label" and "value" with "shareType" and
    // "shareWith"), offered only to a search that asks for the lookup.
    QJsonArray lookupDirectory;
    qint64 nextId = 100;

    Share &addShare(const QString &owner, const QString &path, int shareType, const QString &shareWith,
                    int permissions);
    Share *share(qint64 id);
    // The answer's record of a share, as the server reports it to the given user.
    QJsonObject recordOf(const ServerModel &model, const Share &share, const QString &viewer) const;
};

// Nothing for any other OCS path.
std::optional<ServerResponse> sharingEndpoint(ServerModel &model, const QString &userId, const ServerRequest &request,
                                              const QString &ocsPath, bool v1);

// Bodies a captive portal or a broken proxy answers instead of the server's JSON.
QByteArray htmlPortalPage();

} // namespace HKV::TestServer
