// The server's capabilities document, as the OCS reply or its "capabilities" object alone.
// Every reading of it, and the server-managed settings it carries, must cope with any shape of
// JSON; sanitising those settings twice changes nothing.

#include "capabilities.h"
#include "fuzzsupport.h"
#include "managedsettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

using namespace HKV;

// Parses the input into a JSON object, unwraps the OCS envelope when there is one, and builds a
// single Capabilities from the result. The getters then run on it one after another with their
// results dropped, so this part only shows that reading copes with the input. The managed settings
// come last and are the one result compared: they go through the sanitiser twice and both outcomes
// must agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying it, which is enough because parsing
    // ends before this call returns.
    const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    // A failed parse or a top-level array such as [1] gives an empty object, so the getters still
    // run, on empty capabilities.
    QJsonObject object = document.object();
    // A missing or wrongly typed step turns into an empty object instead of failing. {"ocs":5}
    // ends as an empty map, while {"ocs":{"data":{"capabilities":{"a":1}}}} ends as {"a":1}.
    // Without an "ocs" key the whole object counts as the capabilities, so inputs can stay short.
    if (object.contains(QLatin1String("ocs")))
        object = object.value(QLatin1String("ocs"))
                         .toObject()
                         .value(QLatin1String("data"))
                         .toObject()
                         .value(QLatin1String("capabilities"))
                         .toObject();
    const Capabilities caps(object.toVariantMap());

    // No value is checked, since differing input may rightly give differing answers. A getter is
    // exercised here only if it is called by name, so a new one needs its own line.
    caps.shareAPI();
    caps.shareEmailPasswordEnforced();
    caps.sharePublicLink();
    caps.sharePublicLinkAskOptionalPassword();
    caps.sharePublicLinkEnforcePassword();
    caps.sharePublicLinkEnforceExpireDate();
    caps.sharePublicLinkExpireDateDays();
    caps.shareInternalEnforceExpireDate();
    caps.shareInternalExpireDateDays();
    caps.shareRemoteEnforceExpireDate();
    caps.shareRemoteExpireDateDays();
    caps.shareResharing();
    caps.shareDefaultPermissions();
    caps.unifiedSharingAvailable();
    caps.clientSideEncryptionAvailable();
    caps.clientSideEncryptionVersion();
    caps.notificationsAvailable();
    caps.isValid();
    caps.hasActivities();
    caps.isClientStatusReportingEnabled();
    caps.supportedChecksumTypes();
    caps.preferredUploadChecksumType();
    caps.uploadChecksumType();
    caps.chunkingNg();
    caps.maxChunkSize();
    caps.maxConcurrentChunkUploads();
    caps.bulkUpload();
    caps.filesLockAvailable();
    caps.filesLockTypeAvailable();
    caps.userStatus();
    caps.userStatusSupportsEmoji();
    caps.userStatusSupportsBusy();
    caps.bwAssistantEnabled();
    caps.serverColor();
    caps.serverTextColor();
    caps.serverThemingMap();
    caps.availablePushNotifications();
    caps.pushNotificationsWebSocketUrl();
    caps.chunkingParallelUploadDisabled();
    caps.globalScaleToken();
    caps.httpErrorCodesThatResetFailingChunkedUploads();
    caps.invalidFilenameRegex();
    caps.uploadConflictFiles();
    caps.groupFoldersAvailable();
    caps.desktopEnterpriseChannel();
    caps.blacklistedFiles();
    caps.forbiddenFilenames();
    caps.forbiddenFilenameCharacters();
    caps.forbiddenFilenameBasenames();
    caps.forbiddenFilenameExtensions();
    caps.serverHasClientIntegration();
    caps.governanceAvailable();

    // Static, so that the MIME database is set up once and not for each input.
    static const QMimeDatabase mimeDatabase;
    for (const char *name : {"text/plain", "image/png", "application/octet-stream", "inode/directory"}) {
        const QMimeType mimeType = mimeDatabase.mimeTypeForName(QLatin1String(name));
        caps.fileActionsByMimeType(mimeType);
        caps.getDirectEditorForMimetype(mimeType);
        caps.getDirectEditorForOptionalMimetype(mimeType);
    }

    // The second pass is fed the first one's output, so a value the sanitiser rewrites must
    // already be in its final form after one pass.
    const ServerManagedSettings settings = sanitizeServerManagedSettings(caps.desktopClientManagedSettings());
    const ServerManagedSettings again = sanitizeServerManagedSettings(settings);
    FUZZ_CHECK(again.schemaVersion == settings.schemaVersion);
    FUZZ_CHECK(again.defaults == settings.defaults && again.enforced == settings.enforced);
    return 0;
}
