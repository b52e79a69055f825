/*
 * Checks what a Capabilities object answers for a given server document, mostly through tables
 * that pair a JSON document and an accessor name with the expected value. The map from accessors()
 * turns the name into a call and wraps the result in a QVariant, so one test body can serve
 * results of many types. Documents are short inline strings or one fixture file, and parse() turns
 * them into the QVariantMap that Capabilities is built from. Some answers also depend on
 * environment variables, so initTestCase() checks those before any row runs, and the override rows
 * run in a process of their own. File actions and direct editors take arguments, so they have
 * tests outside the map.
 */
#include "capabilities.h"
#include "configfile.h"
#include "envguard.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>

#include <functional>

using namespace HKV;

namespace {

using Accessor = std::function<QVariant(const Capabilities &)>;

// Looks up an accessor by the name used in the tables. Most keys equal the method they call, but
// some are shorter, such as "e2eAvailable" for clientSideEncryptionAvailable(). A new entry needs
// a row in both emptyAnswers and fullAnswers, because accessor_data() compares their sizes with
// this map.
const QMap<QString, Accessor> &accessors()
{
    // Built once, on the first call, and handed out by const reference after that. The lambdas
    // capture nothing, so sharing them between rows carries no state over.
    static const QMap<QString, Accessor> map = {
            {"shareAPI", [](const Capabilities &c) { return QVariant(c.shareAPI()); }},
            {"shareEmailPasswordEnforced",
             [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnforced()); }},
            {"sharePublicLink", [](const Capabilities &c) { return QVariant(c.sharePublicLink()); }},
            {"sharePublicLinkAskOptionalPassword",
             [](const Capabilities &c) { return QVariant(c.sharePublicLinkAskOptionalPassword()); }},
            {"sharePublicLinkEnforcePassword",
             [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforcePassword()); }},
            {"sharePublicLinkEnforceExpireDate",
             [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforceExpireDate()); }},
            {"sharePublicLinkExpireDateDays",
             [](const Capabilities &c) { return QVariant(c.sharePublicLinkExpireDateDays()); }},
            {"shareInternalEnforceExpireDate",
             [](const Capabilities &c) { return QVariant(c.shareInternalEnforceExpireDate()); }},
            {"shareInternalExpireDateDays",
             [](const Capabilities &c) { return QVariant(c.shareInternalExpireDateDays()); }},
            {"shareRemoteEnforceExpireDate",
             [](const Capabilities &c) { return QVariant(c.shareRemoteEnforceExpireDate()); }},
            {"shareRemoteExpireDateDays",
             [](const Capabilities &c) { return QVariant(c.shareRemoteExpireDateDays()); }},
            {"shareResharing", [](const Capabilities &c) { return QVariant(c.shareResharing()); }},
            {"shareDefaultPermissions", [](const Capabilities &c) { return QVariant(c.shareDefaultPermissions()); }},
            {"unifiedSharingAvailable", [](const Capabilities &c) { return QVariant(c.unifiedSharingAvailable()); }},
            {"e2eAvailable", [](const Capabilities &c) { return QVariant(c.clientSideEncryptionAvailable()); }},
            {"e2eVersion", [](const Capabilities &c) { return QVariant(c.clientSideEncryptionVersion()); }},
            {"notificationsAvailable", [](const Capabilities &c) { return QVariant(c.notificationsAvailable()); }},
            {"isValid", [](const Capabilities &c) { return QVariant(c.isValid()); }},
            {"hasActivities", [](const Capabilities &c) { return QVariant(c.hasActivities()); }},
            {"clientStatusReporting",
             [](const Capabilities &c) { return QVariant(c.isClientStatusReportingEnabled()); }},
            {"supportedChecksumTypes",
             [](const Capabilities &c) {
                 // The types are turned into strings here so that a row can state its expectation
                 // as a plain QStringList, in the order the server listed them.
                 QStringList list;
                 for (const auto &type : c.supportedChecksumTypes())
                     list << QString::fromUtf8(type);
                 return QVariant(list);
             }},
            {"preferredUploadChecksumType",
             [](const Capabilities &c) { return QVariant(c.preferredUploadChecksumType()); }},
            {"uploadChecksumType", [](const Capabilities &c) { return QVariant(c.uploadChecksumType()); }},
            {"chunkingNg", [](const Capabilities &c) { return QVariant(c.chunkingNg()); }},
            {"maxChunkSize", [](const Capabilities &c) { return QVariant(c.maxChunkSize()); }},
            {"maxConcurrentChunkUploads",
             [](const Capabilities &c) { return QVariant(c.maxConcurrentChunkUploads()); }},
            {"bulkUpload", [](const Capabilities &c) { return QVariant(c.bulkUpload()); }},
            {"filesLockAvailable", [](const Capabilities &c) { return QVariant(c.filesLockAvailable()); }},
            {"filesLockTypeAvailable", [](const Capabilities &c) { return QVariant(c.filesLockTypeAvailable()); }},
            {"userStatus", [](const Capabilities &c) { return QVariant(c.userStatus()); }},
            {"userStatusSupportsEmoji", [](const Capabilities &c) { return QVariant(c.userStatusSupportsEmoji()); }},
            {"userStatusSupportsBusy", [](const Capabilities &c) { return QVariant(c.userStatusSupportsBusy()); }},
            {"assistant", [](const Capabilities &c) { return QVariant(c.bwAssistantEnabled()); }},
            {"serverColor", [](const Capabilities &c) { return QVariant(c.serverColor()); }},
            {"serverTextColor", [](const Capabilities &c) { return QVariant(c.serverTextColor()); }},
            {"push", [](const Capabilities &c) { return QVariant(int(c.availablePushNotifications().toInt())); }},
            {"pushUrl", [](const Capabilities &c) { return QVariant(c.pushNotificationsWebSocketUrl()); }},
            {"chunkingParallelUploadDisabled",
             [](const Capabilities &c) { return QVariant(c.chunkingParallelUploadDisabled()); }},
            {"globalScaleToken", [](const Capabilities &c) { return QVariant(c.globalScaleToken()); }},
            {"resetCodes",
             [](const Capabilities &c) {
                 // Copied element by element into a QVariantList, which a row can write as
                 // QVariantList{500, 502}.
                 QVariantList list;
                 for (int code : c.httpErrorCodesThatResetFailingChunkedUploads())
                     list << code;
                 return QVariant(list);
             }},
            {"invalidFilenameRegex", [](const Capabilities &c) { return QVariant(c.invalidFilenameRegex()); }},
            {"uploadConflictFiles", [](const Capabilities &c) { return QVariant(c.uploadConflictFiles()); }},
            {"groupFolders", [](const Capabilities &c) { return QVariant(c.groupFoldersAvailable()); }},
            {"enterpriseChannel", [](const Capabilities &c) { return QVariant(c.desktopEnterpriseChannel()); }},
            {"managedSettings",
             [](const Capabilities &c) {
                 // The struct is flattened into a list so that QVariant can compare it. The order
                 // is schema version, defaults, enforced, and noSettings and the managedSettings
                 // rows must follow it.
                 const auto s = c.desktopClientManagedSettings();
                 return QVariant(QVariantList{s.schemaVersion, s.defaults, s.enforced});
             }},
            {"blacklistedFiles", [](const Capabilities &c) { return QVariant(c.blacklistedFiles()); }},
            {"forbiddenFilenames", [](const Capabilities &c) { return QVariant(c.forbiddenFilenames()); }},
            {"forbiddenCharacters", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameCharacters()); }},
            {"forbiddenBasenames", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameBasenames()); }},
            {"forbiddenExtensions", [](const Capabilities &c) { return QVariant(c.forbiddenFilenameExtensions()); }},
            {"clientIntegration", [](const Capabilities &c) { return QVariant(c.serverHasClientIntegration()); }},
            {"governance", [](const Capabilities &c) { return QVariant(c.governanceAvailable()); }},
    };
    return map;
}

