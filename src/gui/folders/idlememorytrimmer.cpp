#include "idlememorytrimmer.h"

#include "progressdispatcher.h"
#include "progressinfo.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QLoggingCategory>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

Q_LOGGING_CATEGORY(lcIdleMemoryTrimmer, "brackwind.gui.memory", QtInfoMsg)

namespace HKV {

const int IdleMemoryTrimmer::defaultIdleMs = SyncEngine::touchedFilesKeptMs + 5000;

qint64 IdleMemoryTrimmer::residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

IdleMemoryTrimmer::IdleMemoryTrimmer(int idleMs, QObject *parent)
    : QObject(parent)
{
    _idleTimer.setSingleShot(true);
    _idleTimer.setInterval(idleMs);
    connect(&_idleTimer, &QTimer::timeout, this, &IdleMemoryTrimmer::trimIfIdle);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
            &IdleMemoryTrimmer::slotProgressInfo);
}

IdleMemoryTrimmer::~IdleMemoryTrimmer() = default;

void IdleMemoryTrimmer::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    // A queue of runs restarts the wait with each one that ends: the trim comes after the last.
    if (progress.status() == ProgressInfo::Done)
        _idleTimer.start();
}

void IdleMemoryTrimmer::trimIfIdle()
{
    // A run that started meanwhile frees more when it ends; its end brings the trim.
    if (SyncEngine::s_anySyncRunning)
        return;
    const qint64 before = residentBytes();
    SyncJournalDb::releaseCachedMemory();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    const qint64 after = residentBytes();
    qCInfo(lcIdleMemoryTrimmer) << "Returned" << (before - after) / 1024 << "KiB to the system after the sync";
    Q_EMIT trimmed(before, after);
}

} // namespace HKV
