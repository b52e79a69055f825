#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

namespace HKV::KeychainChunk {

Q_LOGGING_CATEGORY(lcKeychainChunk, "brackwind.sync.credentials.keychainchunk", QtInfoMsg)

namespace {

// Runs the job until finished(), which may already come from inside start(). Auto delete is held
// back meanwhile so the job outlives the wait and the caller can read its result.
template<class J>
void runToEnd(J *job, bool &autoDelete)
{
    const bool wasAutoDelete = autoDelete;
    autoDelete = false;
    QEventLoop waitLoop;
    bool done = false;
    QObject::connect(job, &J::finished, &waitLoop, [&] {
        done = true;
        waitLoop.quit();
    });
    job->start();
    if (!done)
        waitLoop.exec();
    autoDelete = wasAutoDelete;
}

} // namespace

Job::Job(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
    , _account(account)
    , _key(key)
    , _appName(QCoreApplication::applicationName())
    , _keychainMigration(keychainMigration)
{ }

Job::~Job() = default;

QString Job::entryKey() const
{
    if (!_account)
        return _key;
    return AbstractCredentials::keychainKey(_account->url().toString(), _key,
                                            _keychainMigration ? QString() : _account->id());
}

// The keychain's jobs have no parent and delete themselves once finished: one deleted while
// the keychain still works on it is called back when the answer comes, after it is gone, which
// happened when an account was removed while its credentials were being read or written.
void Job::prepare(QKeychain::Job *inner) const
{
    inner->setInsecureFallback(_insecureFallback);
    inner->setKey(entryKey());
}

void Job::takeError(const QKeychain::Job *inner)
{
    _error = inner->error();
    _errorString = inner->errorString();
}

void Job::finishJob()
{
    if (_autoDelete)
        deleteLater();
}

bool Job::execResult(const char *jobName)
{
    if (_error == QKeychain::NoError)
        return true;
    _chunkCount = 0;
    _chunkBuffer.clear();
    // A missing entry is an answer, not a failure worth a warning.
    if (_error != QKeychain::EntryNotFound)
        qCWarning(lcKeychainChunk) << jobName << "failed with" << _errorString;
    return false;
}

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(account, key, false, parent)
{
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : WriteJob(nullptr, key, data, parent)
{ }

void WriteJob::start()
{
    _error = QKeychain::NoError;
    slotWriteJobDone(nullptr);
}

bool WriteJob::exec()
{
    runToEnd(this, _autoDelete);
    const bool ok = execResult("WritePasswordJob");
    finishJob();
    return ok;
}

void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob) {
        takeError(incomingJob);
        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "Error while writing" << entryKey() << "chunk" << _errorString;
            _chunkBuffer.clear();
        }
    }

    if (!_chunkBuffer.isEmpty()) {
        auto job = new QKeychain::WritePasswordJob(_serviceName);
        prepare(job);
        job->setBinaryData(std::exchange(_chunkBuffer, {}));
        ++_chunkCount;
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
        job->start();
        return;
    }

    Q_EMIT finished(this);
    finishJob();
}

ReadJob::ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(account, key, keychainMigration, parent)
{ }

ReadJob::ReadJob(const QString &key, QObject *parent)
    : Job(nullptr, key, false, parent)
{ }

void ReadJob::start()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;
    auto job = new QKeychain::ReadPasswordJob(_serviceName);
    prepare(job);
    connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
    job->start();
}

bool ReadJob::exec()
{
    runToEnd(this, _autoDelete);
    const bool ok = execResult("ReadPasswordJob");
    finishJob();
    return ok;
}

void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        _chunkBuffer.append(readJob->binaryData());
        ++_chunkCount;
    } else {
        const auto innerError = incomingJob->error();
        if (_retryOnKeyChainError
            && (innerError == QKeychain::NoBackendAvailable || innerError == QKeychain::OtherError)) {
            // The keychain may still be starting with the desktop session: try once more.
            qCInfo(lcKeychainChunk) << "Backend unavailable (yet?) Retrying in a few seconds."
                                    << incomingJob->errorString();
            QTimer::singleShot(10000, this, &ReadJob::start);
            _retryOnKeyChainError = false;
            return;
        }
        _retryOnKeyChainError = false;

        takeError(incomingJob);
        if (!(_error == QKeychain::EntryNotFound && _entryNotFoundExpected))
            qCWarning(lcKeychainChunk) << "Unable to read" << entryKey() << "chunk" << QString::number(_chunkCount)
                                       << _errorString;
    }

    Q_EMIT finished(this);
    finishJob();
}

DeleteJob::DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(account, key, keychainMigration, parent)
{ }

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : Job(nullptr, key, false, parent)
{ }

void DeleteJob::start()
{
    _chunkCount = 0;
    _error = QKeychain::NoError;
    auto job = new QKeychain::DeletePasswordJob(_serviceName);
    prepare(job);
    connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
    job->start();
}

bool DeleteJob::exec()
{
    runToEnd(this, _autoDelete);
    const bool ok = execResult("DeletePasswordJob");
    finishJob();
    return ok;
}

void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() == QKeychain::NoError) {
        ++_chunkCount;
    } else {
        takeError(incomingJob);
        qCWarning(lcKeychainChunk) << "Unable to delete" << entryKey() << "chunk" << QString::number(_chunkCount)
                                   << _errorString;
    }
    Q_EMIT finished(this);
    finishJob();
}

} // namespace HKV::KeychainChunk
