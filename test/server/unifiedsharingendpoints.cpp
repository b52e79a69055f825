/*
 * Answers a test server's share-editing requests from JSON objects kept in memory, one object per
 * share in the user's unifiedShares array. A request passes through a chain of path and verb
 * checks: first the routes without a share id, then a lookup of the named share, then the routes
 * that act on it. Each change is made on a copy, and only the closing store() step writes that
 * copy back, so a refused request leaves the stored share as it was. A path or verb that matches
 * nothing yields no response object at all, which leaves the request to the caller.
 */
#include "unifiedsharingendpoints.h"

#include "ocsresponse.h"

#include <QDate>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {

// The trailing slash matters: the rest of the path is split at slashes, and without it the first
// piece would be empty and no route would match.
const QString prefix = QStringLiteral("apps/sharing/api/v1/");
const QString viewPreset = QStringLiteral("QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset");
const QString editPreset = QStringLiteral("QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset");
const QString nodeSource = QStringLiteral("KQA\\Files\\Sharing\\Source\\NodeShareSourceType");
// Key inside a stored share under which its secrets lie. Any answer built from a stored share has
// to go through shown(), or this entry would reach the client.
const QString hiddenKey = QStringLiteral("_hidden");

ServerResponse failure(int status, const QString &message)
{
    return ocsResponse(false, status, status, QJsonArray(), message);
}

// Success answers use 200 unless told otherwise; creating a share passes 201.
ServerResponse answer(const QJsonValue &data, int status = 200)
{
    return ocsResponse(false, status, status, data);
}

QJsonObject permission(const char *className, const QString &name, bool enabled)
{
    return {{QStringLiteral("class"), QLatin1String(className)},
            {QStringLiteral("display_name"), name},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("hint"), QString()}};
}

// Reading is on in both presets, while updating and deleting follow the edit preset together. The
// view preset thus gives on, off, off and the edit preset on, on, on. Anything that is not the
// edit preset counts as view, so callers check the name first.
QJsonArray presetPermissions(const QString &preset)
{
    const bool edit = preset == editPreset;
    // A server's names may hold what looks like markup; the client shows them as text.
    return {permission(unifiedReadPermission, QStringLiteral("Read"), true),
            permission(unifiedUpdatePermission, QStringLiteral("<b>Edit</b>"), edit),
            permission(unifiedDeletePermission, QStringLiteral("Delete <img src=\"https://elsewhere.test/x.png\">"),
                       edit)};
}

// The type given here decides later which check invalidPropertyValue applies and whether the value
// is stored openly or hidden, so a new property needs a type that function handles as intended.
QJsonObject property(const char *className, const QString &name, const QString &type, int priority, bool advanced,
                     const QJsonValue &value)
{
    return {{QStringLiteral("class"), QLatin1String(className)},
            {QStringLiteral("display_name"), name},
            {QStringLiteral("type"), type},
            {QStringLiteral("priority"), priority},
            {QStringLiteral("required"), false},
            {QStringLiteral("advanced"), advanced},
            {QStringLiteral("hint"), QString()},
            {QStringLiteral("value"), value}};
}

// A new share starts as a draft on the view preset. Its preset name and its permission list are
// two separate fields that must be set together, here and in the preset route.
QJsonObject newShare(const QString &id)
{
    QJsonObject expiration = property(unifiedExpirationProperty, QStringLiteral("Expiration date"),
                                      QStringLiteral("date"), 10, false, QJsonValue::Null);
    // The bounds are fixed when the share is created and do not move with later days. A share made
    // on the 1st of a 31-day month accepts the 2nd up to and including the 31st.
    const QDate today = QDate::currentDate();
    expiration.insert(QStringLiteral("min_date"), today.addDays(1).toString(Qt::ISODate));
    expiration.insert(QStringLiteral("max_date"), today.addDays(30).toString(Qt::ISODate));
    QJsonObject password = property(unifiedPasswordProperty, QStringLiteral("Password"), QStringLiteral("password"), 5,
                                    false, QJsonValue::Null);
    // Read back by invalidPropertyValue: seven characters are refused, eight are accepted.
    password.insert(QStringLiteral("min_length"), 8);
    return {{QStringLiteral("id"), id},
            {QStringLiteral("state"), QStringLiteral("draft")},
            {QStringLiteral("permission_preset"), viewPreset},
            {QStringLiteral("permissions"), presetPermissions(viewPreset)},
            {QStringLiteral("properties"),
             QJsonArray{expiration, password,
                        property(unifiedNoteProperty, QStringLiteral("Note to recipient"), QStringLiteral("string"), 1,
                                 true, QJsonValue::Null),
                        property(unifiedHideDownloadProperty, QStringLiteral("Hide download"),
                                 QStringLiteral("boolean"), 3, true, false)}},
            {QStringLiteral("recipients"), QJsonArray()},
            {QStringLiteral("sources"), QJsonArray()}};
}

