/*
 * Answers questions about what a server offers by looking them up in the nested map of its
 * capabilities. Nearly every getter walks to its block with mapAt() on each call and converts the
 * value there, so a missing block turns into false, 0 or an empty value unless the getter chooses
 * another default. Version checks go through versionAtLeast(), and a few environment variables can
 * override the server. Direct editors are the exception: they are not read from the map but added
 * later, and are then searched by MIME type.
 */
#include "capabilities.h"

#include "checksums.h"

#include "configfile.h"

#include <QVersionNumber>

#include <algorithm>
#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcServerCapabilities, "brackwind.sync.server.capabilities", QtInfoMsg)

namespace {

// Follows the keys downwards, one map per step. A missing key or a value that is not a map gives
// an empty map, and looking further in that is harmless, so callers need no checks. For {"files",
// "chunked_upload"} on a server without "files", both steps yield empty maps. The result cannot
// tell a missing block from an empty one; getters that care use contains().
QVariantMap mapAt(const QVariantMap &map, std::initializer_list<const char *> path)
{
    QVariantMap current = map;
    for (const char *key : path) {
        current = current.value(QLatin1String(key)).toMap();
    }
    return current;
}

// Versions are compared by their numeric segments, so "10" is later than "9" and "1"
// equals "1.0". Text that is not a dotted number is no version at all.
std::optional<QVersionNumber> parseVersion(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype suffix = 0;
    const auto version = QVersionNumber::fromString(trimmed, &suffix);
    // fromString() stops at the first character that does not fit and reports its position. For
    // "1.0-beta" that is 3 while the text has 8 characters, so it is refused; "1.0" ends at 3 of 3
    // and passes. Empty text gives a null version.
    if (version.isNull() || suffix != trimmed.size()) {
        return std::nullopt;
    }
    return version;
}

// Takes the raw variant, so a number in the server's answer works as well as text. A missing value
// becomes empty text, and true becomes "true"; neither is a version, so the answer is no.
bool versionAtLeast(const QVariant &value, const QVersionNumber &minimum)
{
    const auto version = parseVersion(value.toString());
    // Normalising removes trailing zeros. Without it, QVersionNumber would sort 1 before 1.0, and
    // a server that reports "1" would fail a minimum of 1.0.
    return version && version->normalized() >= minimum.normalized();
}

const QVersionNumber oneZero(1, 0);

// A "0" or "1" in the variable forces the answer; anything else leaves it to the server.
std::optional<bool> forcedByEnvironment(const char *name)
{
    // An unset variable reads as an empty array and so falls through to the server's answer, as
    // does text such as "true".
    const QByteArray value = qgetenv(name);
    if (value == "0") {
        return false;
    }
    if (value == "1") {
        return true;
    }
    return std::nullopt;
}

} // namespace

DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{ }

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    // Compares the exact type name. Aliases and parent types do not count here, unlike in
    // fileActionsByMimeType().
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

// Keeps the map as it was received; it is interpreted only when a getter runs. The list of direct
// editors starts empty, so a new object has to be given its editors again.
Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{ }

// Silence from the server counts as enabled, so only an explicit false value turns sharing off.
bool Capabilities::shareAPI() const
{
    const auto sharing = mapAt(_capabilities, {"files_sharing"});
    return sharing.contains(QStringLiteral("api_enabled")) ? sharing.value(QStringLiteral("api_enabled")).toBool()
                                                           : true;
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return mapAt(_capabilities, {"files_sharing", "sharebymail", "password"})
            .value(QStringLiteral("enforced"))
            .toBool();
}

bool Capabilities::sharePublicLink() const
{
    const auto sharing = mapAt(_capabilities, {"files_sharing"});
    // Without a "public" block links are taken as allowed. Once the block is there, its "enabled"
    // must be true and the share API must be on as well; a block lacking "enabled" means no.
    if (!sharing.contains(QStringLiteral("public"))) {
        return true;
    }
    return shareAPI() && sharing.value(QStringLiteral("public")).toMap().value(QStringLiteral("enabled")).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "password"})
            .value(QStringLiteral("askForOptionalPassword"))
            .toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "password"}).value(QStringLiteral("enforced")).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date"}).value(QStringLiteral("enforced")).toBool();
}

// 0 when the server names no number of days. Whether a date is compulsory is a separate value, so
// read this together with sharePublicLinkEnforceExpireDate().
int Capabilities::sharePublicLinkExpireDateDays() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date"}).value(QStringLiteral("days")).toInt();
}

