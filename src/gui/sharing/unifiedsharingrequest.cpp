/*
 * Builds and sends the HTTP requests of the sharing interface, one job class for each kind of
 * call. A constructor turns its arguments into a path, a verb and RequestOptions, and
 * UnifiedSharingRequest applies them to the OcsJob. The owner then connects to the signals and
 * calls start() once. On success most jobs pass the reply on through a signal of their own,
 * relayed from jobFinished. An empty path marks a request as refused: it is never sent and fails
 * through ocsError instead.
 */
#include "unifiedsharingrequest.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

namespace HKV::Gui::Sharing {

Q_LOGGING_CATEGORY(lcUnifiedSharingRequest, "brackwind.gui.sharing.unifiedsharingrequest", QtInfoMsg)

namespace {

const QString basePath = QStringLiteral("/ocs/v2.php/apps/sharing/api/v1/");

void insertOptional(QJsonObject &body, const QString &key, const std::optional<QString> &value)
{
    // An absent value leaves the key out altogether, whereas a present but empty one is sent as an
    // empty text.
    if (value)
        body.insert(key, *value);
}

// A public link's recipient value is its secret: request and answer logs show it redacted.
void redactTokenValue(AbstractNetworkJob &job, const QString &recipientClass, const QString &recipientValue)
{
    // Other recipient classes keep their value readable in the logs.
    if (recipientClass == QLatin1String(tokenRecipientClass))
        job.setRedactedSecret(recipientValue);
}

RequestOptions jsonOptions(const QJsonObject &body)
{
    RequestOptions options;
    options.jsonBody = body;
    return options;
}

} // namespace

QString stateName(Share::State state)
{
    switch (state) {
    case Share::Draft:
        return QStringLiteral("draft");
    case Share::Active:
        return QStringLiteral("active");
    case Share::Deleted:
        return QStringLiteral("deleted");
    case Share::Unknown:
        // Leaves the switch for the empty result, which SetShareStateJob uses to refuse the
        // request.
        break;
    }
    return {};
}

UnifiedSharingRequest::UnifiedSharingRequest(AccountPtr account, const QString &path, const QByteArray &verb,
                                             const RequestOptions &options)
    : OcsJob(account)
{
    // Two things lead to an empty path: sharePath() turning down an id, and SetShareStateJob given
    // a state without a name. The constructor cannot report this, as nobody is connected yet, so
    // start() does.
    _refused = path.isEmpty();
    // Shares carry their passwords as the values of properties, in requests and answers alike.
    setBodyRedacted(true);
    setPath(path);
    setVerb(verb);
    // Parameters go in one by one in list order, which lets a key occur more than once.
    for (const auto &[key, value] : options.queryItems)
        addParam(key, value);
    // Without a list of its own, the job keeps the status codes OcsJob accepts by default.
    if (options.acceptedStatusCodes)
        setPassStatusCodes(*options.acceptedStatusCodes);
    if (options.jsonBody)
        setBody(*options.jsonBody);
}

bool UnifiedSharingRequest::isSafeShareId(const QString &id)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_~.-]+$"));
    // The pattern allows dots, so "." and ".." match it and need their own tests. "a.b" is
    // accepted, "a/b" and "50%" are not, and an empty id fails because + asks for at least one
    // character.
    return plain.match(id).hasMatch() && id != QLatin1String(".") && id != QLatin1String("..");
}

QString UnifiedSharingRequest::sharePath(const QString &pattern, const QString &shareId)
{
    if (!isSafeShareId(shareId))
        return {};
    // basePath ends in a slash, so patterns start without one: "share/%1/source" with id "12"
    // gives "/ocs/v2.php/apps/sharing/api/v1/share/12/source".
    return basePath + pattern.arg(shareId);
}

void UnifiedSharingRequest::start()
{
    if (_started) {
        qCWarning(lcUnifiedSharingRequest) << "Attempted to start a Unified Sharing request more than once.";
        return;
    }
    // Set before the refusal test, so that a second start() of a refused job does not report the
    // error twice.
    _started = true;
    if (_refused) {
        // Nothing that could name another resource is sent; the owner learns of it as of any
        // failure, after its connections are made.
        qCWarning(lcUnifiedSharingRequest) << "refusing a Unified Sharing request for an invalid share id";
        // The zero timer fires from the event loop after start() has returned. With this as its
        // context, it is dropped if the job is destroyed first.
        QTimer::singleShot(0, this, [this] {
            // The code is 0 because there is no reply to take a status from. OcsJob::start() never
            // ran for this job, so it disposes of itself here, and the owner must not use it after
            // the error.
            Q_EMIT ocsError(0, tr("The server gave an invalid share identifier."));
            deleteLater();
        });
        return;
    }
    OcsJob::start();
}

// The braces fill RequestOptions in field order: no query items, 201 as the only accepted status,
// no JSON body.
CreateShareJob::CreateShareJob(AccountPtr account)
    : UnifiedSharingRequest(account, basePath + QStringLiteral("share"), "POST", {{}, QList<int>{201}, {}})
{
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) { Q_EMIT shareCreated(json); });
}

