/*
 * Tests the virtual files plugin in extended attribute mode, where a placeholder keeps the file's
 * name and is told apart by a marker attribute together with a size of one byte. Helpers read and
 * write the marker with system calls, apart from the plugin, so that the tests can prepare states
 * and check what the plugin stored. The tests cover recognising the marker, classifying entries
 * through the local directory reader, creating placeholders and dehydrating files in place. Some
 * fill a file's attribute space first, to make the marker fail and to check that the file survives
 * untouched.
 */
#include "vazer_vio_local.h"
#include "vazerenums.h"
#include "vfstestutil.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <cerrno>

#include <sys/xattr.h>
#include <unistd.h>

using namespace VfsTest;
using HKV::PinState;
using HKV::Vfs;
using VAzerEnums::ItemType;

namespace {

constexpr char markerName[] = "user.brackwind.hydrate_exec";
// The length is given because the zero byte belongs to the value; built from the pointer alone,
// the array would stop at seven bytes.
const QByteArray marker("Parvell\0", 8);

// Returns a null array when the attribute cannot be read, be it that the file or the attribute is
// missing or that the value exceeds the buffer. Tests use this to check that no marker was left
// behind.
QByteArray markerOf(const QString &path)
{
    QByteArray value(512, '\0');
    const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), markerName, value.data(), value.size());
    return length < 0 ? QByteArray() : value.left(length);
}

// With flags 0 the call creates the attribute or replaces its value. It follows links, so a link's
// path would mark the target.
bool setMarker(const QString &path, const QByteArray &value = marker)
{
    return ::setxattr(QFile::encodeName(path).constData(), markerName, value.constData(), value.size(), 0) == 0;
}

// Fills the attribute space of the file until the file system refuses more, so that setting
// the marker fails as on a file system without room for it. False when it never refuses.
bool fillAttributeSpace(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    int count = 0;
    // Large values use up the room quickly and smaller ones then fill what is left, down to a
    // single byte. At 64 attributes a size, the loop ends after 320 at most, even on a file system
    // that takes them all.
    for (const int size : {1024, 256, 64, 16, 1}) {
        const QByteArray value(size, 'x');
        for (int i = 0; i < 64; ++i) {
            // The counter runs on across the sizes. A repeated name would replace an earlier value
            // instead of taking more room.
            const QByteArray name = "user.filler" + QByteArray::number(count++);
            if (::setxattr(file.constData(), name.constData(), value.constData(), value.size(), 0) != 0) {
                // Only these two errors mean that the space is used up. Any other, such as missing
                // support for attributes, says nothing about room, so the caller skips its test.
                if (errno != ENOSPC && errno != E2BIG)
                    return false;
                // Leaves only the inner loop; the next smaller size may still fit.
                break;
            }
        }
    }
    // The marker itself is the final proof. If it does fit, it stays on the file, which does no
    // harm as the callers skip on false.
    return !setMarker(path);
}

// Lists the folder with the local directory reader, which asks the strategy for every entry.
QMap<QString, ItemType> listedTypes(const QString &folder, Vfs *vfs)
{
    QMap<QString, ItemType> types;
    auto *handle = vazer_vio_local_opendir(folder);
    // An empty map makes the caller's lookup fall back to its default, so the comparison there
    // fails.
    if (!handle)
        return types;
    while (const auto entry = vazer_vio_local_readdir(handle, vfs, false))
        types.insert(QString::fromUtf8(entry->path), entry->type);
    vazer_vio_local_closedir(handle);
    return types;
}

} // namespace