// The limits for internal and remote shares also sit below "public", next to the one for links,
// and differ only in the name of the block.
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date_internal"})
            .value(QStringLiteral("enforced"))
            .toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date_internal"})
            .value(QStringLiteral("days"))
            .toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date_remote"})
            .value(QStringLiteral("enforced"))
            .toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return mapAt(_capabilities, {"files_sharing", "public", "expire_date_remote"})
            .value(QStringLiteral("days"))
            .toInt();
}

bool Capabilities::shareResharing() const
{
    return mapAt(_capabilities, {"files_sharing"}).value(QStringLiteral("resharing")).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    return mapAt(_capabilities, {"files_sharing"}).value(QStringLiteral("default_permissions")).toInt();
}

// The presence of the key is enough; its content is not looked at.
bool Capabilities::unifiedSharingAvailable() const
{
    return _capabilities.contains(QStringLiteral("sharing"));
}

// Needs the block, its "enabled" flag and a readable version with a major number of at least 1. A
// block without "api-version" is treated as "1.0". With "2.1" the parts are 2 and 1, so the answer
// is yes; "0.9" is readable but too old, and "x.1" fails on the major part.
bool Capabilities::clientSideEncryptionAvailable() const
{
    const QString e2eKey = QStringLiteral("end-to-end-encryption");
    if (!_capabilities.contains(e2eKey)) {
        return false;
    }
    const auto e2e = _capabilities.value(e2eKey).toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return false;
    }
    const QByteArray version = e2e.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const auto parts = version.split('.');
    bool ok = false;
    const int major = parts.isEmpty() ? 0 : parts.at(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    ok = false;
    const int minor = parts.size() < 2 ? 0 : parts.at(1).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    if (major >= 1 && minor >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
    return false;
}

// Gives 1.0 when the server does not mention encryption and 0.0 when it is switched off, so the
// number alone does not show that encryption can be used; ask clientSideEncryptionAvailable() for
// that. Text that is no plain decimal number also ends up as 0.0.
double Capabilities::clientSideEncryptionVersion() const
{
    const QString e2eKey = QStringLiteral("end-to-end-encryption");
    if (!_capabilities.contains(e2eKey)) {
        return 1.0;
    }
    const auto e2e = _capabilities.value(e2eKey).toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return 0.0;
    }
    return e2e.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toString().toDouble();
}

bool Capabilities::notificationsAvailable() const
{
    return _capabilities.contains(QStringLiteral("notifications"))
            && mapAt(_capabilities, {"notifications"}).contains(QStringLiteral("ocs-endpoints"));
}

// False for the empty map an account starts with, so it tells whether there is any server answer
// to work from.
bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    const auto guard = mapAt(_capabilities, {"security_guard"});
    return guard.contains(QStringLiteral("diagnostics")) && guard.value(QStringLiteral("diagnostics")).toBool();
}

// Returns the names in the server's own spelling and order. Pass them through
// canonicalChecksumType() before comparing, as uploadChecksumType() does.
QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const auto types = mapAt(_capabilities, {"checksums"}).value(QStringLiteral("supportedTypes")).toList();
    for (const auto &type : types) {
        list.append(type.toByteArray());
    }
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // A set variable wins even when it is empty, and its text is returned without canonical
    // spelling. It is read on each call, unlike the switches for chunking and bulk upload.
    if (qEnvironmentVariableIsSet("QUENMARK_CONTENT_CHECKSUM_TYPE")) {
        return qgetenv("QUENMARK_CONTENT_CHECKSUM_TYPE");
    }
    // Servers write type names in any letter case; the checksum code knows one name each.
    return canonicalChecksumType(mapAt(_capabilities, {"checksums"})
                                         .value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1"))
                                         .toString()
                                         .toUtf8());
}

QByteArray Capabilities::uploadChecksumType() const
{
    // The preferred type falls back to SHA1 when the server names none, so the list of supported
    // types matters only if the preferred name comes out empty, for example through an empty
    // environment variable. An empty result means there is no type to use.
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const auto supported = supportedChecksumTypes();
    return supported.isEmpty() ? QByteArray() : canonicalChecksumType(supported.first());
}

bool Capabilities::chunkingNg() const
{
    // Static, so the variable is read at the first call and then holds for every account until the
    // program ends.
    static const std::optional<bool> forced = forcedByEnvironment("QUENMARK_CHUNKING_NG");
    if (forced) {
        return *forced;
    }
    return versionAtLeast(mapAt(_capabilities, {"dav"}).value(QStringLiteral("chunking")), oneZero);
}