// Adds no signal, so the owner listens to those inherited from OcsJob. Only 204 counts as success.
DeleteShareJob::DeleteShareJob(AccountPtr account, const QString &shareId)
    : UnifiedSharingRequest(account, sharePath(QStringLiteral("share/%1"), shareId), "DELETE",
                            {{}, QList<int>{204}, {}})
{ }

GenerateSecretJob::GenerateSecretJob(AccountPtr account)
    : UnifiedSharingRequest(account, basePath + QStringLiteral("secret"), "GET", {})
{
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) {
        // A missing or mistyped level yields an empty object, so the chain needs no checks between
        // its steps. {"ocs":{"data":"abc"}} gives "abc"; a number in place of "abc" gives an empty
        // string, which receivers have to treat as no secret.
        const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
        Q_EMIT secretGenerated(data.isString() ? data.toString() : QString());
    });
}

GetShareJob::GetShareJob(AccountPtr account, const QString &shareId, const std::optional<QString> &secret,
                         const std::optional<QJsonObject> &arguments)
    : UnifiedSharingRequest(account, sharePath(QStringLiteral("share/%1"), shareId), "POST", [&] {
        // This lambda, like those in the constructors below, runs before the base class is
        // constructed. It may use the constructor's arguments but no state of the job.
        RequestOptions options;
        // With neither value the request has no JSON body at all, rather than an empty object. The
        // secret travels in the body, not in the URL.
        if (secret || arguments) {
            QJsonObject body;
            insertOptional(body, QStringLiteral("secret"), secret);
            if (arguments)
                body.insert(QStringLiteral("arguments"), *arguments);
            options.jsonBody = body;
        }
        return options;
    }())
{
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) { Q_EMIT shareJsonFetched(json); });
}

GetSharesJob::GetSharesJob(AccountPtr account, const std::optional<QString> &sourceTypeClass,
                           const std::optional<QString> &sourceTypeValue, const std::optional<QString> &lastShareId,
                           qint64 limit)
    : UnifiedSharingRequest(account, basePath + QStringLiteral("shares"), "GET", [&] {
        RequestOptions options;
        // The limit is sent with every call; the filters and the id to continue after appear only
        // when given.
        options.queryItems.append({QStringLiteral("limit"), QString::number(limit)});
        if (sourceTypeClass)
            options.queryItems.append({QStringLiteral("filterSourceTypeClass"), *sourceTypeClass});
        if (sourceTypeValue)
            options.queryItems.append({QStringLiteral("filterSourceTypeValue"), *sourceTypeValue});
        if (lastShareId)
            options.queryItems.append({QStringLiteral("lastShareID"), *lastShareId});
        return options;
    }())
{
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) { Q_EMIT sharesFetched(json); });
}

SearchRecipientsJob::SearchRecipientsJob(AccountPtr account, const QString &query, qint64 offset, qint64 limit,
                                         const QStringList &recipientTypeClasses, const std::optional<QString> &shareId)
    : UnifiedSharingRequest(account, basePath + QStringLiteral("recipients"), "GET", [&] {
        RequestOptions options;
        options.queryItems.append({QStringLiteral("query"), query});
        options.queryItems.append({QStringLiteral("offset"), QString::number(offset)});
        options.queryItems.append({QStringLiteral("limit"), QString::number(limit)});
        // The key is repeated for each class, so two classes give two parameters. An empty list
        // adds none and leaves the search unfiltered by type.
        for (const QString &typeClass : recipientTypeClasses)
            options.queryItems.append({QStringLiteral("filterRecipientTypeClasses[]"), typeClass});
        if (shareId)
            options.queryItems.append({QStringLiteral("id"), *shareId});
        return options;
    }())
{
    // The only job here with a timeout of its own.
    setTimeout(10000);
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) {
        const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
        // If data is not an array, toArray() gives an empty one, so the receiver cannot tell such
        // a reply from a search without hits.
        Q_EMIT recipientsFound(data.toArray());
    });
}

// Relays the reply for all edits, so the classes derived from it only describe their path, verb
// and body.
UpdateShareJob::UpdateShareJob(AccountPtr account, const QString &path, const QByteArray &verb,
                               const RequestOptions &options)
    : UnifiedSharingRequest(account, path, verb, options)
{
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &json) { Q_EMIT shareUpdated(json); });
}

AddSourceJob::AddSourceJob(AccountPtr account, const QString &shareId, const QString &sourceValue)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/source"), shareId), "POST",
                     jsonOptions({{QStringLiteral("class"), QString::fromLatin1(nodeSourceClass)},
                                  {QStringLiteral("value"), sourceValue}}))
{ }

