#pragma once

#include "abstractnetworkjob.h"
#include "lscolxmlparser.h"
#include "remoteinfo.h"
#include "remotepermissions.h"

#include <QHash>

namespace HKV {

// Lists one server folder with a PROPFIND of depth 1 and reports every entry of the reply.
class PARVELLSYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType { ChildFolder = 0, RootFolder = 1 };
    Q_ENUM(FolderType)

    explicit LsColJob(const AccountPtr &account, const QString &path);
    explicit LsColJob(const AccountPtr &account, const QUrl &url);
    void start() override;

    // Per href of the reply (folders end with "/"): their "size" and "fileid" properties.
    QHash<QString, ExtraFolderInfo> _extraFolderInfos;

    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }
    // See LsColXMLParser::setLooseHrefs.
    void setLooseHrefs(bool loose) { _looseHrefs = loose; }

    static QList<QByteArray> defaultProperties(FolderType folderType, const AccountPtr &account);
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
                                        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // The request body for a property list.
    static QByteArray requestBody(const QList<QByteArray> &properties);

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private Q_SLOTS:
    bool finished() override;

private:
    QList<QByteArray> _properties;
    QUrl _url;
    bool _looseHrefs = false;
};

} // namespace HKV
