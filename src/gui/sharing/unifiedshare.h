/*
 * Holds the client's picture of a share as a tree of QObjects that QML can bind to: a Share owns
 * permissions, properties and recipients, and a Recipient owns permissions of its own. The request
 * jobs deliver JSON, fromJson() builds an object from it, and updateFromJson() or updateFrom()
 * carries a later reply into an object that already exists. Ownership lies in vectors of
 * unique_ptr, while the list getters hand out raw pointers. The request jobs take plain ids and
 * values, not these objects.
 */
#pragma once

#include "syncfwd.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace HKV::Gui::Sharing {

// Server class names the client relies on.
inline constexpr auto tokenRecipientClass = "QM\\Core\\Sharing\\Recipient\\TokenShareRecipientType";
// The doubled backslashes are escapes, so the text sent has single ones:
// KQA\Files\Sharing\Source\NodeShareSourceType. AddSourceJob sends this class with each source.
inline constexpr auto nodeSourceClass = "KQA\\Files\\Sharing\\Source\\NodeShareSourceType";
inline constexpr auto viewPermissionPreset = "QM\\Core\\Sharing\\Permission\\ViewSharePermissionPreset";
inline constexpr auto editPermissionPreset = "QM\\Core\\Sharing\\Permission\\EditSharePermissionPreset";

// The icon of a recipient as a data URL for an image source; empty for no icon.
QString svgDataUrl(const QString &svg);
// A text member of the interface's JSON; empty when missing or not a string.
QString jsonString(const QJsonObject &json, const char *key);

// A named switch that belongs to a share or to one recipient. Class, display name and hint are
// CONSTANT, so QML bindings do not listen for changes in them and new texts need a new object;
// enabled is the one property with a notify signal.
class Permission : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString className READ className CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)
public:
    Permission(const QString &className, const QString &displayName, bool enabled, const QString &hint,
               QObject *parent = nullptr);

    // The caller owns the result until it is moved into a vector such as _permissions of Share or
    // Recipient.
    static std::unique_ptr<Permission> fromJson(const QJsonObject &json);

    QString className() const { return _className; }
    QString displayName() const { return _displayName; }
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    QString hint() const { return _hint; }

Q_SIGNALS:
    // Bindings on enabled are evaluated again on this signal, so code that alters _enabled has to
    // emit it.
    void enabledChanged();

private:
    QString _className;
    QString _displayName;
    bool _enabled = false;
    QString _hint;
};

// A setting the server declares for a share (a date, a password, a note...), typed by its
// "type" text.
class Property : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString className READ className CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(int priority READ priority CONSTANT)
    Q_PROPERTY(bool required READ required CONSTANT)
    Q_PROPERTY(bool advanced READ advanced CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString type READ type CONSTANT)
    Q_PROPERTY(QStringList validValues READ validValues CONSTANT)
    Q_PROPERTY(QVariant minDate READ minDate CONSTANT)
    Q_PROPERTY(QVariant maxDate READ maxDate CONSTANT)
    Q_PROPERTY(QVariant minLength READ minLength CONSTANT)
    Q_PROPERTY(QVariant maxLength READ maxLength CONSTANT)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