// The share as the interface answers it: the secrets it keeps are left out.
QJsonObject shown(QJsonObject share)
{
    // The parameter is a copy, so removing the entry here leaves the stored share's secrets in
    // place.
    share.remove(hiddenKey);
    return share;
}

// Gives a position instead of the object because the caller replaces or removes the entry in
// place; -1 means that this user has no such share.
qsizetype indexOfShare(const ServerModel::User &user, const QString &id)
{
    for (qsizetype i = 0; i < user.unifiedShares.size(); ++i) {
        if (user.unifiedShares.at(i).toObject().value(QLatin1String("id")).toString() == id)
            return i;
    }
    return -1;
}

// A missing key, a null and a value of another type all come back as an empty string: {"value": 5}
// reads as empty. Callers therefore test for emptiness instead of presence.
QString stringOf(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toString();
}

// All three parts identify a recipient. A stored null instance reads as an empty string, so it
// equals an instance that the request left out.
bool sameRecipient(const QJsonObject &recipient, const QString &className, const QString &value,
                   const QString &instance)
{
    return stringOf(recipient, "class") == className && stringOf(recipient, "value") == value
            && recipient.value(QLatin1String("instance")).toString() == instance;
}

QString randomSecret()
{
    // Leaves out the easily confused l, o, I, O, 0 and 1, which makes 56 characters. The array
    // also holds a terminating zero, hence the "- 1" below: the index runs from 0 to 55 and never
    // picks the terminator.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString secret;
    for (int i = 0; i < 15; ++i)
        secret += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return secret;
}

// Builds the secret entry of a public link. The "updatable" flag set here is what the recipient
// secret route looks for before it accepts a new secret.
QJsonObject tokenSecret(const ServerModel &model, const ServerRequest &request, const QString &secret)
{
    // Starting from the request's own address keeps the scheme, host and port the client used.
    // Only the query is dropped and the path replaced: base path "/cloud" and secret "abc" give
    // "/cloud/s/abc".
    QUrl url = request.url;
    url.setQuery(QString());
    url.setPath(model.basePath + QStringLiteral("/s/") + secret);
    return {{QStringLiteral("updatable"), true},
            {QStringLiteral("value"), secret},
            {QStringLiteral("url"), url.toString()}};
}

// Feeds both the recipient search and the display names of added recipients, so the two agree. A
// list set in the model is used unchanged; otherwise the built-in one leaves out the asking user,
// so bob is offered carol and the staff group.
QJsonArray candidates(ServerModel &model, const ServerModel::User &user)
{
    if (!model.unifiedRecipients.isEmpty())
        return model.unifiedRecipients;
    QJsonArray result;
    for (const QString &id : {QStringLiteral("bob"), QStringLiteral("carol")}) {
        if (id == user.id)
            continue;
        // Turns "bob" into "Bob"; at(0) needs a non-empty id, which both built-in ids are.
        const QString displayName = id.at(0).toUpper() + id.mid(1);
        result.append(QJsonObject{{QStringLiteral("class"), QLatin1String(unifiedUserRecipientClass)},
                                  {QStringLiteral("value"), id},
                                  {QStringLiteral("display_name"), displayName}});
    }
    result.append(QJsonObject{{QStringLiteral("class"), QLatin1String(unifiedGroupRecipientClass)},
                              {QStringLiteral("value"), QStringLiteral("staff")},
                              {QStringLiteral("display_name"), QStringLiteral("Staff")}});
    return result;
}