// Documents in the tables use single quotes for readability.
QVariantMap parse(QByteArray json)
{
    // Replaces each single quote, also inside string values, so a document in the tables can't
    // hold an apostrophe. The argument is taken by value, so the caller's bytes stay as they were.
    json.replace('\'', '"');
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(json, &error);
    // Ends the process rather than returning an empty map: a typo in a table would otherwise be
    // tested as the empty document and could pass wherever the default is expected.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test document: %s", qPrintable(error.errorString()));
    // Valid JSON that is not an object, such as an array, gives an empty map here.
    return doc.object().toVariantMap();
}

// Reads a whole file from the data folder below PARVELL_TEST_SOURCE_DIR, which must be set by
// whatever starts the test. With the variable unset the path begins at "/data/", and a file that
// can't be opened ends the process.
QByteArray fixture(const QString &name)
{
    QFile file(QString::fromLocal8Bit(qgetenv("PARVELL_TEST_SOURCE_DIR")) + QStringLiteral("/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The managedSettings answer when the server sends none: version 0 and two empty maps.
const QVariantList noSettings = {0, QVariantMap(), QVariantMap()};

} // namespace

// Qt Test runs the private slots in the order of declaration and calls each slot ending in _data
// first to fill the table for its partner. The scratch folder is a member, so it lasts as long as
// the test object and outlives each single test.
class TestCapabilities : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;

private Q_SLOTS:
    // Runs before the first test, and a failure here keeps the tests from running. The
    // configuration folder has to be set before accessor_data() asks ConfigFile for the default
    // update channel. In a process started for one override row the function returns before the
    // loop, since there a variable is set on purpose and the loop would reject it.
    void initTestCase()
    {
        // Settings written by the code under test stay in the test's own folder.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // The accessors read these; a stray value in the environment would change the answers.
        if (ParvellTest::inOwnProcess())
            return;
        // Tests whether the variable is set, not whether it has a value: an empty
        // QUENMARK_CONTENT_CHECKSUM_TYPE already changes the preferred type, as
        // checksumTypeFromEnvironment() shows.
        for (const char *name : {"QUENMARK_CONTENT_CHECKSUM_TYPE", "QUENMARK_CHUNKING_NG", "BRACKWIND_BULK_UPLOAD",
                                 "QUENMARK_UPLOAD_CONFLICT_FILES"})
            QVERIFY2(!qEnvironmentVariableIsSet(name), name);
    }

    // Builds three groups of rows: each accessor against an empty document, each accessor against
    // the full fixture, and single rules with a document just large enough to show them.
    void accessor_data()
    {
        // Rows must stream their values in this column order and with these exact types, because
        // Qt Test checks the type of each value against its column.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("expected");

        const QByteArray empty = "{}";
        // Defaults are not uniformly "off": with no keys at all, shareAPI and sharePublicLink are
        // true, the checksum type is SHA1 and the encryption version is 1.0 although encryption is
        // unavailable. The update channel is asked from ConfigFile at run time, so that row
        // follows the configuration instead of a fixed word.
        const QList<QPair<QString, QVariant>> emptyAnswers = {
                {"shareAPI", true},
                {"shareEmailPasswordEnforced", false},
                {"sharePublicLink", true},
                {"sharePublicLinkAskOptionalPassword", false},
                {"sharePublicLinkEnforcePassword", false},
                {"sharePublicLinkEnforceExpireDate", false},
                {"sharePublicLinkExpireDateDays", 0},
                {"shareInternalEnforceExpireDate", false},
                {"shareInternalExpireDateDays", 0},
                {"shareRemoteEnforceExpireDate", false},
                {"shareRemoteExpireDateDays", 0},
                {"shareResharing", false},
                {"shareDefaultPermissions", 0},
                {"unifiedSharingAvailable", false},
                {"e2eAvailable", false},
                {"e2eVersion", 1.0},
                {"notificationsAvailable", false},
                {"isValid", false},
                {"hasActivities", false},
                {"clientStatusReporting", false},
                {"supportedChecksumTypes", QStringList()},
                {"preferredUploadChecksumType", QByteArray("SHA1")},
                {"uploadChecksumType", QByteArray("SHA1")},
                {"chunkingNg", false},
                {"maxChunkSize", qint64(0)},
                {"maxConcurrentChunkUploads", 0},
                {"bulkUpload", false},
                {"filesLockAvailable", false},
                {"filesLockTypeAvailable", false},
                {"userStatus", false},
                {"userStatusSupportsEmoji", false},
                {"userStatusSupportsBusy", false},
                {"assistant", false},
                {"serverColor", QColor()},
                {"serverTextColor", QColor()},
                {"push", 0},
                {"pushUrl", QUrl()},
                {"chunkingParallelUploadDisabled", false},
                {"globalScaleToken", QString()},
                {"resetCodes", QVariantList()},
                {"invalidFilenameRegex", QString()},
                {"uploadConflictFiles", false},
                {"groupFolders", false},
                {"enterpriseChannel", ConfigFile().defaultUpdateChannel()},
                {"managedSettings", noSettings},
                {"blacklistedFiles", QStringList()},
                {"forbiddenFilenames", QStringList()},
                {"forbiddenCharacters", QStringList()},
                {"forbiddenBasenames", QStringList()},
                {"forbiddenExtensions", QStringList()},
                {"clientIntegration", false},
                {"governance", false},
        };
        // On a mismatch QCOMPARE returns from this function, so the rows below are not added. A
        // misspelt name has the right count but is caught by the lookup check in accessor().
        QCOMPARE(emptyAnswers.size(), accessors().size()); // every accessor has its default row
        // addRow() formats the tag, giving for instance "empty shareAPI". The prefix keeps it
        // apart from the "full shareAPI" row.
        for (const auto &[name, value] : emptyAnswers)
            QTest::addRow("empty %s", qPrintable(name)) << empty << name << value;

        const QByteArray full = fixture(QStringLiteral("capabilities-full.json"));
        // These values must change together with the fixture file. QColor(0, 0, 0) is a valid
        // black and differs from the invalid QColor() expected for the empty document. The push
        // types are flags joined into one int. The regex literal is the text [\\:] once C++ has
        // read it, which matches a backslash or a colon. The single space among the extensions
        // checks that entries are not trimmed away.
        const QList<QPair<QString, QVariant>> fullAnswers = {
                {"shareAPI", true},
                {"shareEmailPasswordEnforced", true},
                {"sharePublicLink", true},
                {"sharePublicLinkAskOptionalPassword", true},
                {"sharePublicLinkEnforcePassword", true},
                {"sharePublicLinkEnforceExpireDate", true},
                {"sharePublicLinkExpireDateDays", 7},
                {"shareInternalEnforceExpireDate", true},
                {"shareInternalExpireDateDays", 14},
                {"shareRemoteEnforceExpireDate", false},
                {"shareRemoteExpireDateDays", 21},
                {"shareResharing", true},
                {"shareDefaultPermissions", 31},
                {"unifiedSharingAvailable", true},
                {"e2eAvailable", true},
                {"e2eVersion", 1.2},
                {"notificationsAvailable", true},
                {"isValid", true},
                {"hasActivities", true},
                {"clientStatusReporting", true},
                {"supportedChecksumTypes", QStringList{"MD5", "SHA256"}},
                {"preferredUploadChecksumType", QByteArray("SHA256")},
                {"uploadChecksumType", QByteArray("SHA256")},
                {"chunkingNg", true},
                {"maxChunkSize", qint64(104857600)},
                {"maxConcurrentChunkUploads", 5},
                {"bulkUpload", true},
                {"filesLockAvailable", true},
                {"filesLockTypeAvailable", true},
                {"userStatus", true},
                {"userStatusSupportsEmoji", true},
                {"userStatusSupportsBusy", true},
                {"assistant", true},
                {"serverColor", QColor(0, 255, 0)},
                {"serverTextColor", QColor(0, 0, 0)},
                {"push", int(PushNotificationType::Files) | int(PushNotificationType::Notifications)},
                {"pushUrl", QUrl("wss://push.example/ws")},
                {"chunkingParallelUploadDisabled", true},
                {"globalScaleToken", QString("a b")},
                {"resetCodes", QVariantList{500, 502}},
                {"invalidFilenameRegex", QString("[\\\\:]")},
                {"uploadConflictFiles", true},
                {"groupFolders", true},
                {"enterpriseChannel", QString("enterprise")},
                {"managedSettings", QVariantList{1, QVariantMap{{"a", 1}}, QVariantMap{{"b", 2}}}},
                {"blacklistedFiles", QStringList{".htaccess"}},
                {"forbiddenFilenames", QStringList{".htaccess"}},
                {"forbiddenCharacters", QStringList{"\\", "/"}},
                {"forbiddenBasenames", QStringList{"con", "prn"}},
                {"forbiddenExtensions", QStringList{".part", " "}},
                {"clientIntegration", true},
                {"governance", true},
        };
        // The same count check as for the defaults, so an accessor can't be added with only one of
        // its two rows.
        QCOMPARE(fullAnswers.size(), accessors().size());
        for (const auto &[name, value] : fullAnswers)
            QTest::addRow("full %s", qPrintable(name)) << full << name << value;

        // Rules beyond plain presence.
        const auto row = [](const char *tag, const char *json, const char *accessor, const QVariant &expected) {
            // The conversions are needed: Qt Test stores a bare char pointer as a QString, which
            // would not fit the QByteArray column.
            QTest::newRow(tag) << QByteArray(json) << QString::fromLatin1(accessor) << expected;
        };
        // The switch for the whole sharing API outweighs the one for public links, which is on
        // here.
        row("sharing api off hides public links", "{'files_sharing':{'api_enabled':false,'public':{'enabled':true}}}",
            "sharePublicLink", false);
        // Having the "public" key is not enough, its "enabled" value decides.
        row("public present but disabled", "{'files_sharing':{'public':{'enabled':false}}}", "sharePublicLink", false);
        // The opposite rule to the row above: the key alone counts, even with the value false.
        row("sharing key with any value", "{'sharing':false}", "unifiedSharingAvailable", true);
        // Encryption that is enabled without a version is taken as 1.0 and therefore available.
        // The next row checks the number itself.
        row("e2e no api-version", "{'end-to-end-encryption':{'enabled':true}}", "e2eAvailable", true);
        row("e2e no api-version version", "{'end-to-end-encryption':{'enabled':true}}", "e2eVersion", 1.0);
        row("e2e 1.1", "{'end-to-end-encryption':{'enabled':true,'api-version':'1.1'}}", "e2eAvailable", true);
        row("e2e 2.0", "{'end-to-end-encryption':{'enabled':true,'api-version':'2.0'}}", "e2eVersion", 2.0);
        // Just below the lowest accepted version: 1.0 passes as the default above, 0.9 does not.
        row("e2e 0.9", "{'end-to-end-encryption':{'enabled':true,'api-version':'0.9'}}", "e2eAvailable", false);
        // The version must have a major and a minor part. A plain '2' is refused here, while the
        // locking version '2' below is accepted.
        row("e2e without minor", "{'end-to-end-encryption':{'enabled':true,'api-version':'2'}}", "e2eAvailable", false);
        row("e2e bad major", "{'end-to-end-encryption':{'enabled':true,'api-version':'x.1'}}", "e2eAvailable", false);
        row("e2e disabled", "{'end-to-end-encryption':{'enabled':false,'api-version':'1.2'}}", "e2eAvailable", false);
        // Disabled gives 0.0 whatever version the server names, whereas a missing section gives
        // 1.0 in the empty document rows.
        row("e2e disabled version", "{'end-to-end-encryption':{'enabled':false,'api-version':'1.2'}}", "e2eVersion",
            0.0);
        // An empty section is not enough for notifications, unlike the "sharing" key.
        row("notifications without endpoints", "{'notifications':{}}", "notificationsAvailable", false);
        row("diagnostics false", "{'security_guard':{'diagnostics':false}}", "clientStatusReporting", false);
        row("diagnostics missing", "{'security_guard':{}}", "clientStatusReporting", false);
        // A missing preferred type leads to SHA1 and not to the server's list, although that list
        // holds only MD5. The row with an empty preferred type below takes the other path.
        row("no preferred type uses default", "{'checksums':{'supportedTypes':['MD5']}}", "uploadChecksumType",
            QByteArray("SHA1"));
        // The checksum code knows each type by one name: a server's "sha1" would mean none at all.
        row("preferred type in lower case", "{'checksums':{'preferredUploadType':'sha1'}}",
            "preferredUploadChecksumType", QByteArray("SHA1"));
        // Present but empty means the first supported type, here 'md5', which must also come out
        // in upper case as MD5.
        row("empty preferred type, supported in lower case",
            "{'checksums':{'supportedTypes':['md5'],'preferredUploadType':''}}", "uploadChecksumType",
            QByteArray("MD5"));
        // Version gates compare numbers: 10 is later than 9, and 1 is 1.0.
        row("locking 1.0", "{'files':{'locking':'1.0'}}", "filesLockAvailable", true);
        row("locking 2", "{'files':{'locking':'2'}}", "filesLockAvailable", true);
        row("locking 10", "{'files':{'locking':'10'}}", "filesLockAvailable", true);
        row("locking 1", "{'files':{'locking':'1'}}", "filesLockAvailable", true);
        row("locking 0.9", "{'files':{'locking':'0.9'}}", "filesLockAvailable", false);
        // Text that is no number counts as no support, and so does the empty string in the next
        // row.
        row("locking text", "{'files':{'locking':'yes'}}", "filesLockAvailable", false);
        row("locking empty", "{'files':{'locking':''}}", "filesLockAvailable", false);
        row("chunking 10.0", "{'dav':{'chunking':'10.0'}}", "chunkingNg", true);
        row("chunking 0.5", "{'dav':{'chunking':'0.5'}}", "chunkingNg", false);
        row("bulkupload 1.1", "{'dav':{'bulkupload':'1.1'}}", "bulkUpload", true);
        row("lock type 0.1", "{'files':{'api-feature-lock-type':'0.1'}}", "filesLockTypeAvailable", false);
        // The server claims emoji support, but with the status itself off the answer must be
        // false. In the next row "enabled" is missing altogether, with the same outcome.
        row("status emoji needs status", "{'user_status':{'enabled':false,'supports_emoji':true}}",
            "userStatusSupportsEmoji", false);
        row("status busy needs status", "{'user_status':{'supports_busy':true}}", "userStatusSupportsBusy", false);
        // Booleans may arrive as strings. The next row shows that the text is read: 'false' is off
        // although the string is not empty.
        row("status string true", "{'user_status':{'enabled':'true'}}", "userStatus", true);
        row("status string false", "{'user_status':{'enabled':'false'}}", "userStatus", false);
        // With the next two rows this pins the limit between 1.0.8 and 1.0.9, and shows that the
        // parts are compared from the left: 2.0 passes although its second part is no higher than
        // that of 1.0.9 and it has no third.
        row("assistant 1.0.9", "{'assistant':{'enabled':true,'version':'1.0.9'}}", "assistant", true);
        row("assistant 1.0.8", "{'assistant':{'enabled':true,'version':'1.0.8'}}", "assistant", false);
        row("assistant 2.0", "{'assistant':{'enabled':true,'version':'2.0'}}", "assistant", true);
        // No version means no assistant, while encryption without a version is accepted as 1.0.
        row("assistant no version", "{'assistant':{'enabled':true}}", "assistant", false);
        row("assistant disabled", "{'assistant':{'enabled':false,'version':'3.0'}}", "assistant", false);
        // One listed type sets just its own flag. The full document covers two flags together.
        row("push activities", "{'notify_push':{'type':['activities']}}", "push",
            int(PushNotificationType::Activities));
        // A token of another JSON type is dropped, not converted: 12 gives an empty string and not
        // "12".
        row("global scale token number", "{'globalscale':{'token':12}}", "globalScaleToken", QString());
        row("integration empty object", "{'client_integration':{}}", "clientIntegration", false);
        // Each part falls back on its own: only "defaults" is sent, so the version is 0 and
        // "enforced" is an empty map.
        row("managed settings partial", "{'support':{'desktopClient':{'defaults':{'x':true}}}}", "managedSettings",
            QVariantList{0, QVariantMap{{"x", true}}, QVariantMap()});
        // The server's channel is used in place of the one from ConfigFile.
        row("enterprise channel stable", "{'support':{'desktopEnterpriseChannel':'stable'}}", "enterpriseChannel",
            QString("stable"));
    }

    // Builds a new Capabilities for each row, so no row can see what an earlier one left in the
    // object.
    void accessor()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, accessor);
        QFETCH(QVariant, expected);

        // QMap::value() returns an empty std::function for an unknown name, and calling that
        // throws. This check makes a misspelt row fail with the name instead.
        QVERIFY2(accessors().contains(accessor), qPrintable(accessor));
        const Capabilities caps(parse(document));
        const QVariant actual = accessors().value(accessor)(caps);
        // QCOMPARE on two doubles allows for rounding, which a version such as 1.2 needs because
        // it has no exact binary form. The row's expected type chooses the branch.
        if (expected.typeId() == QMetaType::Double)
            QCOMPARE(actual.toDouble(), expected.toDouble());
        else
            QCOMPARE(actual, expected);
    }

    // One row for each way a version can be refused: too low, no minor part, and a major part that
    // is no number. A valid version has no row because the test expects a refusal.
    void e2eMessages_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("message");
        QTest::newRow("old") << QByteArray("0.9") << "Incompatible E2EE API version:";
        QTest::newRow("no minor") << QByteArray("2") << "Didn't understand version scheme (minor), E2EE disabled";
        QTest::newRow("bad major") << QByteArray("x.1") << "Didn't understand version scheme (major), E2EE disabled";
    }

    // Checks that a refusal tells its reason in the log, beyond the plain false that the accessor
    // rows look at.
    void e2eMessages()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, message);
        const Capabilities caps(parse("{'end-to-end-encryption':{'enabled':true,'api-version':'" + version + "'}}"));
        // Created after caps and followed by a single call, so the message counted below belongs
        // to that call. A count of 1 also catches a message logged twice.
        ParvellTest::LogCapture log;
        QVERIFY(!caps.clientSideEncryptionAvailable());
        QCOMPARE(log.count(message), 1);
    }

    // Each document is chosen so that the server's own answer differs from the expected one when
    // the variable should win, and equals it when the variable should be ignored.
    void environmentOverrides_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<bool>("expected");

        // The server supports both features here, so a false in the "forced off" rows can only
        // come from the variable.
        const QByteArray chunking = "{'dav':{'chunking':'1.0','bulkupload':'1.0'}}";
        QTest::newRow("chunking forced off")
                << QByteArray("QUENMARK_CHUNKING_NG") << QByteArray("0") << chunking << "chunkingNg" << false;
        // The empty document has no chunking, so the true must come from the variable.
        QTest::newRow("chunking forced on")
                << QByteArray("QUENMARK_CHUNKING_NG") << QByteArray("1") << QByteArray("{}") << "chunkingNg" << true;
        // "true" is not a number and is ignored. The expected true is the server's version 1.0.
        QTest::newRow("chunking text leaves it to server")
                << QByteArray("QUENMARK_CHUNKING_NG") << QByteArray("true") << chunking << "chunkingNg" << true;
        QTest::newRow("bulk forced off") << QByteArray("BRACKWIND_BULK_UPLOAD") << QByteArray("0") << chunking
                                         << "bulkUpload" << false;
        // This variable treats text differently from the chunking one: "abc" does not leave the
        // choice to the server but switches the feature off, although the document says true.
        QTest::newRow("conflicts non-number")
                << QByteArray("QUENMARK_UPLOAD_CONFLICT_FILES") << QByteArray("abc")
                << QByteArray("{'uploadConflictFiles':true}") << "uploadConflictFiles" << false;
        // Any number other than 0 should switch it on, tried here with 2.
        QTest::newRow("conflicts 2") << QByteArray("QUENMARK_UPLOAD_CONFLICT_FILES") << QByteArray("2")
                                     << QByteArray("{}") << "uploadConflictFiles" << true;
    }

    // These variables are read once per process.
    void environmentOverrides()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, document);
        QFETCH(QString, accessor);
        QFETCH(bool, expected);
        // Must come before the first accessor call. By now accessor() has already called these
        // accessors in the main process, so a variable set there would come too late to be
        // noticed.
        PARVELL_IN_OWN_PROCESS({{variable, value}});
        QCOMPARE(accessors().value(accessor)(Capabilities(parse(document))).toBool(), expected);
    }

    // Asks the same object under three environments and expects a different answer each time. This
    // variable must therefore be read on each call and not once per process, which is why a scoped
    // guard is enough here.
    void checksumTypeFromEnvironment()
    {
        const Capabilities caps(parse("{'checksums':{'supportedTypes':['MD5'],'preferredUploadType':'SHA256'}}"));
        {
            // The variable wins over the server's preferred SHA256. ADLER32 is not among the
            // supported types either, so the value is not checked against that list.
            ParvellTest::EnvGuard env("QUENMARK_CONTENT_CHECKSUM_TYPE", "ADLER32");
            QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("ADLER32"));
        }
        {
            // Set but empty: the server's first supported type.
            ParvellTest::EnvGuard env("QUENMARK_CONTENT_CHECKSUM_TYPE", "");
            // The empty value still hides the server's SHA256, so the preferred type is empty.
            // Only uploadChecksumType() then falls back to the supported list, giving MD5.
            QCOMPARE(caps.preferredUploadChecksumType(), QByteArray());
            QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
        }
        // Both guards have gone out of scope, so the server's preference counts again.
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA256"));
    }

    // The filters are one comma-separated string, and count tells whether the single action is
    // offered for the type: 1 or 0.
    void fileActions_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<int>("count");
        // No usable filter means the action suits each type. A lone comma and a blank must count
        // the same as the empty string.
        QTest::newRow("no filters") << ""
                                    << "text/plain" << 1;
        QTest::newRow("only comma") << ","
                                    << "text/plain" << 1;
        QTest::newRow("blank filter") << " "
                                      << "image/png" << 1;
        QTest::newRow("exact") << "text/plain"
                               << "text/plain" << 1;
        // C source inherits from text/plain in the MIME database, so a filter for the parent also
        // covers it.
        QTest::newRow("inherited") << "text/plain"
                                   << "text/x-csrc" << 1;
        // The filter may use another name for the type, so comparing the two strings alone would
        // not find it.
        QTest::newRow("alias") << "application/x-pdf"
                               << "application/pdf" << 1;
        QTest::newRow("kind wildcard") << "image/*"
                                       << "image/png" << 1;
        QTest::newRow("wildcard of another kind") << "image/*"
                                                  << "text/plain" << 0;
        QTest::newRow("other type") << "text/markdown"
                                    << "text/plain" << 0;
        // Parts of a name are no filter.
        QTest::newRow("trailing slash") << "image/"
                                        << "text/plain" << 0;
        QTest::newRow("kind alone") << "image"
                                    << "image/png" << 0;
        QTest::newRow("subtype alone") << "png"
                                       << "image/png" << 0;
        QTest::newRow("contained") << "ext/pl"
                                   << "text/plain" << 0;
        QTest::newRow("prefix") << "text/pl"
                                << "text/plain" << 0;
        // The subtype is right but the kind is not. Both halves have to match.
        QTest::newRow("subtype after another kind") << "audio/png"
                                                    << "image/png" << 0;
        QTest::newRow("bare wildcard") << "*"
                                       << "text/plain" << 0;
        // An action is offered once, however many of its filters match.
        QTest::newRow("two matching filters") << "image/png, image/*"
                                              << "image/png" << 1;
        // The spaces around the comma must be trimmed, and the search must go on after a first
        // filter that fails.
        QTest::newRow("second filter matches") << "text/markdown , image/png"
                                               << "image/png" << 1;
    }

    // Puts one action with the row's filters into a document built directly as a map, without
    // JSON.
    void fileActions()
    {
        QFETCH(QString, filters);
        QFETCH(QString, mimeType);
        QFETCH(int, count);
        const QVariantMap action{{"name", "Open"}, {"url", "/apps/x"}, {"mimetype_filters", filters}};
        // The second app has no "context-menu". It must add nothing and must not keep the first
        // app's action from being found.
        const QVariantMap caps{{"client_integration",
                                QVariantMap{{"zapp", QVariantMap{{"context-menu", QVariantList{action}}}},
                                            {"aapp", QVariantMap{{"other", 1}}}}}};
        const auto found = Capabilities(caps).fileActionsByMimeType(QMimeDatabase().mimeTypeForName(mimeType));
        QCOMPARE(found.size(), count);
        // For rows that expect 0 the list is empty and this loop does nothing.
        for (const auto &entry : found)
            QCOMPARE(entry.value("name").toString(), QStringLiteral("Open"));
    }

    // Apps come out sorted by key, because QVariantMap is ordered: "a" precedes "b" although it is
    // written second. Within an app the server's own order stays, so b1 precedes b2.
    void fileActionsKeepAppOrder()
    {
        // These actions have no filter entry at all, which must count like an empty one for them
        // to be offered for text/plain.
        const auto action = [](const char *name) { return QVariantMap{{"name", name}}; };
        const QVariantMap caps{
                {"client_integration",
                 QVariantMap{{"b", QVariantMap{{"context-menu", QVariantList{action("b1"), action("b2")}}}},
                             {"a", QVariantMap{{"context-menu", QVariantList{action("a1")}}}}}}};
        QStringList names;
        for (const auto &entry :
             Capabilities(caps).fileActionsByMimeType(QMimeDatabase().mimeTypeForName("text/plain")))
            names << entry.value("name").toString();
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(names, (QStringList{"a1", "b1", "b2"}));
    }

    // Editors are held by shared pointer, so the comparisons below check for the same object and
    // not for equal contents.
    void directEditors()
    {
        const auto first = DirectEditorPtr::create("1", "First");
        const auto second = DirectEditorPtr::create("2", "Second");
        first->addMimetype("text/markdown");
        second->addMimetype("text/markdown");
        second->addOptionalMimetype("text/plain");

        Capabilities caps({});
        // A null editor must leave no trace, or the lookups below would come upon it before the
        // two real ones.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(first);
        caps.addDirectEditor(second);
        const QMimeDatabase db;
        // Both editors handle text/markdown, and the one added first wins.
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")), first);
        // No inheritance lookup: text/x-csrc is not text/plain for editors.
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/plain")), second);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/x-csrc")), DirectEditorPtr());
        // The second editor has text/plain only as an optional type, so the normal lookup must
        // return null. The two lists are kept apart.
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("text/plain")), DirectEditorPtr());

        // Copies share the editors and keep them when the original moves on.
        const Capabilities copy = caps;
        // Replaces the whole list instead of adding to it. The first editor is gone from caps, so
        // second now answers for text/markdown, while the copy made before still finds first.
        caps.setDirectEditors({second});
        QCOMPARE(caps.getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")), second);
        QCOMPARE(copy.getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")), first);
    }
};

// Runs with a QCoreApplication, so the tests need no display. QColor is a plain value and works
// without a GUI application.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "testcapabilities.moc"