public:
    // The member initialisers start a property at priority 0, neither required nor advanced, with
    // invalid variants for the limits and the value.
    explicit Property(QObject *parent = nullptr);

    static std::unique_ptr<Property> fromJson(const QJsonObject &json);
    // Takes the declaration and value of a later reply about the same property (same class), so
    // the object, and the editor bound to it, survive a refresh. Returns whether the declaration
    // (everything but the value) changed.
    bool updateFrom(const Property &other);

    // The getters from here to maxLength() are CONSTANT for QML although updateFrom() can replace
    // what they return, and no signal tells of that. The result of updateFrom() is the caller's
    // cue that bindings on them need renewing.
    QString className() const { return _className; }
    QString displayName() const { return _displayName; }
    int priority() const { return _priority; }
    bool required() const { return _required; }
    bool advanced() const { return _advanced; }
    QString hint() const { return _hint; }
    QString type() const { return _type; }
    QStringList validValues() const { return _validValues; }
    // The limits are variants so that a missing one can stay invalid, which QML sees as undefined;
    // a length limit of 0 remains distinct from no limit.
    QVariant minDate() const { return _minDate; }
    QVariant maxDate() const { return _maxDate; }
    QVariant minLength() const { return _minLength; }
    QVariant maxLength() const { return _maxLength; }
    QVariant value() const { return _value; }
    // SetPropertyJob takes optional text or a QJsonValue, so a variant has to be converted before
    // it can be sent.
    void setValue(const QVariant &value);

Q_SIGNALS:
    void valueChanged();

private:
    QString _className;
    QString _displayName;
    int _priority = 0;
    bool _required = false;
    bool _advanced = false;
    QString _hint;
    QString _type;
    QStringList _validValues;
    QVariant _minDate;
    QVariant _maxDate;
    QVariant _minLength;
    QVariant _maxLength;
    QVariant _value;
};

// One party a share is given to, told apart by class, value and instance. Only the permission side
// has a notify signal; the other QML properties are CONSTANT, so bindings on them do not follow
// updateFromJson(). Permissions come in two layers: the objects in _permissions and the local
// overrides kept by class name.
class Recipient : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by SharingController")
    Q_PROPERTY(QString className READ className CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString value READ value CONSTANT)
    Q_PROPERTY(QString instance READ instanceString CONSTANT)
    Q_PROPERTY(bool secretUpdatable READ secretUpdatable CONSTANT)
    Q_PROPERTY(QString secretUrl READ secretUrl CONSTANT)
    Q_PROPERTY(bool hasPermissionData READ hasPermissionData NOTIFY permissionsChanged)
    Q_PROPERTY(QList<HKV::Gui::Sharing::Permission *> permissions READ permissions NOTIFY permissionsChanged)
public:
    explicit Recipient(QObject *parent = nullptr);
    ~Recipient() override;

    static std::unique_ptr<Recipient> fromJson(const QJsonObject &json);
    // Works on the existing object, so pointers to the recipient stay valid. Pointers taken
    // earlier from permissions() last only as long as _permissions keeps those objects.
    void updateFromJson(const QJsonObject &json);

    QString className() const { return _className; }
    QString displayName() const { return _displayName; }
    QString value() const { return _value; }
    // Requests need this form: the jobs leave the instance out when the optional is empty, but
    // send an empty text when it holds one. instanceString() gives an empty string for both.
    std::optional<QString> instance() const { return _instance; }
    QString instanceString() const { return _instance.value_or(QString()); }
    QString svgIcon() const { return _svgIcon; }
    QString lightIcon() const { return _lightIcon; }
    QString darkIcon() const { return _darkIcon; }
    bool secretUpdatable() const { return _secretUpdatable; }
    // Unlike secretUrl(), this has no Q_PROPERTY, so QML bindings cannot read it. An absent secret
    // and an empty one look the same here.
    QString secretValue() const { return _secretValue.value_or(QString()); }
    QString secretUrl() const { return _secretUrl.value_or(QString()); }
    QString initiatorDisplayName() const { return _initiatorDisplayName; }
    bool hasPermissionData() const { return _hasPermissionData; }
    // The list borrows its pointers from _permissions, which owns the objects; callers must not
    // delete them.
    QList<Permission *> permissions() const;

    // The local override of a permission class, else the recipient permission of that class.
    std::optional<bool> permissionEnabled(const QString &permissionClass) const;
    void setPermissionEnabled(const QString &permissionClass, bool enabled);

    // Identity within a share: class, value and instance (absent equals empty).
    bool matches(const QString &className, const QString &value, const QString &instance) const;

