/*
 * Checks how Vfs plug-ins are found, judged and instantiated, by steering Qt's library paths at
 * folders of good and faulty test plug-ins. The path list is emptied before a test function or
 * data row starts, so a test names the folders it wants through usePluginFolders(). Outcomes are
 * read from three sides: the returned object, the messages caught by a LogCapture, and the
 * process's memory map, which shows whether a library was really mapped. The capture has to be
 * created before the calls whose messages are counted.
 */
#include "logcapture.h"
#include "plugin.h"
#include "scratchdir.h"
#include "vfsoff.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

using namespace ParvellTest;
using HKV::Vfs;

namespace {

// The macro has to expand to a string literal, since it is joined with the slash at compile time
// inside QStringLiteral.
QString pluginFolder(const QString &name)
{
    return QStringLiteral(TEST_VFS_PLUGIN_DIR "/") + name;
}

// Whether the test plug-in of that folder is mapped into this process.
bool isLoaded(const QString &folder)
{
    // Linux lists the files mapped into the process here with their full paths, so finding the
    // folder means that a library from it is mapped.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read the process's memory map");
    // The closing slash makes the match end at the folder name: "suffix/" is not found in a path
    // through a folder called "suffixes".
    return maps.readAll().contains(QFile::encodeName(pluginFolder(folder) + QLatin1Char('/')));
}

// Plug-ins are searched along the library paths only: point them at the given test folders.
void usePluginFolders(const QStringList &folders)
{
    QStringList paths;
    for (const auto &folder : folders)
        paths.append(pluginFolder(folder));
    // The call replaces the earlier list instead of adding to it, so folders named by a previous
    // row drop out of the search.
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace

class TestPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this ahead of each data row as well, not just once per test function.
    void init() { usePluginFolders({}); }

    void fileNames()
    {
        QCOMPARE(HKV::pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")),
                 QStringLiteral("Parvellsync_vfs_suffix"));
        QCOMPARE(HKV::pluginFileName(QStringLiteral("vfs"), QStringLiteral("drasnel")),
                 QStringLiteral("Parvellsync_vfs_drasnel"));
    }

    void withoutPlugins()
    {
        ScratchDir empty;
        QCoreApplication::setLibraryPaths({empty.path()});
        LogCapture capture;

        // Off needs no plug-in: it is the answer when nothing else can run, it counts as
        // available, and createVfsFromPlugin() makes a VfsOff for it.
        QCOMPARE(HKV::bestAvailableVfsMode(), Vfs::Off);
        QVERIFY(HKV::isVfsPluginAvailable(Vfs::Off));
        const auto off = HKV::createVfsFromPlugin(Vfs::Off);
        QVERIFY(qobject_cast<HKV::VfsOff *>(off.get()));
        QVERIFY(!off->parent());

        QVERIFY(!HKV::isVfsPluginAvailable(Vfs::WindowsCfApi));
        QVERIFY(!HKV::createVfsFromPlugin(Vfs::WithSuffix));
        // One message over all the calls since the capture began: probing several modes for the
        // best one must not log a critical message for each plug-in that is absent.
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Could not load plugin: not existent or bad metadata")),
                 1);
    }

