#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qt6keychain/keychain.h>

namespace HKV {
class Account;
}

namespace HKV::KeychainChunk {

// One value in the system keychain, stored whole under its key. Jobs delete themselves after
// finished() unless auto delete is switched off; exec() runs a job to its end synchronously.
class PARVELLSYNC_EXPORT Job : public QObject
{
    Q_OBJECT
public:
    ~Job() override;

    QKeychain::Error error() const { return _error; }
    QString errorString() const { return _errorString; }
    QByteArray binaryData() const { return _chunkBuffer; }
    QString textData() const { return QString::fromUtf8(_chunkBuffer); }
    bool insecureFallback() const { return _insecureFallback; }
    bool autoDelete() const { return _autoDelete; }
    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }
    void setAppName(const QString &appName) { _appName = appName; }
    void setEntryNotFoundExpected(bool expected) { _entryNotFoundExpected = expected; }

protected:
    Job(Account *account, const QString &key, bool keychainMigration, QObject *parent);

    // Name of the keychain entry: the key itself, or with an account the account's keychain key.
    QString entryKey() const;
    // Gives an inner QtKeychain job this job's settings; its result is taken by the caller.
    void prepare(QKeychain::Job *inner) const;
    void takeError(const QKeychain::Job *inner);
    // With auto delete on, deletes this job once the event loop is reached again.
    void finishJob();
    // exec()'s result once the job finished; jobName names the job in the warning.
    bool execResult(const char *jobName);

    QString _serviceName;
    Account *_account = nullptr;
    QString _key;
    QString _appName;
    bool _insecureFallback = false;
    bool _autoDelete = true;
    bool _keychainMigration = false;
    bool _entryNotFoundExpected = false;
    QKeychain::Error _error = QKeychain::NoError;
    QString _errorString;
    int _chunkCount = 0;
    QByteArray _chunkBuffer;
};

class PARVELLSYNC_EXPORT WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

    void start();
    // Starts the job and waits for it in a local event loop; true when written.
    bool exec();

Q_SIGNALS:
    void finished(HKV::KeychainChunk::WriteJob *job);

private Q_SLOTS:
    void slotWriteJobDone(QKeychain::Job *incomingJob);
};

class PARVELLSYNC_EXPORT ReadJob : public Job
{
    Q_OBJECT
public:
    // With keychainMigration the key is built without the account id, as older clients stored it.
    ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
    explicit ReadJob(const QString &key, QObject *parent = nullptr);

    void start();
    // True when read; the value is then in binaryData() and textData().
    bool exec();

Q_SIGNALS:
    void finished(HKV::KeychainChunk::ReadJob *job);

private Q_SLOTS:
    void slotReadJobDone(QKeychain::Job *incomingJob);

private:
    bool _retryOnKeyChainError = true;
};

class PARVELLSYNC_EXPORT DeleteJob : public Job
{
    Q_OBJECT
public:
    DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
    explicit DeleteJob(const QString &key, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(HKV::KeychainChunk::DeleteJob *job);

private Q_SLOTS:
    void slotDeleteJobDone(QKeychain::Job *incomingJob);
};

} // namespace HKV::KeychainChunk
