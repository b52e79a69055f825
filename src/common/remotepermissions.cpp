/*
 * Turns permission letters from the server or the local database into a bit set and back. Both
 * readers go through fromArray, which looks letters up in one table whose index is the bit number;
 * toDbValue walks the same table the other way. The server path then corrects the set with the
 * share-attributes and is-mount-root properties, while fromDbValue applies no correction. An empty
 * text means a null set from the database but a known set without permissions from the server.
 */
#include "remotepermissions.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRemotePermissions, "brackwind.sync.remotepermissions", QtInfoMsg)

namespace HKV {

namespace {
// The letter at index n stands for bit n; the blank stands for the known-set bit.
constexpr char letters[] = " GWDNVCKRSMm";
// Leaves out the terminating NUL, so indexes run from 0 to 11 and a NUL in the input sets no bit.
constexpr qsizetype letterCount = sizeof(letters) - 1;

// The two overloads let the fromServer template read string maps and variant maps with the same
// code.
QString propertyText(const QString &value)
{
    return value;
}

QString propertyText(const QVariant &value)
{
    return value.toString();
}

// Whether the share attributes forbid downloading: the first permissions/download entry decides.
bool downloadForbidden(const QString &shareAttributes)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(shareAttributes.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError && !shareAttributes.isEmpty())
        qCDebug(lcRemotePermissions) << "share-attributes are no JSON:" << error.errorString();
    // Text that is no JSON, or JSON that is no array, gives an empty array here, so nothing is
    // forbidden.
    const QJsonArray attributes = document.array();
    for (const auto &entry : attributes) {
        const QJsonObject attribute = entry.toObject();
        if (attribute.value(QLatin1String("scope")).toString() != QLatin1String("permissions")
            || attribute.value(QLatin1String("key")).toString() != QLatin1String("download"))
            continue;
        const auto value = attribute.value(QLatin1String("value"));
        // An entry without a value does not forbid; false does, and so does the string "true",
        // because only the boolean true allows.
        return !value.isUndefined() && value != QJsonValue(true);
    }
    return false;
}
} // namespace

// Unknown letters are skipped and a repeated letter sets the same bit again. "GWD" gives 1 + 2 + 4
// + 8 = 15, where the 1 marks the set as known.
template<typename Char>
RemotePermissions RemotePermissions::fromArray(const Char *p, qsizetype size)
{
    RemotePermissions permissions;
    permissions._value = notNullMask;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = p[i];
        for (qsizetype bit = 0; bit < letterCount; ++bit) {
            if (letters[bit] == c) {
                permissions._value |= 1 << bit;
                break;
            }
        }
    }
    return permissions;
}

// One of these six bits is enough; read and reshare do not count, and a null set gives false.
bool RemotePermissions::hasPermissionsForReadWrite() const
{
    for (const auto p : {CanWrite, CanDelete, CanRename, CanMove, CanAddFile, CanAddSubDirectories}) {
        if (hasPermission(p))
            return true;
    }
    return false;
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(permissionsCount);
    for (int bit = 1; bit <= permissionsCount; ++bit) {
        if (_value & (1 << bit))
            result.append(letters[bit]);
    }
    // Without the blank, a known empty set would be stored as empty text and read back as null.
    if (result.isEmpty())
        result.append(' ');
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(QByteArrayView value)
{
    if (value.isEmpty())
        return {};
    return fromArray(value.constData(), value.size());
}

template<typename Properties>
RemotePermissions RemotePermissions::fromServer(const QString &value, MountedPermissionAlgorithm algorithm,
                                                const Properties &otherProperties)
{
    auto permissions = fromArray(reinterpret_cast<const char16_t *>(value.utf16()), value.size());

    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != otherProperties.cend() && downloadForbidden(propertyText(*shareAttributes)))
        permissions.unsetPermission(CanRead);

    // "GM" without is-mount-root changes from 1 + 2 + 1024 = 1027 to 1 + 2 + 2048 = 2051: the item
    // counts as inside a mount, not as its root.
    if (algorithm == MountedPermissionAlgorithm::UseMountRootProperty && permissions.hasPermission(IsMounted)) {
        const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
        if (mountRoot == otherProperties.cend() || propertyText(*mountRoot) == QLatin1String("false")) {
            permissions.unsetPermission(IsMounted);
            permissions.setPermission(IsMountedSub);
        }
    }
    return permissions;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
                                                      const QMap<QString, QString> &otherProperties)
{
    return fromServer(value, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
                                                      const QMap<QString, QVariant> &otherProperties)
{
    return fromServer(value, algorithm, otherProperties);
}

} // namespace HKV

QDebug operator<<(QDebug debug, HKV::RemotePermissions permissions)
{
    debug << permissions.toString();
    return debug;
}

#include "moc_remotepermissions.cpp"
