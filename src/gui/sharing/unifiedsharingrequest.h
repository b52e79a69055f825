#pragma once

#include "ocsjob.h"
#include "unifiedshare.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace HKV::Gui::Sharing {

// What a request's constructor hands to UnifiedSharingRequest: OCS parameters in order (a key
// may repeat), accepted status codes replacing the defaults, and a JSON body.
struct RequestOptions
{
    QList<QPair<QString, QString>> queryItems;
    std::optional<QList<int>> acceptedStatusCodes;
    std::optional<QJsonObject> jsonBody;
};

// One request of the server's unified sharing interface below
// "/ocs/v2.php/apps/sharing/api/v1/"; fully configured by its constructor, sent at most once.
class UnifiedSharingRequest : public OcsJob
{
    Q_OBJECT
public:
    UnifiedSharingRequest(AccountPtr account, const QString &path, const QByteArray &verb,
                          const RequestOptions &options);

    void start() override;

    // A share id the server gave, as it may appear in a request path: ids that could reach
    // another path (empty, separators, dot segments, anything beyond plain characters) are
    // refused and the request fails without being sent.
    static bool isSafeShareId(const QString &id);

protected:
    // The path below the interface's base with "%1" replaced by the share id, or empty when the
    // id is refused (see isSafeShareId()).
    static QString sharePath(const QString &pattern, const QString &shareId);

private:
    bool _started = false;
    bool _refused = false;
};

class CreateShareJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    explicit CreateShareJob(AccountPtr account);
Q_SIGNALS:
    void shareCreated(const QJsonDocument &json);
};

class DeleteShareJob : public UnifiedSharingRequest
{
public:
    DeleteShareJob(AccountPtr account, const QString &shareId);
};

class GenerateSecretJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    explicit GenerateSecretJob(AccountPtr account);
Q_SIGNALS:
    void secretGenerated(const QString &secret);
};

class GetShareJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    GetShareJob(AccountPtr account, const QString &shareId, const std::optional<QString> &secret = std::nullopt,
                const std::optional<QJsonObject> &arguments = std::nullopt);
Q_SIGNALS:
    void shareJsonFetched(const QJsonDocument &json);
};

class GetSharesJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    GetSharesJob(AccountPtr account, const std::optional<QString> &sourceTypeClass,
                 const std::optional<QString> &sourceTypeValue, const std::optional<QString> &lastShareId,
                 qint64 limit);
Q_SIGNALS:
    void sharesFetched(const QJsonDocument &json);
};

class SearchRecipientsJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    SearchRecipientsJob(AccountPtr account, const QString &query, qint64 offset, qint64 limit,
                        const QStringList &recipientTypeClasses, const std::optional<QString> &shareId = std::nullopt);
Q_SIGNALS:
    void recipientsFound(const QJsonArray &recipients);
};

// Base of the edits of one share: each answers with the share as the server now has it.
class UpdateShareJob : public UnifiedSharingRequest
{
    Q_OBJECT
public:
    UpdateShareJob(AccountPtr account, const QString &path, const QByteArray &verb, const RequestOptions &options);
Q_SIGNALS:
    void shareUpdated(const QJsonDocument &json);
};

class AddSourceJob : public UpdateShareJob
{
public:
    AddSourceJob(AccountPtr account, const QString &shareId, const QString &sourceValue);
};

class AddRecipientJob : public UpdateShareJob
{
public:
    AddRecipientJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                    const QString &recipientValue, const std::optional<QString> &recipientInstance = std::nullopt);
};

class RemoveRecipientJob : public UpdateShareJob
{
public:
    RemoveRecipientJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                       const QString &recipientValue, const std::optional<QString> &recipientInstance = std::nullopt);
};

class SetPropertyJob : public UpdateShareJob
{
public:
    // No value is sent as null, which clears the property.
    SetPropertyJob(AccountPtr account, const QString &shareId, const QString &propertyClass,
                   const std::optional<QString> &value);
    // A typed value (a Boolean as JSON true or false).
    SetPropertyJob(AccountPtr account, const QString &shareId, const QString &propertyClass, const QJsonValue &value);
};

class SetPermissionJob : public UpdateShareJob
{
public:
    SetPermissionJob(AccountPtr account, const QString &shareId, const QString &permissionClass, bool enabled);
};

class SetRecipientPermissionJob : public UpdateShareJob
{
public:
    SetRecipientPermissionJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                              const QString &recipientValue, const std::optional<QString> &recipientInstance,
                              const QString &permissionClass, bool enabled);
};

class SetPermissionPresetJob : public UpdateShareJob
{
public:
    SetPermissionPresetJob(AccountPtr account, const QString &shareId, const QString &presetClass);
};

class SetRecipientSecretJob : public UpdateShareJob
{
public:
    SetRecipientSecretJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                          const QString &recipientValue, const QString &secret,
                          const std::optional<QString> &recipientInstance = std::nullopt);
};

class SetShareStateJob : public UpdateShareJob
{
public:
    // Unknown has no wire name: such a request fails unsent.
    SetShareStateJob(AccountPtr account, const QString &shareId, Share::State state);
};

// The wire name of a share state: "draft", "active", "deleted"; empty for Unknown.
QString stateName(Share::State state);

} // namespace HKV::Gui::Sharing
