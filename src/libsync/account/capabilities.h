/*
 * Gives typed access to a server's capabilities, kept as a QVariantMap, and to the direct-editing
 * applications attached to them. The map comes in through the constructor and has no setter, while
 * the editors are added afterwards, so a lookup by MIME type has nothing to search until
 * addDirectEditor or setDirectEditors has run. Copies of a Capabilities hold the same DirectEditor
 * objects, so a MIME type added to an editor shows up through each of them.
 */
#pragma once

#include "managedsettings.h"
#include "parvellsynclib.h"

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QLoggingCategory>
#include <QMimeType>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace HKV {

// Only declares the category; one source file has to define it with Q_LOGGING_CATEGORY, or code
// that logs to it does not link.
PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcServerCapabilities)

enum class PushNotificationType { Files = 1, Activities = 2, Notifications = 4 };
// The enumerators are single bits, so they can be combined: Files | Notifications is 5 and leaves
// Activities unset. A further type needs the next free bit, 8; the value 3 would look the same as
// Files | Activities.
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// A direct-editing application of the server. Shared by the capabilities that list it (copies
// included), so it lives as long as the last of them; never give it a parent.
class PARVELLSYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    // A QObject parent deletes its children, so it would free an editor that a DirectEditorPtr
    // still counts and later deletes again.
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    // Appends without looking for duplicates: a type added twice is listed twice.
    void addMimetype(const QByteArray &mimeType) { _mimeTypes.append(mimeType); }
    // Goes into a list of its own, so a type added here does not appear in mimeTypes().
    void addOptionalMimetype(const QByteArray &mimeType) { _optionalMimeTypes.append(mimeType); }
    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

    QString id() const { return _id; }
    QString name() const { return _name; }
    // Returned by value: changing the result leaves the editor's own list as it was.
    QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

using DirectEditorPtr = QSharedPointer<DirectEditor>;

// Read-only typed view of the server's capabilities document. Missing keys and values of the
// wrong type give the documented defaults; nothing is cached.
class PARVELLSYNC_EXPORT Capabilities
{
public:
    // Being explicit, it keeps a plain QVariantMap from silently turning into a Capabilities in a
    // call.
    explicit Capabilities(const QVariantMap &capabilities);

    bool shareAPI() const;
    bool shareEmailPasswordEnforced() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;
    bool unifiedSharingAvailable() const;
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;
    bool notificationsAvailable() const;
    bool isValid() const;
    bool hasActivities() const;
    bool isClientStatusReportingEnabled() const;
    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;
    bool chunkingNg() const;
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;
    bool bulkUpload() const;
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    bool userStatus() const;
    bool userStatusSupportsEmoji() const;
    bool userStatusSupportsBusy() const;
    bool bwAssistantEnabled() const;
    QColor serverColor() const;
    QColor serverTextColor() const;
    QVariantMap serverThemingMap() const;
    // Several types can be set at once, so test for one with testFlag() instead of comparing the
    // whole value.
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;
    bool chunkingParallelUploadDisabled() const;
    QString globalScaleToken() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    QString invalidFilenameRegex() const;
    bool uploadConflictFiles() const;
    bool groupFoldersAvailable() const;
    QString desktopEnterpriseChannel() const;
    ServerManagedSettings desktopClientManagedSettings() const;
    QStringList blacklistedFiles() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenameExtensions() const;
    bool serverHasClientIntegration() const;
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &mimeType) const;
    bool governanceAvailable() const;

    void addDirectEditor(const DirectEditorPtr &directEditor);
    // Replaces the whole list, as a new direct-editing listing does.
    void setDirectEditors(const QList<DirectEditorPtr> &directEditors);
    // The returned pointer shares ownership, so an editor found here stays alive even after
    // setDirectEditors has replaced the list.
    DirectEditorPtr getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditorPtr getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    QVariantMap _capabilities;
    QList<DirectEditorPtr> _directEditors;
};

} // namespace HKV
