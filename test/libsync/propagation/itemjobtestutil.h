#pragma once

#include "filesystem.h"
#include "propagateitemjob.h"
#include "propagationtestutil.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace PropagationTest {

// A journal row of path whose etag and file id name the path.
inline void addRecord(HKV::SyncJournalDb *journal, const QString &path,
                      VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile, const QByteArray &checksum = {})
{
    HKV::SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._etag = "etag-" + path.toUtf8();
    record._fileId = "id-" + path.toUtf8();
    record._modtime = 1000;
    record._checksumHeader = checksum;
    QVERIFY(journal->setFileRecord(record));
}

// The journal row of path as the sync that last saw its local file left it: only such a file
// does discovery remove.
inline void addSyncedRecord(HKV::SyncJournalDb *journal, const QString &path, const QString &localFile)
{
    addRecord(journal, path);
    HKV::SyncJournalFileRecord record;
    QVERIFY(journal->getFileRecord(path, &record));
    record._modtime = HKV::FileSystem::getModTime(localFile);
    record._fileSize = HKV::FileSystem::getSize(localFile);
    QVERIFY(journal->setFileRecord(record));
}

inline bool hasRecord(HKV::SyncJournalDb *journal, const QString &path)
{
    HKV::SyncJournalFileRecord record;
    return journal->getFileRecord(path, &record) && record.isValid();
}

// Starts one item job and waits for its end; its item carries the outcome.
inline HKV::SyncFileItem::Status runJob(HKV::PropagateItemJob *job)
{
    QSignalSpy finished(job, &HKV::PropagatorJob::finished);
    job->scheduleSelfOrChild();
    // Generous: a job against the in-process server is quick, but a loaded machine can stall it.
    if (finished.isEmpty() && !finished.wait(30000))
        return HKV::SyncFileItem::NoStatus;
    return job->item()->_status;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The base of the item job tests: a sync folder with its journal and propagator and the test
// server, made anew for each test function by init().
class ItemJobTestBase : public QObject
{
protected:
    std::unique_ptr<ServerFixture> _env;

    HKV::QuenmarkPropagator *propagator() { return _env->fixture->propagator.get(); }
    HKV::SyncJournalDb *journal() { return _env->fixture->journal.get(); }
    QString local(const QString &relative) { return _env->fixture->localPath + relative; }
};

} // namespace PropagationTest