// Returns the refusal text for a bad value and nothing for an acceptable one, so a filled result
// means failure.
std::optional<QString> invalidPropertyValue(const QJsonObject &declared, const QJsonValue &value)
{
    const QString type = stringOf(declared, "type");
    // An explicit null clears a property of any type. A body without a "value" key gives an
    // undefined value instead, which is not null and falls through to a refusal below.
    if (value.isNull())
        return std::nullopt;
    if (type == QLatin1String("boolean"))
        return value.isBool() ? std::nullopt : std::optional(QStringLiteral("The value must be a Boolean"));
    if (!value.isString())
        return QStringLiteral("The value must be a string");
    const QString text = value.toString();
    if (type == QLatin1String("date")) {
        // The pattern checks the shape and QDate the calendar, and both are needed: "2025-2-3"
        // fails the pattern, while "2025-02-30" fits it but names no real day. An empty string
        // fails too, so a date is cleared with null only.
        static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!day.match(text).hasMatch() || !date.isValid())
            return QStringLiteral("Invalid date");
        const QDate minimum = QDate::fromString(stringOf(declared, "min_date"), Qt::ISODate);
        const QDate maximum = QDate::fromString(stringOf(declared, "max_date"), Qt::ISODate);
        // Both bounds are inclusive. A property that declares no bound yields an invalid date
        // here, and that side is then not checked.
        if ((minimum.isValid() && date < minimum) || (maximum.isValid() && date > maximum))
            return QStringLiteral("The date is out of range");
    }
    // An empty password passes despite the minimum length, because the property route takes it as
    // a request to remove the password.
    if (type == QLatin1String("password") && !text.isEmpty()
        && text.size() < declared.value(QLatin1String("min_length")).toInt())
        return QStringLiteral("The password is too short");
    return std::nullopt;
}

} // namespace