// The recipient is named by class, value and, if present, instance. Later edits of the same
// recipient have to give the same three.
AddRecipientJob::AddRecipientJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                                 const QString &recipientValue, const std::optional<QString> &recipientInstance)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/recipient"), shareId), "POST", [&] {
        QJsonObject body{{QStringLiteral("class"), recipientClass}, {QStringLiteral("value"), recipientValue}};
        insertOptional(body, QStringLiteral("instance"), recipientInstance);
        return jsonOptions(body);
    }())
{
    redactTokenValue(*this, recipientClass, recipientValue);
}

RemoveRecipientJob::RemoveRecipientJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                                       const QString &recipientValue, const std::optional<QString> &recipientInstance)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/recipient"), shareId), "DELETE", [&] {
        RequestOptions options;
        // This DELETE names the recipient in query items instead of a JSON body.
        options.queryItems.append({QStringLiteral("class"), recipientClass});
        options.queryItems.append({QStringLiteral("value"), recipientValue});
        if (recipientInstance)
            options.queryItems.append({QStringLiteral("instance"), *recipientInstance});
        return options;
    }())
{
    // The value is part of the URL here, outside the body that setBodyRedacted() covers, so a
    // token needs this step as well.
    redactTokenValue(*this, recipientClass, recipientValue);
}

// Delegates to the typed overload. An empty optional becomes JSON null, while an optional holding
// "" stays an empty text. A bare QString converts to both overloads and is ambiguous, so callers
// have to name the type they mean.
SetPropertyJob::SetPropertyJob(AccountPtr account, const QString &shareId, const QString &propertyClass,
                               const std::optional<QString> &value)
    : SetPropertyJob(account, shareId, propertyClass, value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null))
{ }

// The value must not be an undefined QJsonValue: QJsonObject drops such members, and the request
// would go out without "value".
SetPropertyJob::SetPropertyJob(AccountPtr account, const QString &shareId, const QString &propertyClass,
                               const QJsonValue &value)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/property"), shareId), "PUT",
                     jsonOptions({{QStringLiteral("class"), propertyClass}, {QStringLiteral("value"), value}}))
{ }

SetPermissionJob::SetPermissionJob(AccountPtr account, const QString &shareId, const QString &permissionClass,
                                   bool enabled)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/permission"), shareId), "PUT",
                     jsonOptions({{QStringLiteral("class"), permissionClass}, {QStringLiteral("enabled"), enabled}}))
{ }

// The body names both a recipient and a permission, so its keys carry prefixes instead of the
// plain "class", "value" and "instance" used when adding a recipient.
SetRecipientPermissionJob::SetRecipientPermissionJob(AccountPtr account, const QString &shareId,
                                                     const QString &recipientClass, const QString &recipientValue,
                                                     const std::optional<QString> &recipientInstance,
                                                     const QString &permissionClass, bool enabled)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/recipient/permission"), shareId), "PUT", [&] {
        QJsonObject body{{QStringLiteral("recipientClass"), recipientClass},
                         {QStringLiteral("recipientValue"), recipientValue},
                         {QStringLiteral("permissionClass"), permissionClass},
                         {QStringLiteral("enabled"), enabled}};
        insertOptional(body, QStringLiteral("recipientInstance"), recipientInstance);
        return jsonOptions(body);
    }())
{ }

// Takes the class name of a preset, for example viewPermissionPreset or editPermissionPreset.
SetPermissionPresetJob::SetPermissionPresetJob(AccountPtr account, const QString &shareId, const QString &presetClass)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/permission/preset"), shareId), "PUT",
                     jsonOptions({{QStringLiteral("permissionPresetClass"), presetClass}}))
{ }

// The value identifies the recipient, and the secret is what it is to be given.
SetRecipientSecretJob::SetRecipientSecretJob(AccountPtr account, const QString &shareId, const QString &recipientClass,
                                             const QString &recipientValue, const QString &secret,
                                             const std::optional<QString> &recipientInstance)
    : UpdateShareJob(account, sharePath(QStringLiteral("share/%1/recipient/secret"), shareId), "PUT", [&] {
        QJsonObject body{{QStringLiteral("class"), recipientClass},
                         {QStringLiteral("value"), recipientValue},
                         {QStringLiteral("secret"), secret}};
        insertOptional(body, QStringLiteral("instance"), recipientInstance);
        return jsonOptions(body);
    }())
{
    // Redacted for every recipient class, unlike a recipient's value, which is hidden only for
    // tokens.
    setRedactedSecret(secret);
}

// The state is tested before the id. Active with id "12" puts {"state":"active"} to
// share/12/state; Unknown has an empty name, which makes the path empty and the request refused.
SetShareStateJob::SetShareStateJob(AccountPtr account, const QString &shareId, Share::State state)
    : UpdateShareJob(account,
                     stateName(state).isEmpty() ? QString() : sharePath(QStringLiteral("share/%1/state"), shareId),
                     "PUT", jsonOptions({{QStringLiteral("state"), stateName(state)}}))
{ }

} // namespace HKV::Gui::Sharing