// The tests set the marker with setMarker where they examine recognition and let the plugin set it
// where they examine creation, so a mistake shared by both sides of the plugin would still show.
class TestVfsXAttr : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void recognisesTheMarker_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: no attribute
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dehydrated");

        // Both conditions hold here, the marker and the one-byte size; each row below breaks or
        // varies one of them.
        QTest::newRow("marker") << marker << QByteArray(" ") << true;
        // The last byte is dropped before comparing.
        QTest::newRow("without the zero byte") << QByteArray("Parvell") << QByteArray(" ") << false;
        // Dropping the X leaves "Parvell", which matches. In the row above, the same step leaves
        // "Parvel", which does not.
        QTest::newRow("another byte at the end") << QByteArray("ParvellX") << QByteArray(" ") << true;
        QTest::newRow("other text") << QByteArray("Other\0", 6) << QByteArray(" ") << false;
        QTest::newRow("too long") << QByteArray(300, 'P') << QByteArray(" ") << false;
        // Sets the attribute with no bytes in it, so there is no last byte to drop. The null array
        // in the next row sets no attribute at all.
        QTest::newRow("empty value") << QByteArray("") << QByteArray(" ") << false;
        QTest::newRow("no attribute") << QByteArray() << QByteArray(" ") << false;
        // Written to since it was made: it holds content of its own now.
        QTest::newRow("marked file with content") << marker << QByteArray("my notes") << false;
        QTest::newRow("marked empty file") << marker << QByteArray() << false;
    }

    // The marker is written after the content, and only if the row has one. Removing the file at
    // the end must turn the answer to false in each case.
    void recognisesTheMarker()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, content);
        QFETCH(bool, dehydrated);

        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        const QString path = folder.writeLocal(QStringLiteral("a.txt"), content);
        if (!value.isNull())
            QVERIFY(setMarker(path, value));
        QCOMPARE(folder.vfs()->isDehydratedPlaceholder(path), dehydrated);
        QFile::remove(path);
        QVERIFY(!folder.vfs()->isDehydratedPlaceholder(path));
    }

    // Reading the attribute through the link would find the target's marker. The check on the
    // target proves that the marker is in place and that the refusal is due to the link.
    void linkToAPlaceholderIsNone()
    {
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        const QString target = folder.writeLocal(QStringLiteral("a.txt"), " ");
        QVERIFY(setMarker(target));
        const QString link = folder.localPath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(folder.vfs()->isDehydratedPlaceholder(target));
        QVERIFY(!folder.vfs()->isDehydratedPlaceholder(link));
    }

    // What the local listing makes of each entry, from the marker, the size and the pin state.
    void classifiesListedEntries_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "folder" or "link" (to a marked placeholder)
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<PinState>("pin"); // set on the entry's folder
        QTest::addColumn<ItemType>("expected");

        const QString file = QStringLiteral("file");
        const QByteArray one(" ");
        // For a placeholder the pin state chooses between fetching and leaving it: AlwaysLocal
        // asks for a download, while OnlineOnly and Unspecified keep it virtual.
        QTest::newRow("placeholder kept local")
                << file << one << true << PinState::AlwaysLocal << ItemType::ItemTypeVirtualFileDownload;
        QTest::newRow("placeholder online only")
                << file << one << true << PinState::OnlineOnly << ItemType::ItemTypeVirtualFile;
        QTest::newRow("placeholder unspecified")
                << file << one << true << PinState::Unspecified << ItemType::ItemTypeVirtualFile;
        // For a file with content it is the other way round: only OnlineOnly changes the type,
        // asking for dehydration.
        QTest::newRow("file online only") << file << QByteArray("content") << false << PinState::OnlineOnly
                                          << ItemType::ItemTypeVirtualFileDehydration;
        QTest::newRow("file unspecified")
                << file << QByteArray("content") << false << PinState::Unspecified << ItemType::ItemTypeFile;
        QTest::newRow("file kept local") << file << QByteArray("content") << false << PinState::AlwaysLocal
                                         << ItemType::ItemTypeFile;
        // A placeholder written to is a local change, not a placeholder any more.
        QTest::newRow("edited placeholder")
                << file << QByteArray("my notes") << true << PinState::Unspecified << ItemType::ItemTypeFile;
        QTest::newRow("edited placeholder kept local")
                << file << QByteArray("my notes") << true << PinState::AlwaysLocal << ItemType::ItemTypeFile;
        // Folders hold no content to drop, so the pin state leaves their type alone.
        QTest::newRow("folder online only") << QStringLiteral("folder") << QByteArray() << false << PinState::OnlineOnly
                                            << ItemType::ItemTypeDirectory;
        // The marker calls follow links: a link must not be judged by what it points at.
        QTest::newRow("link to a placeholder")
                << QStringLiteral("link") << one << true << PinState::Unspecified << ItemType::ItemTypeSoftLink;
        QTest::newRow("link online only")
                << QStringLiteral("link") << one << true << PinState::OnlineOnly << ItemType::ItemTypeSoftLink;
    }

    // Prepares a file outside the listed folder, turns it into the wanted kind of entry inside,
    // pins the folder and compares what the listing reports.
    void classifiesListedEntries()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, marked);
        QFETCH(PinState, pin);
        QFETCH(ItemType, expected);

        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        // Outside the listed folder, so that only the entry itself is listed.
        const QString placeholder = folder.writeLocal(QStringLiteral("elsewhere/target"), content);
        if (marked)
            QVERIFY(setMarker(placeholder));
        const QString entry = folder.localPath(QStringLiteral("docs/entry"));
        folder.writeLocal(QStringLiteral("docs/sibling"), "sibling");
        // A rename keeps content and attributes, so the marked file itself becomes the entry. A
        // link leaves it outside and only points to it, and a folder entry makes no use of it.
        if (kind == QLatin1String("file"))
            QVERIFY(QFile::rename(placeholder, entry));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(placeholder, entry));
        else
            QVERIFY(QDir().mkpath(entry));
        // The root comes first, since a state set on the empty path replaces those below it. In
        // the other order the pin on docs would be lost.
        QVERIFY(folder.vfs()->setPinState(QString(), PinState::Unspecified));
        QVERIFY(folder.vfs()->setPinState(QStringLiteral("docs"), pin));

        const auto types = listedTypes(folder.localPath(QStringLiteral("docs")), folder.vfs());
        // The fallback is a type that no row expects, so an entry missing from the listing fails
        // the test instead of passing for some other type.
        QCOMPARE(types.value(QStringLiteral("entry"), ItemType::ItemTypeSkipError), expected);
        // The unmarked neighbour must remain a plain file, whatever the entry became. Under
        // OnlineOnly it would be due for dehydration itself, so it is not checked there.
        if (pin != PinState::OnlineOnly)
            QCOMPARE(types.value(QStringLiteral("sibling")), ItemType::ItemTypeFile);
    }

    void createsPlaceholders_data()
    {
        QTest::addColumn<QByteArray>("existing"); // null: no file
        QTest::addColumn<qint64>("itemSize");
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<QString>("error"); // empty: success

        const qint64 mtime = PluginFolder::baseMtime;
        QTest::newRow("new") << QByteArray() << qint64(10) << mtime << QString();
        QTest::newRow("over a placeholder") << QByteArray(" ") << qint64(10) << mtime << QString();
        // Ten bytes match the item's size of 10, so the file is the item's own and may give way.
        // Against a size of 20 in the next row the same bytes are someone's other content and must
        // stay.
        QTest::newRow("over the item's own file") << QByteArray("0123456789") << qint64(10) << mtime << QString();
        QTest::newRow("over another file")
                << QByteArray("0123456789") << qint64(20) << mtime
                << QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
        QTest::newRow("without modification time")
                << QByteArray() << qint64(10) << qint64(0)
                << QStringLiteral("Error updating metadata due to invalid modification time");
    }

    // The placeholder takes the item's own path, as there is no suffix to add. After a failure, a
    // file that was there must keep its content and bear no marker, and no new file may appear.
    void createsPlaceholders()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint64, itemSize);
        QFETCH(qint64, itemMtime);
        QFETCH(QString, error);

        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        // Rows without an existing file write nothing into docs, so the folder is made here.
        QDir().mkpath(folder.localPath(QStringLiteral("docs")));
        const QString path = folder.localPath(QStringLiteral("docs/a.txt"));
        if (!existing.isNull())
            folder.writeLocal(QStringLiteral("docs/a.txt"), existing);

        const auto result
                = folder.vfs()->createPlaceholder(remoteItem(QStringLiteral("docs/a.txt"), itemSize, itemMtime));
        if (error.isEmpty()) {
            QVERIFY2(result, qPrintable(result.error()));
            QCOMPARE(readFile(path), QByteArray(" "));
            QCOMPARE(modTime(path), itemMtime);
            // Compares all eight bytes, the zero byte included. This is stricter than
            // isDehydratedPlaceholder, which would accept another last byte.
            QCOMPARE(markerOf(path), marker);
            QVERIFY(folder.vfs()->isDehydratedPlaceholder(path));
            return;
        }
        QCOMPARE(result.error(), error);
        QCOMPARE(QFile::exists(path), !existing.isNull());
        if (!existing.isNull())
            QCOMPARE(readFile(path), existing);
        QVERIFY(markerOf(path).isNull());
    }

    // A file that cannot take the marker is left as it was: a one-byte file without marker would
    // read as a local change of the remote file at the next run.
    void markerFailureLeavesTheFileAlone()
    {
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        // One byte gets past the check for a foreign file, as in the row "over a placeholder", so
        // the call reaches the marker step. An "x" instead of a space makes an overwrite visible.
        const QString path = folder.writeLocal(QStringLiteral("a.txt"), "x", 1600000000);
        if (!fillAttributeSpace(path))
            QSKIP("the file system has room for any number of attributes");

        const auto result = folder.vfs()->createPlaceholder(remoteItem(QStringLiteral("a.txt"), 10));
        QCOMPARE(result.error(), QStringLiteral("Failed to set the extended attribute"));
        QCOMPARE(readFile(path), QByteArray("x"));
        QCOMPARE(modTime(path), 1600000000);
    }

    // The path stays the same: content shrinks to one space, while the modification time of the
    // synced file is kept.
    void dehydratesInPlace()
    {
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        const auto item = folder.addSyncedFile(QStringLiteral("docs/a.txt"), "content");
        const auto result = folder.vfs()->dehydratePlaceholder(item);
        QVERIFY2(result, qPrintable(result.error()));
        const QString path = folder.localPath(QStringLiteral("docs/a.txt"));
        QCOMPARE(readFile(path), QByteArray(" "));
        QCOMPARE(modTime(path), PluginFolder::baseMtime);
        QVERIFY(folder.vfs()->isDehydratedPlaceholder(path));
    }

    // Only the dehydrated file loses its inherited "always local"; in this mode the item has no
    // rename target, and a state set on the empty path would replace every state of the folder.
    void dehydrationResetsOnlyTheFilesPinState()
    {
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        Vfs &vfs = *folder.vfs();
        const auto item = folder.addSyncedFile(QStringLiteral("docs/a.txt"), "content");
        // Set from the root downwards, because a later state on the empty path would wipe the two
        // that follow.
        QVERIFY(vfs.setPinState(QString(), PinState::OnlineOnly));
        QVERIFY(vfs.setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));
        QVERIFY(vfs.setPinState(QStringLiteral("other.txt"), PinState::AlwaysLocal));

        QVERIFY(vfs.dehydratePlaceholder(item));
        // An explicit state on the file shields it from the folder's AlwaysLocal, which would
        // otherwise have the new placeholder downloaded again. The three checks below catch a
        // state written to the wrong path.
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs/a.txt")), PinState::Unspecified);
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("docs")), PinState::AlwaysLocal);
        QCOMPARE(rawPinState(folder.journal(), QStringLiteral("other.txt")), PinState::AlwaysLocal);
        QCOMPARE(rawPinState(folder.journal(), QString()), PinState::OnlineOnly);
    }

    // Files of read-only shares are read-only on disk.
    void dehydratesAReadOnlyFile()
    {
        if (geteuid() == 0)
            QSKIP("root writes to read-only files anyway");
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        const auto item = folder.addSyncedFile(QStringLiteral("a.txt"), "content");
        const QString path = folder.localPath(QStringLiteral("a.txt"));
        // Done after the file has been written, so only the dehydration meets the missing write
        // permission.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));

        const auto result = folder.vfs()->dehydratePlaceholder(item);
        QVERIFY2(result, qPrintable(result.error()));
        QVERIFY(folder.vfs()->isDehydratedPlaceholder(path));
        // Write access gained for the replacement must not outlast it.
        QVERIFY(!QFileInfo(path).isWritable());
    }

    // Removing the file first would leave nothing when the placeholder cannot be made, which the
    // next run would pass on to the server as a local deletion.
    void failedDehydrationKeepsTheFile()
    {
        PluginFolder folder(Vfs::XAttr);
        QVERIFY(folder.vfs());
        const auto item = folder.addSyncedFile(QStringLiteral("a.txt"), "content");
        const QString path = folder.localPath(QStringLiteral("a.txt"));
        if (!fillAttributeSpace(path))
            QSKIP("the file system has room for any number of attributes");

        // The error must be the marker's own, which shows that dehydration got as far as that
        // step. Content and time are then compared with the synced file's.
        QCOMPARE(folder.vfs()->dehydratePlaceholder(item).error(),
                 QStringLiteral("Failed to set the extended attribute"));
        QCOMPARE(readFile(path), QByteArray("content"));
        QCOMPARE(modTime(path), PluginFolder::baseMtime);
    }
};

// Like the suffix tests, this needs no display, only a file system that supports user attributes.
QTEST_GUILESS_MAIN(TestVfsXAttr)
#include "testvfsxattr.moc"