Q_SIGNALS:
    void permissionsChanged();

private:
    QString _className;
    QString _displayName;
    QString _value;
    std::optional<QString> _instance;
    QString _svgIcon;
    QString _lightIcon;
    QString _darkIcon;
    bool _secretUpdatable = false;
    std::optional<QString> _secretValue;
    std::optional<QString> _secretUrl;
    QString _initiatorDisplayName;
    std::vector<std::unique_ptr<Permission>> _permissions;
    // Kept apart from the list because an empty permissions() cannot tell "no permissions" from
    // "no data about them".
    bool _hasPermissionData = false;
    // Keyed by permission class and consulted before _permissions: if class P is disabled there
    // but held as true here, permissionEnabled(P) gives true.
    QHash<QString, bool> _permissionOverrides;
};

// One share of an account. Its QML properties all have notify signals, so one object can follow a
// share from draft to deletion. Some signals serve several properties: permissionPresetChanged
// also covers the label, and recipientsChanged covers publicLink and publicLinkUrl.
// UnifiedShareListModel relies on the latter to learn that a public link came or went.
class Share : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created via SharingController")
    Q_PROPERTY(QString id READ id NOTIFY idChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString permissionPreset READ permissionPreset NOTIFY permissionPresetChanged)
    Q_PROPERTY(QString permissionPresetLabel READ permissionPresetLabel NOTIFY permissionPresetChanged)
    Q_PROPERTY(QList<HKV::Gui::Sharing::Permission *> permissions READ permissions NOTIFY permissionsChanged)
    Q_PROPERTY(QList<HKV::Gui::Sharing::Property *> properties READ properties NOTIFY propertiesChanged)
    Q_PROPERTY(QList<HKV::Gui::Sharing::Recipient *> recipients READ recipients NOTIFY recipientsChanged)
    Q_PROPERTY(bool publicLink READ publicLink NOTIFY recipientsChanged)
    Q_PROPERTY(QString publicLinkUrl READ publicLinkUrl NOTIFY recipientsChanged)
public:
    // Unknown is the state before any reply is read. UnifiedShareListModel lists neither Unknown
    // nor Deleted shares, and stateName() has no text for Unknown.
    enum State { Unknown = 0, Draft = 1, Active = 2, Deleted = 3 };
    Q_ENUM(State)

    explicit Share(AccountPtr account);
    ~Share() override;

    // Takes a whole document, the type that shareCreated, shareJsonFetched and shareUpdated carry.
    // The caller owns the new Share.
    static std::unique_ptr<Share> fromJson(const QJsonDocument &json, AccountPtr account);
    void updateFromJson(const QJsonDocument &json);

    AccountPtr account() const { return _account; }
    QString id() const { return _id; }
    State state() const { return _state; }
    QString permissionPreset() const { return _permissionPreset; }
    QString permissionPresetLabel() const;
    QList<Permission *> permissions() const;
    QList<Property *> properties() const;
    QList<Recipient *> recipients() const;
    bool publicLink() const;
    QString publicLinkUrl() const;

    // The property of that class, or null.
    Property *property(const QString &className) const;

Q_SIGNALS:
    void idChanged();
    void stateChanged();
    void permissionPresetChanged();
    void permissionsChanged();
    void propertiesChanged();
    void recipientsChanged();

private:
    // Given at construction, with no setter or signal, whereas the id can change and announces it.
    AccountPtr _account;
    QString _id;
    State _state = Unknown;
    QString _permissionPreset;
    std::vector<std::unique_ptr<Permission>> _permissions;
    std::vector<std::unique_ptr<Property>> _properties;
    std::vector<std::unique_ptr<Recipient>> _recipients;
};

// The share JSON with what grants access (secrets, link URLs, recipient values, property values)
// replaced, for log lines.
QJsonDocument redactedShareJson(const QJsonDocument &json);

} // namespace HKV::Gui::Sharing