    void goodPluginCreatesItsMode_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::newRow("suffix") << QStringLiteral("suffix") << Vfs::WithSuffix;
        QTest::newRow("xattr") << QStringLiteral("xattr") << Vfs::XAttr;
        QTest::newRow("drasnel") << QStringLiteral("drasnel") << Vfs::Drasnel;
    }

    void goodPluginCreatesItsMode()
    {
        QFETCH(QString, folder);
        QFETCH(Vfs::Mode, mode);
        usePluginFolders({folder});
        LogCapture capture;

        QVERIFY(HKV::isVfsPluginAvailable(mode));
        // Asking for availability is enough to map the library; nothing has been created at this
        // point.
        QVERIFY(isLoaded(folder));
        const auto first = HKV::createVfsFromPlugin(mode);
        const auto second = HKV::createVfsFromPlugin(mode);
        QVERIFY(first && second);
        QCOMPARE(first->mode(), mode);
        // Two calls must give two objects. Handing out one shared instance would let the two
        // owners delete it twice.
        QVERIFY(first.get() != second.get());
        QVERIFY(!first->parent());
        QCOMPARE(capture.count(QtInfoMsg, QStringLiteral("Created VFS instance from plugin")), 2);
    }

    void badPluginRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Vfs::Mode>("mode");
        // Available and loaded differ on purpose. Bad metadata or a missing dependency leaves
        // nothing mapped, a missing or unwilling factory is noticed with the library mapped, and
        // "plainobject" passes as available and fails when an instance is created.
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong IID") << QStringLiteral("wrongiid") << Vfs::WithSuffix << false << false
                                   << QStringLiteral("Plugin has wrong IID");
        QTest::newRow("wrong type") << QStringLiteral("wrongtype") << Vfs::WithSuffix << false << false
                                    << QStringLiteral("Plugin has wrong type");
        QTest::newRow("wrong version") << QStringLiteral("wrongversion") << Vfs::WithSuffix << false << false
                                       << QStringLiteral("Plugin has wrong version");
        QTest::newRow("missing dependency") << QStringLiteral("missingdependency") << Vfs::XAttr << false << false
                                            << QStringLiteral("Plugin failed to load:");
        QTest::newRow("no factory") << QStringLiteral("nofactory") << Vfs::WithSuffix << false << true
                                    << QStringLiteral("does not implement PluginFactory");
        QTest::newRow("factory unavailable") << QStringLiteral("unavailabledrasnel") << Vfs::Drasnel << false << true
                                             << QStringLiteral("cannot run on this machine");
        QTest::newRow("creates no Vfs") << QStringLiteral("plainobject") << Vfs::WithSuffix << true << true
                                        << QStringLiteral("does not create a Vfs instance");
    }

    void badPluginRefused()
    {
        QFETCH(QString, folder);
        QFETCH(Vfs::Mode, mode);
        QFETCH(bool, available);
        QFETCH(bool, loaded);
        QFETCH(QString, message);
        usePluginFolders({folder});
        LogCapture capture;

        QCOMPARE(HKV::isVfsPluginAvailable(mode), available);
        QVERIFY(!HKV::createVfsFromPlugin(mode));
        QCOMPARE(isLoaded(folder), loaded);
        QVERIFY2(capture.contains(message), qPrintable(message));
        // The "creates no Vfs" row skips this check, because its mode counts as available.
        if (!available)
            QCOMPARE(HKV::bestAvailableVfsMode(), Vfs::Off);
    }

    void missingDependencyNamesTheCause()
    {
        usePluginFolders({QStringLiteral("missingdependency")});
        LogCapture capture;
        QVERIFY(!HKV::isVfsPluginAvailable(Vfs::XAttr));
        QVERIFY(capture.contains(QStringLiteral("libparvelltestmissingdependency.so")));
    }

    void preferenceOrder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<Vfs::Mode>("best");
        // The folder list starts with xattr while Drasnel is expected: the mode decides, not the
        // place in the search path.
        QTest::newRow("all three") << QStringList{"xattr", "suffix", "drasnel"} << Vfs::Drasnel;
        QTest::newRow("suffix before xattr") << QStringList{"xattr", "suffix"} << Vfs::WithSuffix;
        QTest::newRow("xattr alone") << QStringList{"xattr"} << Vfs::XAttr;
        // A mode whose helper is missing must not win over one that can run.
        QTest::newRow("drasnel cannot run") << QStringList{"unavailabledrasnel", "suffix"} << Vfs::WithSuffix;
        QTest::newRow("only drasnel, cannot run") << QStringList{"unavailabledrasnel"} << Vfs::Off;
    }

    void preferenceOrder()
    {
        QFETCH(QStringList, folders);
        QFETCH(Vfs::Mode, best);
        usePluginFolders(folders);
        QCOMPARE(HKV::bestAvailableVfsMode(), best);
        QVERIFY(!HKV::isVfsPluginAvailable(Vfs::WindowsCfApi));
    }
};

QTEST_GUILESS_MAIN(TestPlugin)
#include "testplugin.moc"
