/*
 * Sends a LOCK or UNLOCK for one file and carries the server's answer over into the sync journal.
 * start() picks the target path and the headers; finished() sorts the outcome by HTTP status and
 * lets handleReply() read the body. handleReply() decodes the XML into the job's lock members,
 * checks them, and then copies them into the journal record. Where it gives up it leaves the
 * reason in _recordError, from which reportRecorded() chooses between the success and the error
 * signal. The lock members describe one reply, so they are reset before decoding.
 */
#include "lockfilejob.h"

#include "account.h"
#include "filesystembase.h"
#include "httplogger.h"
#include "servernumbers.h"
#include "serverxml.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace HKV {

Q_LOGGING_CATEGORY(lcLockFileJob, "brackwind.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                         const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath,
                         const QString &existingEtag, SyncFileItemEnums::LockStatus requestedLockState,
                         SyncFileItemEnums::LockOwnerType requestedLockOwnerType, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(requestedLockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(existingEtag)
{
    // handleReply() builds the local file name by joining this with relativePath(), which brings
    // no leading slash.
    if (!_localSyncPath.endsWith(QLatin1Char('/')))
        _localSyncPath.append(QLatin1Char('/'));
    setMaxReplySize(ServerXml::maxSize);
}

QString LockFileJob::relativePath() const
{
    // Cuts by length and does not compare the prefix: with "/Photos/" (8 characters) the path
    // "/Photos/2024/a.jpg" gives "2024/a.jpg".
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    QString targetPath = path();
    SyncJournalFileRecord record;
    // Without a journal the request goes out under the plain path. The journal is searched by the
    // readable path even for an encrypted file; only the request uses the mangled name.
    if (_journal && _journal->getFileRecord(relativePath(), &record) && record.isValid() && record.isE2eEncrypted()) {
        // An encrypted file exists on the server only under its mangled name.
        targetPath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << targetPath;
    }

    qCInfo(lcLockFileJob) << "start with path:" << targetPath << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    // The type header goes only to servers that announce the capability, and an app lock sends
    // none even then.
    if (account()->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case SyncFileItemEnums::UserLock:
            request.setRawHeader("X-User-Lock-Type", "0");
            break;
        case SyncFileItemEnums::TokenLock:
            request.setRawHeader("X-User-Lock-Type", "2");
            break;
        case SyncFileItemEnums::AppLock:
            break;
        }
    }

    QByteArray verb;
    if (_requestedLockState == SyncFileItemEnums::LockedItem) {
        verb = "LOCK";
        // The quotes are added here, so the ETag is expected without them: abc is sent as "abc". A
        // server holding another version answers 412, which finished() handles. UNLOCK carries no
        // such condition.
        request.setRawHeader("If-Match", '"' + _existingEtag.toLatin1() + '"');
    } else {
        verb = "UNLOCK";
    }

    sendRequest(verb, makeDavUrl(targetPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // NoError also covers a redirect that was not followed, so success is not assumed yet:
    // handleReply() checks the status and the lock.
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "finished" << httpStatus << path() << _requestedLockState << _requestedLockOwnerType;
        handleReply();
        reportRecorded(httpStatus);
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << HttpLogger::loggedErrorString(*reply())
                          << _requestedLockState << _requestedLockOwnerType << _existingEtag;
    if (httpStatus == 423) {
        // The answer to a refused request describes the present lock. handleReply() stores it, and
        // may make the local file read-only, before the holder is reported.
        const SyncJournalFileRecord record = handleReply();
        const QString lockOwnerName = record._lockstate._lockOwnerType == SyncFileItemEnums::UserLock
                ? record._lockstate._lockOwnerDisplayName
                : record._lockstate._lockEditorApp;
        Q_EMIT finishedWithError(httpStatus, QString(), lockOwnerName);
    } else if (httpStatus == 412) {
        const SyncJournalFileRecord record = handleReply();
        // When nothing could be stored, reportRecorded() still emits an error, because
        // handleReply() left its reason in _recordError.
        if (_requestedLockState == SyncFileItemEnums::UnlockedItem && !record._lockstate._locked) {
            // Already unlocked: what was asked for holds.
            reportRecorded(httpStatus);
        } else {
            Q_EMIT finishedWithError(httpStatus, errorString(), QString());
        }
    } else {
        Q_EMIT finishedWithError(httpStatus, errorString(), QString());
    }
    return true;
}

void LockFileJob::reportRecorded(int httpStatus)
{
    // An HTTP success can still end as an error: a 200 whose body lacks the lock is reported
    // through finishedWithError() with code 200.
    if (_recordError.isEmpty()) {
        Q_EMIT finishedWithoutError();
    } else {
        Q_EMIT finishedWithError(httpStatus, _recordError, QString());
    }
}

// An answer without a lock element leaves these defaults: unlocked, but with _lockStatusKnown
// false, which tells it apart from an answer that says "unlocked".
void LockFileJob::resetState()
{
    _lockStatus = SyncFileItemEnums::UnlockedItem;
    _lockStatusKnown = false;
    _lockOwnerType = SyncFileItemEnums::UserLock;
    _unknownValueSeen = false;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

void LockFileJob::decodeStartElement(QStringView name, QXmlStreamReader &reader)
{
    // Reads up to the matching end tag, so the caller's loop goes on behind the element. Skipping
    // nested elements keeps them from raising a reader error.
    const auto text = [&reader] { return reader.readElementText(QXmlStreamReader::SkipChildElements); };
    if (name == QLatin1String("lock")) {
        const QString value = text();
        if (!value.isEmpty()) {
            const auto status = Utility::serverEnumValue<SyncFileItemEnums::LockStatus>(value);
            _lockStatusKnown = status.has_value();
            // Stays set once raised, so a later valid value cannot hide an earlier unknown one.
            _unknownValueSeen = _unknownValueSeen || !status;
            _lockStatus = status.value_or(SyncFileItemEnums::UnlockedItem);
        }
    } else if (name == QLatin1String("lock-owner-type")) {
        const QString value = text();
        if (!value.isEmpty()) {
            const auto ownerType = Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(value);
            _unknownValueSeen = _unknownValueSeen || !ownerType;
            _lockOwnerType = ownerType.value_or(SyncFileItemEnums::UserLock);
        }
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = text();
    } else if (name == QLatin1String("lock-owner")) {
        _userId = text();
    } else if (name == QLatin1String("lock-time")) {
        _lockTime = Utility::serverSeconds(text());
    } else if (name == QLatin1String("lock-timeout")) {
        _lockTimeout = Utility::serverSeconds(text());
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = text();
    } else if (name == QLatin1String("getetag")) {
        _etag = text().toUtf8();
    } else if (name == QLatin1String("lock-token")) {
        _lockToken = text();
    }
}

bool LockFileJob::decodedLockIsComplete() const
{
    // Has to come first: an unknown lock state was replaced by UnlockedItem, which the next test
    // would accept as complete.
    if (_unknownValueSeen)
        return false;
    if (_lockStatus != SyncFileItemEnums::LockedItem)
        return true;
    if (_lockOwnerType == SyncFileItemEnums::UserLock && _userDisplayName.isEmpty())
        return false;
    if (_lockOwnerType == SyncFileItemEnums::AppLock && _editorName.isEmpty())
        return false;
    // Required of every lock type; a token lock needs nothing beyond these two.
    return !_userId.isEmpty() && _lockTime > 0;
}

bool LockFileJob::answerShowsRequestedState() const
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The known flag matters for UNLOCK: without it, the default UnlockedItem of an answer that
    // has no lock element would match the request.
    return httpStatus >= 200 && httpStatus < 300 && _lockStatusKnown && _lockStatus == _requestedLockState;
}

void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    // All lock fields are overwritten, so whatever the reply left out replaces the former owner's
    // data with the reset defaults.
    record._lockstate._locked = _lockStatus == SyncFileItemEnums::LockedItem;
    record._lockstate._lockOwnerType = _lockOwnerType;
    record._lockstate._lockOwnerDisplayName = _userDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockEditorApp = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
    if (!_etag.isEmpty()) {
        // The journal keeps ETags as discovery compares them: without quotes.
        record._etag = Utility::normalizeEtag(_etag);
    }
}

SyncJournalFileRecord LockFileJob::handleReply()
{
    const QByteArray body = reply()->readAll();
    resetState();
    _recordError.clear();

    // A refused or broken answer may have lost its lock element: it must not pass for "unlocked".
    if (const QString refusal = ServerXml::refusalReason(body); !refusal.isEmpty()) {
        qCWarning(lcLockFileJob) << "Refusing the lock reply for" << path() << refusal;
        _recordError = tr("The server sent an invalid reply to the lock request.");
        return {};
    }
    // The reader would report an empty body as a premature end of the document. It is skipped
    // instead, and the checks below judge the reset defaults.
    if (!body.trimmed().isEmpty()) {
        QXmlStreamReader reader(body);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                decodeStartElement(reader.name(), reader);
        }
        if (reader.hasError()) {
            qCWarning(lcLockFileJob) << "Malformed lock reply for" << path() << reader.errorString();
            resetState();
            _recordError = tr("The server sent an invalid reply to the lock request.");
            return {};
        }
    }

    // Only a granted LOCK carried our ETag as its precondition. Any other answer may describe a
    // newer version of the file, and storing its ETag would hide that change from the next sync.
    if (reply()->error() != QNetworkReply::NoError || _requestedLockState != SyncFileItemEnums::LockedItem)
        _etag.clear();

    // A redirect or an answer without the lock says nothing of the file's state: recording it
    // as unlocked would contradict what the user is told.
    if (reply()->error() == QNetworkReply::NoError && !answerShowsRequestedState()) {
        qCWarning(lcLockFileJob) << "The lock reply for" << path() << "does not show the requested state"
                                 << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _recordError = tr("The server's reply does not show the requested lock state.");
        return {};
    }

    // Error replies such as 423 are exempt from the state check above, so for them this is what
    // keeps a half-described lock out of the journal.
    if (!decodedLockIsComplete()) {
        qCWarning(lcLockFileJob) << "Incomplete lock in the reply for" << path();
        _recordError = tr("The server's reply does not describe the lock.");
        return {};
    }

    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(relativePath(), &record) || !record.isValid()) {
        qCWarning(lcLockFileJob) << "No journal record to store the lock of" << relativePath();
        _recordError = tr("The file is not known to the local sync database.");
        return record;
    }

    setFileRecordLocked(record);
    // An app lock makes the file read-only even if the user id is the account's own; a user or
    // token lock does so only for another id. The flag is set before the record is saved, so it
    // stays when saving fails.
    if (_lockStatus == SyncFileItemEnums::LockedItem
        && (_lockOwnerType == SyncFileItemEnums::AppLock || _userId != account()->davUser())) {
        FileSystem::setFileReadOnly(_localSyncPath + relativePath(), true);
    }

    if (const auto result = _journal->setFileRecord(record); !result) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path()
                                 << result.error();
        // The record is still returned with the lock filled in, so a 423 can name the holder
        // although the journal write failed.
        _recordError = tr("The lock state could not be saved in the local sync database: %1").arg(result.error());
    }
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

} // namespace HKV