std::optional<ServerResponse> unifiedSharingEndpoint(ServerModel &model, ServerModel::User &user,
                                                     const ServerRequest &request, const QString &ocsPath, bool v1)
{
    if (v1 || !ocsPath.startsWith(prefix))
        return std::nullopt;
    // "share/us3/recipient/permission" after the prefix becomes four pieces, and the last two
    // later form the action. Routes compare whole lists, so an extra piece, even the empty one
    // after a trailing slash, makes a route not match.
    const QStringList parts = ocsPath.mid(prefix.size()).split(QLatin1Char('/'));
    const QUrlQuery query(request.url);
    // A parameter that is absent reads as an empty string, and as 0 once turned into a number. For
    // "limit" 0 means no limit, for "offset" it means start at the first match.
    const auto item = [&](const QString &key) { return query.queryItemValue(key, QUrl::FullyDecoded); };

    if (parts == QStringList{QStringLiteral("secret")} && request.verb == "GET")
        return answer(randomSecret());
    if (parts == QStringList{QStringLiteral("recipients")} && request.verb == "GET") {
        const QString text = item(QStringLiteral("query"));
        const int offset = item(QStringLiteral("offset")).toInt();
        const int limit = item(QStringLiteral("limit")).toInt();
        QJsonArray found;
        int skipped = 0;
        for (const QJsonValue &candidate : candidates(model, user)) {
            const QJsonObject object = candidate.toObject();
            // Either the name or the value may contain the text, in any case. An empty search text
            // is contained in everything, so it lists all candidates.
            if (!stringOf(object, "display_name").contains(text, Qt::CaseInsensitive)
                && !stringOf(object, "value").contains(text, Qt::CaseInsensitive))
                continue;
            // Counts matches, not candidates, so that pages follow the filtered list. With offset
            // 2 the first two matches see 0 and 1 and are passed over; the third sees 2 and is
            // kept.
            if (skipped++ < offset)
                continue;
            if (limit > 0 && found.size() >= limit)
                break;
            found.append(object);
        }
        return answer(found);
    }
    if (parts == QStringList{QStringLiteral("shares")} && request.verb == "GET") {
        const QString sourceClass = item(QStringLiteral("filterSourceTypeClass"));
        const QString sourceValue = item(QStringLiteral("filterSourceTypeValue"));
        const int limit = item(QStringLiteral("limit")).toInt();
        QJsonArray listed;
        for (const QJsonValue &share : std::as_const(user.unifiedShares)) {
            const QJsonObject object = share.toObject();
            // Without a source value every share is listed. With one, a single source of the share
            // must match in both class and value; two sources that each match one half do not
            // count.
            bool matches = sourceValue.isEmpty();
            for (const QJsonValue &source : object.value(QLatin1String("sources")).toArray()) {
                matches = matches
                        || (stringOf(source.toObject(), "class") == sourceClass
                            && stringOf(source.toObject(), "value") == sourceValue);
            }
            if (!matches)
                continue;
            if (limit > 0 && listed.size() >= limit)
                break;
            listed.append(shown(object));
        }
        return answer(listed);
    }
    if (parts == QStringList{QStringLiteral("share")} && request.verb == "POST") {
        // The counter belongs to the model and not to the user, so ids handed out here stay
        // distinct across users, and a deleted share's id is not given out again.
        const QString id = QStringLiteral("us%1").arg(model.nextUnifiedShareId++);
        const QJsonObject share = newShare(id);
        user.unifiedShares.append(share);
        return answer(shown(share), 201);
    }
    if (parts.size() < 2 || parts.first() != QLatin1String("share"))
        return std::nullopt;

    // Only the given user's shares are searched, so an id that belongs to somebody else is
    // answered like one that does not exist.
    const qsizetype at = indexOfShare(user, parts.at(1));
    if (at < 0)
        return failure(404, QStringLiteral("Share not found"));
    QJsonObject share = user.unifiedShares.at(at).toObject();
    const QStringList action = parts.mid(2);
    // A body that is not a JSON object turns into an empty object. Its fields then read as empty
    // strings, and the checks of the single routes deal with that.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The last step of every change: writes the edited copy back to its place and answers it
    // without secrets. It captures by reference, so it takes the share as it stands when called,
    // and "at" must still point at the same entry.
    const auto store = [&] {
        user.unifiedShares[at] = share;
        return answer(shown(share));
    };

    // A POST to the bare share path changes nothing; it is how a client reads a single share.
    if (action.isEmpty() && request.verb == "POST")
        return answer(shown(share));
    if (action.isEmpty() && request.verb == "DELETE") {
        user.unifiedShares.removeAt(at);
        // Nothing is left to show, so this reply bypasses answer() and carries only the status.
        ServerResponse response;
        response.status = 204;
        return response;
    }
    if (action == QStringList{QStringLiteral("source")} && request.verb == "POST") {
        QJsonArray sources = share.value(QLatin1String("sources")).toArray();
        sources.append(QJsonObject{{QStringLiteral("class"), stringOf(body, "class")},
                                   {QStringLiteral("value"), stringOf(body, "value")}});
        share.insert(QStringLiteral("sources"), sources);
        return store();
    }
    if (action == QStringList{QStringLiteral("recipient")} && (request.verb == "POST" || request.verb == "DELETE")) {
        // A DELETE names its recipient in the query, a POST in the body. Both are brought into one
        // form so that the checks and the search below serve both verbs.
        const QJsonObject fields = request.verb == "POST"
                ? body
                : QJsonObject{{QStringLiteral("class"), item(QStringLiteral("class"))},
                              {QStringLiteral("value"), item(QStringLiteral("value"))},
                              {QStringLiteral("instance"), item(QStringLiteral("instance"))}};
        const QString className = stringOf(fields, "class");
        const QString value = stringOf(fields, "value");
        const QString instance = stringOf(fields, "instance");
        if (className.isEmpty() || value.isEmpty())
            return failure(400, QStringLiteral("A recipient needs a class and a value"));
        QJsonArray recipients = share.value(QLatin1String("recipients")).toArray();
        // Since adding refuses a recipient that is already there, at most one entry matches and it
        // does not matter that the loop runs on to the end.
        qsizetype found = -1;
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            if (sameRecipient(recipients.at(i).toObject(), className, value, instance))
                found = i;
        }
        if (request.verb == "DELETE") {
            if (found < 0)
                return failure(404, QStringLiteral("No such recipient"));
            recipients.removeAt(found);
        } else {
            if (found >= 0)
                return failure(400, QStringLiteral("The recipient is already there"));
            // A recipient that is no candidate shows its plain value: "bob" of the user class
            // becomes "Bob", an unlisted "dave" stays "dave".
            QString displayName = value;
            for (const QJsonValue &candidate : candidates(model, user)) {
                if (sameRecipient(candidate.toObject(), className, value, instance))
                    displayName = stringOf(candidate.toObject(), "display_name");
            }
            const bool token = className == QLatin1String(unifiedTokenRecipientClass);
            // For a public link the value doubles as the first secret. The permissions are a copy
            // of the share's at this moment; later changes to the share's own permissions or
            // preset do not reach recipients already added. An empty instance is stored as null,
            // which sameRecipient still matches.
            QJsonObject recipient{
                    {QStringLiteral("class"), className},
                    {QStringLiteral("value"), value},
                    {QStringLiteral("display_name"), token ? QStringLiteral("Public link") : displayName},
                    {QStringLiteral("instance"), instance.isEmpty() ? QJsonValue(QJsonValue::Null) : instance},
                    {QStringLiteral("icon"),
                     QJsonObject{{QStringLiteral("svg"), QString()},
                                 {QStringLiteral("light"), token ? QStringLiteral("public") : QStringLiteral("user")},
                                 {QStringLiteral("dark"), token ? QStringLiteral("public") : QStringLiteral("user")}}},
                    {QStringLiteral("secret"),
                     token ? tokenSecret(model, request, value) : QJsonObject{{QStringLiteral("updatable"), false}}},
                    {QStringLiteral("initiator"), QJsonObject{{QStringLiteral("display_name"), user.displayName}}},
                    {QStringLiteral("permissions"), share.value(QLatin1String("permissions"))}};
            recipients.append(recipient);
        }
        share.insert(QStringLiteral("recipients"), recipients);
        return store();
    }
    // From here on the routes accept PUT only; any other verb has had its chance above.
    if (request.verb != "PUT")
        return std::nullopt;

    if (action == QStringList{QStringLiteral("state")}) {
        const QString state = stringOf(body, "state");
        if (state != QLatin1String("draft") && state != QLatin1String("active") && state != QLatin1String("deleted"))
            return failure(400, QStringLiteral("Invalid state"));
        // Only activation has conditions, so a draft can be filled in any order. The state
        // "deleted" merely stores the word; it is the DELETE route that takes the share out of the
        // list.
        if (state == QLatin1String("active")
            && (share.value(QLatin1String("sources")).toArray().isEmpty()
                || share.value(QLatin1String("recipients")).toArray().isEmpty()))
            return failure(400, QStringLiteral("A share needs a source and a recipient"));
        share.insert(QStringLiteral("state"), state);
        return store();
    }
    if (action == QStringList{QStringLiteral("property")}) {
        QJsonArray properties = share.value(QLatin1String("properties")).toArray();
        QJsonObject hidden = share.value(hiddenKey).toObject();
        const QString className = stringOf(body, "class");
        for (qsizetype i = 0; i < properties.size(); ++i) {
            QJsonObject declared = properties.at(i).toObject();
            if (stringOf(declared, "class") != className)
                continue;
            // The value is checked against the stored declaration, including its bounds, before
            // anything is changed.
            const QJsonValue value = body.value(QLatin1String("value"));
            if (const auto refusal = invalidPropertyValue(declared, value))
                return failure(400, *refusal);
            if (stringOf(declared, "type") == QLatin1String("password")) {
                // Kept, never answered: a client sees null whether a password is set or not.
                if (value.isNull() || value.toString().isEmpty())
                    hidden.remove(className);
                else
                    hidden.insert(className, value);
            } else {
                declared.insert(QStringLiteral("value"), value);
                properties[i] = declared;
            }
            share.insert(QStringLiteral("properties"), properties);
            // The hidden object is keyed by property class, and the class's public value stays
            // null. Both parts go back into the share even if only one of them changed.
            share.insert(hiddenKey, hidden);
            return store();
        }
        return failure(400, QStringLiteral("Unknown property"));
    }
    // Works on its own copy of the list and returns it with one entry switched, or nothing if the
    // class is unknown. It serves the permissions of the share and those of a single recipient.
    const auto switchPermission = [](QJsonArray permissions, const QString &className, bool enabled) {
        for (qsizetype i = 0; i < permissions.size(); ++i) {
            QJsonObject entry = permissions.at(i).toObject();
            if (stringOf(entry, "class") == className) {
                entry.insert(QStringLiteral("enabled"), enabled);
                permissions[i] = entry;
                return std::optional(permissions);
            }
        }
        // The type is spelled out because a lambda without a declared return type needs the same
        // type from each return statement; a bare std::nullopt would not compile.
        return std::optional<QJsonArray>();
    };
    if (action == QStringList{QStringLiteral("permission")}) {
        const auto permissions
                = switchPermission(share.value(QLatin1String("permissions")).toArray(), stringOf(body, "class"),
                                   body.value(QLatin1String("enabled")).toBool());
        // toBool() above turns anything but a Boolean into false, so {"enabled": "yes"} would
        // switch the permission off. The result is thrown away here before it can be stored.
        if (!permissions || !body.value(QLatin1String("enabled")).isBool())
            return failure(400, QStringLiteral("Invalid permission"));
        share.insert(QStringLiteral("permissions"), *permissions);
        // A permission switched by hand takes the share off its preset, so the field must stop
        // naming one.
        share.insert(QStringLiteral("permission_preset"), QString());
        return store();
    }
    if (action == QStringList{QStringLiteral("permission"), QStringLiteral("preset")}) {
        const QString preset = stringOf(body, "permissionPresetClass");
        if (preset != viewPreset && preset != editPreset)
            return failure(400, QStringLiteral("Unknown preset"));
        share.insert(QStringLiteral("permission_preset"), preset);
        // Replaces the whole list, so permissions switched one by one before this are lost.
        share.insert(QStringLiteral("permissions"), presetPermissions(preset));
        return store();
    }
    const bool recipientPermission = action == QStringList{QStringLiteral("recipient"), QStringLiteral("permission")};
    const bool recipientSecret = action == QStringList{QStringLiteral("recipient"), QStringLiteral("secret")};
    if (recipientPermission || recipientSecret) {
        // The two routes name the same three parts differently in the body: "recipientClass" for a
        // permission, plain "class" for a secret.
        const QString className = stringOf(body, recipientPermission ? "recipientClass" : "class");
        const QString value = stringOf(body, recipientPermission ? "recipientValue" : "value");
        const QString instance = stringOf(body, recipientPermission ? "recipientInstance" : "instance");
        QJsonArray recipients = share.value(QLatin1String("recipients")).toArray();
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            QJsonObject recipient = recipients.at(i).toObject();
            if (!sameRecipient(recipient, className, value, instance))
                continue;
            if (recipientSecret) {
                // Only public link recipients are stored with an updatable secret, so users and
                // groups are refused here.
                if (!recipient.value(QLatin1String("secret")).toObject().value(QLatin1String("updatable")).toBool()
                    || stringOf(body, "secret").isEmpty())
                    return failure(400, QStringLiteral("The secret cannot be changed"));
                // The whole entry is rebuilt so that the link address follows the new secret. The
                // recipient's "value" keeps the old text, and later requests must still name the
                // recipient by it.
                recipient.insert(QStringLiteral("secret"), tokenSecret(model, request, stringOf(body, "secret")));
            } else {
                const auto permissions = switchPermission(recipient.value(QLatin1String("permissions")).toArray(),
                                                          stringOf(body, "permissionClass"),
                                                          body.value(QLatin1String("enabled")).toBool());
                if (!permissions)
                    return failure(400, QStringLiteral("Invalid permission"));
                recipient.insert(QStringLiteral("permissions"), *permissions);
            }
            // Qt's JSON containers hand out copies, so the change has to be put back at each
            // level: recipient into list, list into share, share into the user's array.
            recipients[i] = recipient;
            share.insert(QStringLiteral("recipients"), recipients);
            return store();
        }
        return failure(404, QStringLiteral("No such recipient"));
    }
    return std::nullopt;
}

} // namespace HKV::TestServer