// In bytes only as far as the server says so: the value is passed on unchanged, and 0 means it
// named no limit. 64 bits leave room for sizes beyond 2 GiB.
qint64 Capabilities::maxChunkSize() const
{
    return mapAt(_capabilities, {"files", "chunked_upload"}).value(QStringLiteral("max_size")).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return mapAt(_capabilities, {"files", "chunked_upload"}).value(QStringLiteral("max_parallel_count")).toInt();
}

bool Capabilities::bulkUpload() const
{
    static const std::optional<bool> forced = forcedByEnvironment("BRACKWIND_BULK_UPLOAD");
    if (forced) {
        return *forced;
    }
    return versionAtLeast(mapAt(_capabilities, {"dav"}).value(QStringLiteral("bulkupload")), oneZero);
}

bool Capabilities::filesLockAvailable() const
{
    return versionAtLeast(mapAt(_capabilities, {"files"}).value(QStringLiteral("locking")), oneZero);
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionAtLeast(mapAt(_capabilities, {"files"}).value(QStringLiteral("api-feature-lock-type")), oneZero);
}

bool Capabilities::userStatus() const
{
    return mapAt(_capabilities, {"user_status"}).value(QStringLiteral("enabled"), false).toBool();
}

// Details of the user status count only while the status itself is enabled, so a leftover flag in
// a disabled block is ignored.
bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && mapAt(_capabilities, {"user_status"}).value(QStringLiteral("supports_emoji")).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && mapAt(_capabilities, {"user_status"}).value(QStringLiteral("supports_busy")).toBool();
}

bool Capabilities::bwAssistantEnabled() const
{
    const auto assistant = mapAt(_capabilities, {"assistant"});
    if (!_capabilities.contains(QStringLiteral("assistant")) || !assistant.value(QStringLiteral("enabled")).toBool()) {
        return false;
    }
    // Compared by segments, so "1.0.10" and "1.1" pass while "1.0.8" does not. As text, "1.0.10"
    // would sort before "1.0.9".
    static const QVersionNumber minimum(1, 0, 9);
    if (versionAtLeast(assistant.value(QStringLiteral("version")), minimum)) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The BW Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

// An invalid QColor stands for no colour, both when the key is missing and when its text cannot be
// read as one. Test isValid() before painting with it.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    return theming.contains(QStringLiteral("color")) ? QColor(theming.value(QStringLiteral("color")).toString())
                                                     : QColor();
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    return theming.contains(QStringLiteral("color-text"))
            ? QColor(theming.value(QStringLiteral("color-text")).toString())
            : QColor();
}

QVariantMap Capabilities::serverThemingMap() const
{
    return mapAt(_capabilities, {"theming"});
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    PushNotificationTypes types;
    if (!_capabilities.contains(QStringLiteral("notify_push"))) {
        return types;
    }
    const auto words = mapAt(_capabilities, {"notify_push"}).value(QStringLiteral("type")).toStringList();
    // Collects the known words as flags; ["files", "activities"] gives both bits. Words unknown to
    // this client are skipped, so a newer server can list more types without harm.
    for (const auto &word : words) {
        if (word == QLatin1String("files")) {
            types |= PushNotificationType::Files;
        } else if (word == QLatin1String("activities")) {
            types |= PushNotificationType::Activities;
        } else if (word == QLatin1String("notifications")) {
            types |= PushNotificationType::Notifications;
        }
    }
    return types;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(mapAt(_capabilities, {"notify_push", "endpoints"}).value(QStringLiteral("websocket")).toString());
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return mapAt(_capabilities, {"dav"}).value(QStringLiteral("chunkingParallelUploadDisabled")).toBool();
}

