// The journal file of a sync folder, opened on any bytes: the journal reads and writes what it
// finds, and moves a file aside only when it is damaged. A file that passes SQLite's own
// consistency check, as a valid journal with a few changed bytes often does, is the user's
// journal and stays where it is.

#include "fuzzsupport.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

using namespace HKV;

namespace {
// Read without locking or writing anything beside the file.
bool passesQuickCheck(const QString &path)
{
    const QByteArray uri = "file:" + QFile::encodeName(path) + "?immutable=1";
    sqlite3 *db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt *check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK
            && sqlite3_step(check) == SQLITE_ROW)
            ok = qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok") == 0;
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return ok;
}

void useJournal(SyncJournalDb &journal)
{
    if (!journal.open())
        return;
    SyncJournalFileRecord record;
    journal.getFileRecord(QByteArray("a/b"), &record);
    const auto ignore = [](const SyncJournalFileRecord &) {};
    journal.listFilesInPath("a", ignore);
    journal.getFilesBelowPath("", ignore);
    journal.getFileRecordCount();
    bool ok = false;
    journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    journal.errorBlacklistEntry(QStringLiteral("a/b"));
    journal.getDownloadInfo(QStringLiteral("a/b"));
    journal.getUploadInfo(QStringLiteral("a/b"));
    journal.getPollInfos();
    journal.conflictRecordPaths();
    journal.dataFingerprint();
    journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    journal.internalPinStates().rawList();
    journal.e2EeLockedFolders();

    record._path = "a/new";
    record._type = VAzerEnums::ItemTypeFile;
    record._etag = "etag";
    journal.setFileRecord(record);
    journal.commit(QStringLiteral("fuzz"));
    journal.close();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral(".sync_fuzz.db"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const bool wellFormed = passesQuickCheck(path);

    {
        SyncJournalDb journal(path);
        useJournal(journal);
    }

    QDir folder(dir.path());
    const QStringList movedAside = folder.entryList({QStringLiteral("*.broken-*")}, QDir::Files | QDir::Hidden);
    if (wellFormed)
        FUZZ_CHECK(movedAside.isEmpty() && QFile::exists(path));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    return 0;
}
