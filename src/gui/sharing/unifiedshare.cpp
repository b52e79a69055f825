/*
 * Builds shares, with their permissions, properties and recipients, from the server's JSON and
 * keeps them current. Creating and refreshing a share take the same path through
 * Share::updateFromJson(), which changes only the parts an answer contains, so partial answers are
 * fine. Properties and recipients are matched with the existing objects and reused, while
 * permissions are rebuilt. The objects are owned by unique pointers in their parent; the lists
 * handed out hold borrowed raw pointers, which can dangle after a later update.
 */
#include "unifiedshare.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>

namespace HKV::Gui::Sharing {

Q_LOGGING_CATEGORY(lcUnifiedShare, "brackwind.gui.sharing.share", QtInfoMsg)

namespace {

// Only a JSON true counts: a missing key, the number 1 or the string "true" all give false.
bool boolAt(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// A missing key gives an invalid QVariant and a JSON null a valid but null one.
// Property::setValue() depends on this difference.
QVariant variantAt(const QJsonObject &json, const char *key)
{
    if (!json.contains(QLatin1String(key)))
        return {};
    return json.value(QLatin1String(key)).toVariant();
}

// The pointers are borrowed: the vector keeps ownership, so they must not be deleted by the
// caller.
template<typename T>
QList<T *> plainPointers(const std::vector<std::unique_ptr<T>> &owned)
{
    QList<T *> result;
    result.reserve(qsizetype(owned.size()));
    for (const auto &item : owned)
        result.append(item.get());
    return result;
}

// Elements that are not objects are skipped, so [{...}, null, 3] gives one item.
template<typename T>
std::vector<std::unique_ptr<T>> objectsFromJson(const QJsonArray &array)
{
    std::vector<std::unique_ptr<T>> result;
    for (const QJsonValue &element : array) {
        if (element.isObject())
            result.push_back(T::fromJson(element.toObject()));
    }
    return result;
}

// Works on a copy and recurses through arrays and objects. A listed key hides its whole subtree:
// "secret": {"url": "x"} becomes "secret": "[redacted]". Any new confidential field needs its key
// added to the list, or it will appear in the debug log.
QJsonValue redacted(const QJsonValue &value)
{
    static const QStringList secretKeys{QStringLiteral("secret"), QStringLiteral("url"), QStringLiteral("value"),
                                        QStringLiteral("password"), QStringLiteral("token")};
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(redacted(element));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A null stays visible, so the log still shows that no secret was set.
        if (secretKeys.contains(it.key(), Qt::CaseInsensitive) && !it.value().isNull())
            it.value() = QStringLiteral("[redacted]");
        else
            it.value() = redacted(it.value());
    }
    return object;
}

} // namespace

// Missing keys, nulls and other types such as numbers all give a null string; callers cannot tell
// them apart.
QString jsonString(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Base64 spares escaping characters such as # and quotes, which would otherwise break the URL.
// Empty input gives an empty string instead of a URL without an image.
QString svgDataUrl(const QString &svg)
{
    if (svg.isEmpty())
        return {};
    return QStringLiteral("data:image/svg+xml;base64,%1").arg(QString::fromLatin1(svg.toUtf8().toBase64()));
}

// A document that is neither array nor object comes out as an empty object.
QJsonDocument redactedShareJson(const QJsonDocument &json)
{
    if (json.isArray())
        return QJsonDocument(redacted(json.array()).toArray());
    return QJsonDocument(redacted(json.object()).toObject());
}

Permission::Permission(const QString &className, const QString &displayName, bool enabled, const QString &hint,
                       QObject *parent)
    : QObject(parent)
    , _className(className)
    , _displayName(displayName)
    , _enabled(enabled)
    , _hint(hint)
{ }

std::unique_ptr<Permission> Permission::fromJson(const QJsonObject &json)
{
    return std::make_unique<Permission>(jsonString(json, "class"), jsonString(json, "display_name"),
                                        boolAt(json, "enabled"), jsonString(json, "hint"));
}

void Permission::setEnabled(bool enabled)
{
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    Q_EMIT enabledChanged();
}

Property::Property(QObject *parent)
    : QObject(parent)
{ }

// Fills the members directly and emits nothing, as nobody can be connected to the new object yet.
std::unique_ptr<Property> Property::fromJson(const QJsonObject &json)
{
    auto property = std::make_unique<Property>();
    property->_className = jsonString(json, "class");
    property->_displayName = jsonString(json, "display_name");
    property->_hint = jsonString(json, "hint");
    property->_type = jsonString(json, "type");
    // Gives 0 when the key is missing or is not a whole number; the string "2" also gives 0.
    property->_priority = json.value(QLatin1String("priority")).toInt();
    property->_required = boolAt(json, "required");
    property->_advanced = boolAt(json, "advanced");
    // Non-string entries become null strings rather than being dropped, so the positions match the
    // server's list: ["a", null, "b"] keeps three entries.
    for (const QJsonValue &valid : json.value(QLatin1String("valid_values")).toArray())
        property->_validValues.append(valid.isString() ? valid.toString() : QString());
    property->_minDate = variantAt(json, "min_date");
    property->_maxDate = variantAt(json, "max_date");
    property->_minLength = variantAt(json, "min_length");
    property->_maxLength = variantAt(json, "max_length");
    property->_value = variantAt(json, "value");
    return property;
}

// The class name is not copied, because the caller pairs the two objects by it. The result reports
// changes to the declaration only; a changed value is announced through valueChanged().
bool Property::updateFrom(const Property &other)
{
    // Has to be computed before the assignments below, which make both sides equal.
    const bool declarationChanged = _displayName != other._displayName || _priority != other._priority
            || _required != other._required || _advanced != other._advanced || _hint != other._hint
            || _type != other._type || _validValues != other._validValues || _minDate != other._minDate
            || _maxDate != other._maxDate || _minLength != other._minLength || _maxLength != other._maxLength;
    _displayName = other._displayName;
    _priority = other._priority;
    _required = other._required;
    _advanced = other._advanced;
    _hint = other._hint;
    _type = other._type;
    _validValues = other._validValues;
    _minDate = other._minDate;
    _maxDate = other._maxDate;
    _minLength = other._minLength;
    _maxLength = other._maxLength;
    setValue(other._value);
    return declarationChanged;
}

// Also reached from updateFrom(), so an answer that repeats the current value does not disturb a
// bound editor.
void Property::setValue(const QVariant &value)
{
    // An absent value and a null one differ for the views (undefined against null).
    if (_value == value && _value.isValid() == value.isValid() && _value.isNull() == value.isNull())
        return;
    _value = value;
    Q_EMIT valueChanged();
}

Recipient::Recipient(QObject *parent)
    : QObject(parent)
{ }

Recipient::~Recipient() = default;

std::unique_ptr<Recipient> Recipient::fromJson(const QJsonObject &json)
{
    auto recipient = std::make_unique<Recipient>();
    recipient->updateFromJson(json);
    return recipient;
}

// Class, display name, value and instance are overwritten each time, and a missing key clears
// them. Icon, secret, initiator and permissions are replaced only when present, so an answer
// without "secret" keeps the link URL already known.
void Recipient::updateFromJson(const QJsonObject &json)
{
    _className = jsonString(json, "class");
    _displayName = jsonString(json, "display_name");
    _value = jsonString(json, "value");
    const QJsonValue instance = json.value(QLatin1String("instance"));
    // Keeps "no instance" apart from an instance that is an empty string.
    _instance = instance.isString() ? std::optional<QString>(instance.toString()) : std::nullopt;

    const QJsonValue icon = json.value(QLatin1String("icon"));
    if (icon.isObject()) {
        const QJsonObject iconObject = icon.toObject();
        _svgIcon = jsonString(iconObject, "svg");
        _lightIcon = jsonString(iconObject, "light");
        _darkIcon = jsonString(iconObject, "dark");
    }
    const QJsonValue secret = json.value(QLatin1String("secret"));
    if (secret.isObject()) {
        const QJsonObject secretObject = secret.toObject();
        _secretUpdatable = boolAt(secretObject, "updatable");
        // Both are cleared first, so a secret object carrying only "updatable" leaves no outdated
        // value or URL behind.
        _secretValue.reset();
        _secretUrl.reset();
        if (secretObject.value(QLatin1String("value")).isString())
            _secretValue = secretObject.value(QLatin1String("value")).toString();
        if (secretObject.value(QLatin1String("url")).isString())
            _secretUrl = secretObject.value(QLatin1String("url")).toString();
    }
    const QJsonValue initiator = json.value(QLatin1String("initiator"));
    if (initiator.isObject())
        _initiatorDisplayName = jsonString(initiator.toObject(), "display_name");

    if (json.contains(QLatin1String("permissions"))) {
        // The server's list supersedes local overrides; one left in place would keep hiding the
        // new state in permissionEnabled().
        _permissionOverrides.clear();
        _permissions = objectsFromJson<Permission>(json.value(QLatin1String("permissions")).toArray());
        // Set for an empty list too, which tells "no permissions" from "never received".
        _hasPermissionData = true;
        Q_EMIT permissionsChanged();
    }
}

QList<Permission *> Recipient::permissions() const
{
    return plainPointers(_permissions);
}

// A local override wins over the received list. The empty result means the class is in neither,
// which is not the same as disabled.
std::optional<bool> Recipient::permissionEnabled(const QString &permissionClass) const
{
    const auto override = _permissionOverrides.constFind(permissionClass);
    if (override != _permissionOverrides.constEnd())
        return *override;
    for (const auto &permission : _permissions) {
        if (permission->className() == permissionClass)
            return permission->enabled();
    }
    return std::nullopt;
}

// The override is stored even when the class is not in the received list: for such a class
// permissionEnabled() goes from no value to the one set here. It lasts until an answer with
// "permissions" arrives.
void Recipient::setPermissionEnabled(const QString &permissionClass, bool enabled)
{
    const auto override = _permissionOverrides.constFind(permissionClass);
    if (override != _permissionOverrides.constEnd() && *override == enabled)
        return;
    _permissionOverrides.insert(permissionClass, enabled);
    const auto permission = std::find_if(_permissions.begin(), _permissions.end(),
                                         [&](const auto &p) { return p->className() == permissionClass; });
    if (permission != _permissions.end())
        (*permission)->setEnabled(enabled);
    Q_EMIT permissionsChanged();
}

// All three parts form a recipient's identity. Null and empty strings compare equal, so a missing
// instance can be passed as a null string.
bool Recipient::matches(const QString &className, const QString &value, const QString &instance) const
{
    return _className == className && _value == value && instanceString() == instance;
}

Share::Share(AccountPtr account)
    : _account(std::move(account))
{ }

Share::~Share() = default;

std::unique_ptr<Share> Share::fromJson(const QJsonDocument &json, AccountPtr account)
{
    auto share = std::make_unique<Share>(std::move(account));
    share->updateFromJson(json);
    return share;
}

void Share::updateFromJson(const QJsonDocument &json)
{
    // The document carries link secrets, link URLs and property values such as passwords.
    qCDebug(lcUnifiedShare) << "updating share from json" << redactedShareJson(json).toJson(QJsonDocument::Compact);
    // A missing or mistyped level turns into an empty object, so an answer without this envelope
    // changes nothing and emits no signal.
    const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();

    if (data.contains(QLatin1String("id"))) {
        const QString id = data.value(QLatin1String("id")).toString();
        if (id != _id) {
            _id = id;
            Q_EMIT idChanged();
        }
    }
    if (data.contains(QLatin1String("state"))) {
        const QString text = data.value(QLatin1String("state")).toString();
        // The comparison is case-sensitive, and any other text, "Active" included, gives Unknown.
        const State state = text == QLatin1String("draft") ? Draft
                : text == QLatin1String("active")          ? Active
                : text == QLatin1String("deleted")         ? Deleted
                                                           : Unknown;
        if (state != _state) {
            _state = state;
            Q_EMIT stateChanged();
        }
    }
    if (data.contains(QLatin1String("permission_preset"))) {
        const QString preset = data.value(QLatin1String("permission_preset")).toString();
        if (preset != _permissionPreset) {
            _permissionPreset = preset;
            Q_EMIT permissionPresetChanged();
        }
    }
    if (data.contains(QLatin1String("permissions"))) {
        // Unlike properties, permissions get new objects each time; the previous ones are
        // destroyed here, so earlier pointers must be fetched again after the signal.
        _permissions = objectsFromJson<Permission>(data.value(QLatin1String("permissions")).toArray());
        Q_EMIT permissionsChanged();
    }
    if (data.contains(QLatin1String("properties"))) {
        // A property that is still declared keeps its object, so an editor bound to it (and the
        // text typed into it) survives the server's answer to another edit.
        auto fresh = objectsFromJson<Property>(data.value(QLatin1String("properties")).toArray());
        std::vector<std::unique_ptr<Property>> merged;
        merged.reserve(fresh.size());
        for (auto &property : fresh) {
            // Entries already moved to the merged list are null, hence the check. If the server
            // names a class twice, the first entry takes the old object and the second gets a new
            // one.
            const auto existing = std::find_if(_properties.begin(), _properties.end(), [&](const auto &old) {
                return old && old->className() == property->className();
            });
            if (existing != _properties.end()) {
                (*existing)->updateFrom(*property);
                merged.push_back(std::move(*existing));
            } else {
                merged.push_back(std::move(property));
            }
        }
        // The order is now the server's, and properties it no longer declares are destroyed.
        _properties = std::move(merged);
        Q_EMIT propertiesChanged();
    }
    if (data.contains(QLatin1String("recipients"))) {
        const QJsonArray array = data.value(QLatin1String("recipients")).toArray();
        std::vector<std::unique_ptr<Recipient>> merged;
        merged.reserve(array.size());
        for (const QJsonValue &element : array) {
            if (!element.isObject())
                continue;
            const QJsonObject object = element.toObject();
            const QString className = jsonString(object, "class");
            const QString value = jsonString(object, "value");
            const QString instance = jsonString(object, "instance");
            // The same scheme as for properties, keyed by class, value and instance. A recipient
            // whose instance differs is therefore a new object and inherits no secret or
            // permissions from the old one.
            const auto existing = std::find_if(_recipients.begin(), _recipients.end(), [&](const auto &old) {
                return old && old->matches(className, value, instance);
            });
            if (existing != _recipients.end()) {
                (*existing)->updateFromJson(object);
                merged.push_back(std::move(*existing));
            } else {
                merged.push_back(Recipient::fromJson(object));
            }
        }
        _recipients = std::move(merged);
        Q_EMIT recipientsChanged();
    }
}

// Compares only the end of a namespaced class name. The escaped backslash is a single character
// and makes the last segment match as a whole, so "A\MyViewSharePermissionPreset" gets no label.
// Unrecognized presets give an empty string.
QString Share::permissionPresetLabel() const
{
    if (_permissionPreset.endsWith(QLatin1String("\\ViewSharePermissionPreset")))
        return tr("View only");
    if (_permissionPreset.endsWith(QLatin1String("\\EditSharePermissionPreset")))
        return tr("Can edit");
    return {};
}

QList<Permission *> Share::permissions() const
{
    return plainPointers(_permissions);
}

QList<Property *> Share::properties() const
{
    return plainPointers(_properties);
}

QList<Recipient *> Share::recipients() const
{
    return plainPointers(_recipients);
}

bool Share::publicLink() const
{
    return std::any_of(_recipients.begin(), _recipients.end(), [](const auto &recipient) {
        return recipient->className() == QLatin1String(tokenRecipientClass);
    });
}

// The first token recipient decides, even if its URL is empty; later ones are not tried.
QString Share::publicLinkUrl() const
{
    for (const auto &recipient : _recipients) {
        if (recipient->className() == QLatin1String(tokenRecipientClass))
            return recipient->secretUrl();
    }
    return {};
}

// Returns a borrowed pointer, or null when the class is not declared. It stays valid across
// updates as long as the server keeps declaring that property.
Property *Share::property(const QString &className) const
{
    for (const auto &property : _properties) {
        if (property->className() == className)
            return property.get();
    }
    return nullptr;
}

} // namespace HKV::Gui::Sharing
