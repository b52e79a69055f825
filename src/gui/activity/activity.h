#pragma once

#include "syncfileitem.h"
#include "syncfwd.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

class QMimeType;

namespace HKV {

// One action a server offers for an activity or notification.
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    Q_PROPERTY(bool primary MEMBER primary)
public:
    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    // The request method or action word: "GET", "POST", "DELETE", "WEB", "REPLY", ...
    QByteArray verb;
    bool primary = false;

    bool operator==(const ActivityLink &other) const = default;
    static ActivityLink fromJson(const QJsonObject &json);
};

class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(int fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)
public:
    QString source;
    QString link;
    QString mimeType;
    int fileId = 0;
    QString view;
    // source is a generic file-type icon rather than a thumbnail.
    bool isMimeTypeIcon = false;
    QString filename;
    // The name of the synced local file does not tell its type: mimeType and source stay empty
    // until the activity list shows the row and reads the type from the file's content.
    bool mimeTypeFromContent = false;

    bool operator==(const PreviewData &other) const = default;
};

class RichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)
public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;

    bool operator==(const RichSubjectParameter &other) const = default;
};

// The chat side of a chat or call notification.
class VarloNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;

    bool operator==(const VarloNotificationData &other) const = default;
};

struct ActivityLinkVerbs
{
    bool hasPost = false;
    bool hasReply = false;
    bool hasWeb = false;
    bool hasDelete = false;
};

ActivityLinkVerbs linkVerbs(const QList<ActivityLink> &links);

// Makes a server-given link absolute on the account's server. A link naming another host keeps
// its own port (or none): the account's port belongs to the account's host only.
QUrl resolveActivityLink(const QUrl &accountUrl, const QString &link);

// The record behind every row of an activity list and every tray notification.
class Activity
{
    Q_GADGET
    Q_PROPERTY(HKV::Activity::Type type MEMBER type)
    Q_PROPERTY(HKV::VarloNotificationData varloNotificationData MEMBER varloNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    using Identifier = QPair<qint64, QString>;
    using RichSubjectParameter = HKV::RichSubjectParameter;

    struct RichParameterEntry
    {
        QString key;
        QString type;
        QString label;
    };

    struct IndexedLink
    {
        int index = -1;
        ActivityLink link;
    };

    Type type = ActivityType;
    qint64 id = 0;
    QString fileAction;
    int objectId = 0;
    VarloNotificationData varloNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString subjectRich;
    QVariantMap subjectRichParameters;
    QString subjectDisplay;
    QString message;
    // Alias of the sync folder, for sync records.
    QString folder;
    // Relative to the folder, or the server path when there is no folder.
    QString file;
    QString renamedFile;
    QUrl link;
    QDateTime dateTime;
    // Milliseconds since the epoch; -1 never expires.
    qint64 expireAtMsecs = -1;
    // The account's display name: what rows show and compare. Not unique among accounts.
    QString accName;
    // The account's id (Account::id): what finds the account behind a row.
    QString accountId;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> links;
    bool shouldNotify = true;

    static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    static QString fileTypeIconPath(const QMimeType &mimeType);
    static QVariantMap actionMap(const QString &label, const QString &actionType, int actionIndex,
                                 const QByteArray &verb);

    static QString displayNameForPath(const QString &path);
    static QString collapseWhitespace(const QString &text);
    static QString richParameterLabel(const RichSubjectParameter &parameter);
    static QList<RichParameterEntry> displayableRichParameters(const QVariantMap &parameters);
    static RichParameterEntry findRichParameterByType(const QList<RichParameterEntry> &entries,
                                                      const QStringList &types);

    // Newest first.
    bool operator<(const Activity &other) const;
    bool operator>(const Activity &other) const;
    // Type, id and account name only.
    bool operator==(const Activity &other) const;
    bool operator!=(const Activity &other) const { return !(*this == other); }
    Identifier ident() const;

    bool isSyncError() const;
    bool isRecentActivity() const;
    bool isNotification() const;
    bool canBeDismissed() const;

    QString displaySubject() const;
    QString notificationPreviewText() const;
    QString subjectWithoutParameter(const QString &excludedKey) const;
    QString systemIconName() const;
    QPair<QString, QString> previewTitleAndSubtitle() const;
    RichParameterEntry primaryRichParameter() const;

    // A negative maximum index means no limit.
    QList<IndexedLink> visibleLinks(int maxIndex = -1) const;
    QVariantList previewActions() const;
};

using ActivityList = QList<Activity>;

} // namespace HKV

// Their members are Qt's shared types: a list that grows moves its records instead of copying
// them, which for a sync's many rows held the event loop for tens of milliseconds.
Q_DECLARE_TYPEINFO(HKV::ActivityLink, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(HKV::PreviewData, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(HKV::Activity, Q_RELOCATABLE_TYPE);

Q_DECLARE_METATYPE(HKV::Activity)
Q_DECLARE_METATYPE(HKV::ActivityList)
Q_DECLARE_METATYPE(HKV::ActivityLink)
Q_DECLARE_METATYPE(HKV::PreviewData)
Q_DECLARE_METATYPE(HKV::RichSubjectParameter)
Q_DECLARE_METATYPE(HKV::VarloNotificationData)