QString Capabilities::globalScaleToken() const
{
    const QVariant token = mapAt(_capabilities, {"globalscale"}).value(QStringLiteral("token"));
    // Checks the type first because toString() would also turn a number or a boolean into text,
    // and that would then pass for a token.
    return token.typeId() == QMetaType::QString ? token.toString() : QString();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto codes = mapAt(_capabilities, {"dav"})
                               .value(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"))
                               .toList();
    for (const auto &code : codes) {
        // An entry that is not a number becomes 0, which matches no HTTP status.
        list.append(code.toInt());
    }
    return list;
}

QString Capabilities::invalidFilenameRegex() const
{
    return mapAt(_capabilities, {"dav"}).value(QStringLiteral("invalidFilenameRegex")).toString();
}

bool Capabilities::uploadConflictFiles() const
{
    // All three are fixed at the first call. An empty variable counts as unset here. Otherwise its
    // number decides: "1" and "2" give true, "0" gives false, and so does a word like "yes", since
    // it converts to 0.
    static const QByteArray envValue = qgetenv("QUENMARK_UPLOAD_CONFLICT_FILES");
    static const bool envIsSet = !envValue.isEmpty();
    static const int envNumber = envValue.toInt();
    if (envIsSet) {
        return envNumber != 0;
    }
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

bool Capabilities::groupFoldersAvailable() const
{
    return mapAt(_capabilities, {"groupfolders"}).value(QStringLiteral("hasGroupFolders")).toBool();
}

// Falls back to the configured default channel only when the key is missing. A key with empty text
// is returned as it stands.
QString Capabilities::desktopEnterpriseChannel() const
{
    const auto support = mapAt(_capabilities, {"support"});
    const QString key = QStringLiteral("desktopEnterpriseChannel");
    return support.contains(key) ? support.value(key).toString() : ConfigFile().defaultUpdateChannel();
}

ServerManagedSettings Capabilities::desktopClientManagedSettings() const
{
    return parseServerManagedSettings(mapAt(_capabilities, {"support", "desktopClient"}));
}

// This list and the forbidden names below are empty when the server sends none, which a caller
// reads as no restriction from that list.
QStringList Capabilities::blacklistedFiles() const
{
    return mapAt(_capabilities, {"files"}).value(QStringLiteral("blacklisted_files")).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return mapAt(_capabilities, {"files"}).value(QStringLiteral("forbidden_filenames")).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return mapAt(_capabilities, {"files"}).value(QStringLiteral("forbidden_filename_characters")).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return mapAt(_capabilities, {"files"}).value(QStringLiteral("forbidden_filename_basenames")).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return mapAt(_capabilities, {"files"}).value(QStringLiteral("forbidden_filename_extensions")).toStringList();
}

bool Capabilities::serverHasClientIntegration() const
{
    return !mapAt(_capabilities, {"client_integration"}).isEmpty();
}

// Gathers the context menu entries of all apps first and filters them afterwards. QMap iterates in
// key order, so the result is sorted by app name, and within an app it keeps the server's order.
QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &mimeType) const
{
    QVariantList actions;
    const auto apps = mapAt(_capabilities, {"client_integration"});
    for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
        const auto app = it.value().toMap();
        if (app.contains(QStringLiteral("context-menu"))) {
            actions += app.value(QStringLiteral("context-menu")).toList();
        }
    }
    if (actions.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    const QString name = mimeType.name();
    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << name;
    // A filter names a whole type (which also covers its aliases and the types inheriting from
    // it) or all types of one kind as "kind/*"; a part of a name matches nothing.
    const auto matches = [&](const QString &filter) {
        if (filter.endsWith(QLatin1String("/*"))) {
            return filter.size() > 2 && name.startsWith(filter.chopped(1));
        }
        return mimeType.inherits(filter);
    };

    QList<QVariantMap> result;
    for (const auto &actionValue : std::as_const(actions)) {
        const auto action = actionValue.toMap();
        QStringList filters;
        // Filters arrive as one comma-separated string. Splitting empty text yields one empty
        // part, and blanks are dropped below, so "image/png, ,text/plain" leaves two filters and a
        // missing entry leaves none.
        const auto parts = action.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','));
        for (const auto &part : parts) {
            if (const QString filter = part.trimmed(); !filter.isEmpty()) {
                filters.append(filter);
            }
        }
        // No filter means the action suits every type. Otherwise one matching filter is enough,
        // and the action is added once however many of them match.
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << action;
            result.append(action);
        } else if (std::any_of(filters.cbegin(), filters.cend(), matches)) {
            qCDebug(lcServerCapabilities) << "Found file action:" << action;
            result.append(action);
        }
    }
    return result;
}

bool Capabilities::governanceAvailable() const
{
    return _capabilities.contains(QStringLiteral("governance"));
}

void Capabilities::addDirectEditor(const DirectEditorPtr &directEditor)
{
    // Null pointers are dropped here, so the lookups below can use each editor without a check.
    // Add editors through this method to keep that rule.
    if (directEditor) {
        _directEditors.append(directEditor);
    }
}

// Replaces the old list. Going through addDirectEditor() applies its null check to every entry.
void Capabilities::setDirectEditors(const QList<DirectEditorPtr> &directEditors)
{
    _directEditors.clear();
    for (const auto &editor : directEditors) {
        addDirectEditor(editor);
    }
}

// The first editor in the order of adding wins when several handle the type. The result is null
// when none does, so callers must test it.
DirectEditorPtr Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasMimetype(mimeType)) {
            return editor;
        }
    }
    return {};
}

// Same search over the optional types. The two lists are separate, so a null result from one
// lookup says nothing about the other.
DirectEditorPtr Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType)) {
            return editor;
        }
    }
    return {};
}

} // namespace HKV
