/*
 * Checks how NotificationSoundPlayer drives a sound back end and how it turns a sound source into
 * a path on disk. The play tests give the player a RecordingBackend, which the player then owns,
 * while the test object keeps a raw pointer to read the recorded calls and to fire onFinished by
 * hand. The player acts on that report through the event loop, so those tests run the loop before
 * they look at the result. The path tests call resolveToFilesystemPath and compare paths and file
 * contents in the cache or temporary folder.
 */
#include "envguard.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "notificationsoundplayer.h"
#include "ownprocess.h"
#include "scratchdir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QString linuxWarning
        = QStringLiteral("libcanberra was not available at build time; notification sound is silent");

// A back end that records what the player asks of it and finishes when the test says so.
class RecordingBackend : public NotificationSoundPlayer::Backend
{
public:
    // loopsItself decides which side counts the loops, needsPath whether a source has to become a
    // file path before the back end sees it.
    RecordingBackend(bool loopsItself, bool needsPath)
        : _loopsItself(loopsItself)
        , _needsPath(needsPath)
    { }
    void setSource(const QString &source) override { sources.append(source); }
    void play(int loops) override { plays.append(loops); }
    void stop() override { ++stops; }
    bool handlesLoopsItself() const override { return _loopsItself; }
    bool needsFilesystemPath() const override { return _needsPath; }

    // Each call appends, so the length of a list is the number of calls and its order is theirs.
    QStringList sources;
    QList<int> plays;
    int stops = 0;

private:
    bool _loopsItself;
    bool _needsPath;
};

// A file that cannot be opened reads the same as an empty one; extractedOnceIntoTheCache therefore
// checks that the resource is not empty before it compares copies with it.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opened and write() took the whole content. Truncate drops the old bytes,
// so a shorter text leaves no tail of them.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

class TestNotificationSoundPlayer : public QObject
{
    Q_OBJECT

    RecordingBackend *backend = nullptr;

    // The raw pointer is taken before the move, as the unique_ptr is empty afterwards. The player
    // owns the back end, so the pointer is good only while that player lives, and a second call
    // points it at the newer back end.
    std::unique_ptr<NotificationSoundPlayer> playerWith(bool loopsItself, bool needsPath = false)
    {
        auto recording = std::make_unique<RecordingBackend>(loopsItself, needsPath);
        backend = recording.get();
        return std::make_unique<NotificationSoundPlayer>(std::move(recording));
    }

private Q_SLOTS:
    // The back end of this platform plays nothing: playing goes true and, after the event loop
    // ran, false again; it warns once per player.
    void linuxBackendIsSilent()
    {
        LogCapture log;
        NotificationSoundPlayer player;
        player.setSource(QStringLiteral("qrc:///client/theme/call-notification.wav"));
        // Nine loops still give only two changes of playing, one to true and one to false.
        player.setLoops(9);
        QSignalSpy playing(&player, &NotificationSoundPlayer::playingChanged);

        player.play();
        QVERIFY(player.playing());
        QCOMPARE(playing.count(), 1);
        QCOMPARE(log.count(QtWarningMsg, linuxWarning), 1);
        // Runs the event loop until playing is false or the time is up; right after play() it is
        // still true, as checked above.
        QTRY_VERIFY(!player.playing());
        QCOMPARE(playing.count(), 2);

        player.play();
        QTRY_VERIFY(!player.playing());
        QCOMPARE(log.count(QtWarningMsg, linuxWarning), 1);

        // The same capture goes on counting, so the new player takes the total from 1 to 2.
        NotificationSoundPlayer another;
        another.setSource(player.source());
        another.play();
        QTRY_VERIFY(!another.playing());
        QCOMPARE(log.count(QtWarningMsg, linuxWarning), 2);
    }

    // The back end's report, posted to the event loop, reaches no player that is gone.
    void playerGoneBeforeTheReport()
    {
        // On the heap, so that it can be destroyed between play() and the event loop. The test
        // compares nothing: it passes if delivering the report does no harm.
        auto player = std::make_unique<NotificationSoundPlayer>();
        player->setSource(QStringLiteral("qrc:///client/theme/call-notification.wav"));
        player->play();
        player.reset();
        // Two passes, so that something posted during the first is delivered as well.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void playWithoutWhatToPlay_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("loops");

        // Each row lacks one thing: the first two have a source but no positive loop count, the
        // last has three loops but nothing to play.
        QTest::newRow("no loops") << "qrc:/test/player.wav" << 0;
        QTest::newRow("negative loops") << "qrc:/test/player.wav" << -1;
        QTest::newRow("no source") << "" << 3;
    }
    void playWithoutWhatToPlay()
    {
        QFETCH(QString, source);
        QFETCH(int, loops);

        const auto player = playerWith(false);
        player->setSource(source);
        player->setLoops(loops);
        // The setter keeps the number as given, -1 included; it is play() that refuses it.
        QCOMPARE(player->loops(), loops);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        player->play();
        QVERIFY(!player->playing());
        QCOMPARE(playing.count(), 0);
        // Not even the source was handed over, so the refusal comes before the back end is
        // touched.
        QVERIFY(backend->sources.isEmpty());
        QVERIFY(backend->plays.isEmpty());
    }

    // The back end gets a source once, at the first play after it changed.
    void sourceGivenOncePerChange()
    {
        // With a back end that loops by itself, one play() of the player makes one entry in plays.
        const auto player = playerWith(true);
        QSignalSpy sourceChanged(player.get(), &NotificationSoundPlayer::sourceChanged);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        player->setSource(QStringLiteral("qrc:/a.wav"));
        QCOMPARE(sourceChanged.count(), 1);
        // Setting the source only stores it; the back end hears of it at play().
        QVERIFY(backend->sources.isEmpty());

        player->play();
        QCOMPARE(backend->sources, QStringList{QStringLiteral("qrc:/a.wav")});

        player->setSource(QStringLiteral("qrc:/a.wav"));
        QCOMPARE(sourceChanged.count(), 1);
        // Again while playing: stopped first and started anew, with no new source.
        player->play();
        QCOMPARE(backend->sources.size(), 1);
        QCOMPARE(backend->stops, 1);
        // Both entries are 1, the loop count that holds when setLoops was not called.
        QCOMPARE(backend->plays, (QList<int>{1, 1}));
        // Still the one change to true: the stop and new start in between are not signalled, so a
        // listener sees no flicker.
        QCOMPARE(playing.count(), 1);

        player->setSource(QStringLiteral("qrc:/b.wav"));
        QCOMPARE(sourceChanged.count(), 2);
        player->play();
        QCOMPARE(backend->sources, (QStringList{QStringLiteral("qrc:/a.wav"), QStringLiteral("qrc:/b.wav")}));
    }

    void stop()
    {
        const auto player = playerWith(true);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        // Stopping a player that does not play does nothing: no signal and no call to the back
        // end.
        player->stop();
        QCOMPARE(playing.count(), 0);
        QCOMPARE(backend->stops, 0);

        player->setSource(QStringLiteral("qrc:/a.wav"));
        player->play();
        player->stop();
        QVERIFY(!player->playing());
        // One change at play() and one at stop(); the second needs no event loop.
        QCOMPARE(playing.count(), 2);
        QCOMPARE(backend->stops, 1);
        // A report that comes after the stop changes nothing.
        backend->onFinished();
        // The report is queued, so the loop has to run before the counts can show that it was
        // ignored. One entry in plays means that it started no further loop either.
        QCoreApplication::processEvents();
        QCOMPARE(playing.count(), 2);
        QCOMPARE(backend->plays, QList<int>{1});
    }

    // A back end that plays once per call is called once per loop, with what is still due.
    void loops_data()
    {
        QTest::addColumn<bool>("loopsItself");
        QTest::addColumn<QList<int>>("plays");

        // With three loops the player counts down: play(3), report, play(2), report, play(1),
        // report, and playing ends. In the other row the single play(3) covers them, and its one
        // report ends it.
        QTest::newRow("one play per loop") << false << QList<int>{3, 2, 1};
        QTest::newRow("all loops in one play") << true << QList<int>{3};
    }
    void loops()
    {
        QFETCH(bool, loopsItself);
        QFETCH(QList<int>, plays);

        const auto player = playerWith(loopsItself);
        player->setSource(QStringLiteral("qrc:/a.wav"));
        player->setLoops(3);
        player->play();
        // One round per expected play. The size check comes before the report, so a play started
        // too early fails: one entry in the first round, two in the second.
        for (qsizetype i = 0; i < plays.size(); ++i) {
            QVERIFY(player->playing());
            QCOMPARE(backend->plays.size(), i + 1);
            backend->onFinished();
            // The report is queued: nothing changes inside the back end's call.
            QVERIFY(player->playing());
            // Delivers the report, which starts the next play or, after the last one, sets playing
            // to false.
            QCoreApplication::processEvents();
        }
        QVERIFY(!player->playing());
        QCOMPARE(backend->plays, plays);
    }

    // A back end that plays files gets the resource copied out, or nothing at all.
    void backendThatNeedsAFile()
    {
        const auto player = playerWith(true, true);
        player->setSource(QStringLiteral("qrc:///test/player.wav"));
        player->play();
        QCOMPARE(backend->sources.size(), 1);
        // Contents are compared and not paths; where a copy lies and what it is called is checked
        // by extractedOnceIntoTheCache.
        QCOMPARE(readFile(backend->sources.first()), readFile(QStringLiteral(":/test/player.wav")));
        QVERIFY(player->playing());

        LogCapture log;
        // From here on backend belongs to this second player, so its empty source list says
        // nothing of the first.
        const auto missing = playerWith(true, true);
        missing->setSource(QStringLiteral("/nonexistent/ring.wav"));
        missing->play();
        QVERIFY(!missing->playing());
        QVERIFY(backend->sources.isEmpty());
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Sound source does not exist:")), 1);
        // Tried again at the next play, as the source was never handed over.
        missing->play();
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Sound source does not exist:")), 2);
    }

    void resolveToFilesystemPath_data()
    {
        QTest::addColumn<QString>("source");
        // Another spelling of the source that must give the same path. Both go through the
        // function, so no row has to know where the cache folder is.
        QTest::addColumn<QString>("sameAs"); // empty: no path

        QTest::newRow("qrc with three slashes") << "qrc:///test/ring.wav"
                                                << "qrc:/test/ring.wav";
        QTest::newRow("resource path") << ":/test/ring.wav"
                                       << "qrc:/test/ring.wav";
        QTest::newRow("missing resource") << "qrc:///test/none.wav"
                                          << "";
        QTest::newRow("missing file") << "/nonexistent/ring.wav"
                                      << "";
        QTest::newRow("missing file URL") << "file:///nonexistent/ring.wav"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void resolveToFilesystemPath()
    {
        QFETCH(QString, source);
        QFETCH(QString, sameAs);

        const QString path = NotificationSoundPlayer::resolveToFilesystemPath(source);
        if (sameAs.isEmpty()) {
            QVERIFY(path.isEmpty());
            return;
        }
        // Checked first, as two failed lookups would also compare equal.
        QVERIFY(!path.isEmpty());
        QCOMPARE(path, NotificationSoundPlayer::resolveToFilesystemPath(sameAs));
    }

    void localFiles()
    {
        ScratchDir dir;
        // The name has a space, which a file URL may carry encoded; the plain path must come back
        // either way.
        const QString file = dir.writeFile(QStringLiteral("sounds/ring tone.wav"), "RIFF");
        // A local file is used where it lies: the path returned is the one passed in, not that of
        // a copy.
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(file), file);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QUrl::fromLocalFile(file).toString()), file);
    }

    // Copied into the cache under a name made of the resource path and its size, once; a copy
    // that was deleted is made again.
    void extractedOnceIntoTheCache()
    {
        const QByteArray sound = readFile(QStringLiteral(":/test/ring.wav"));
        QVERIFY(!sound.isEmpty());
        // Prefix, resource path in its colon form, and size. For a sound of 100 bytes the key
        // would be "notificationsoundplayer::/test/ring.wav:100", so a sound of another size gets
        // another file name.
        const QByteArray key = "notificationsoundplayer::/test/ring.wav:" + QByteArray::number(sound.size());
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                + QStringLiteral("/sounds/")
                + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex())
                + QStringLiteral(".wav");

        const QString path = NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/test/ring.wav"));
        QCOMPARE(path, expected);
        QCOMPARE(readFile(path), sound);

        // A mark that the resource does not hold: if it survives the next call, the existing file
        // was used and not written again.
        QVERIFY(writeFile(path, "changed"));
        // Another spelling than before, yet the same file, as the key is made of the resource path
        // and not of the text passed in.
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral(":/test/ring.wav")), path);
        QCOMPARE(readFile(path), QByteArray("changed"));

        QVERIFY(QFile::remove(path));
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:///test/ring.wav")), path);
        QCOMPARE(readFile(path), sound);
    }

    // Without a cache folder the sound goes to a temporary file that stays.
    void temporaryFileWithoutCache()
    {
        ScratchDir dir;
        const QString readOnly = dir.mkpath(QStringLiteral("cache"));
        // Read and enter only, so an ordinary user can create no folder inside it, while the cache
        // folder itself does exist.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        // On Linux QStandardPaths takes the cache location from this variable, so it must be set
        // before the sound is resolved.
        EnvGuard cache("XDG_CACHE_HOME", readOnly.toUtf8());
        LogCapture log;

        const QString path = NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/test/fallback.wav"));
        QVERIFY(!path.isEmpty());
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(info.fileName().startsWith(QLatin1String("bw-sound-")));
        QCOMPARE(info.suffix(), QStringLiteral("wav"));
        QCOMPARE(readFile(path), readFile(QStringLiteral(":/test/fallback.wav")));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Cannot create cache directory")), 1);
        // The file outlives the call, so the test has to remove it; that this succeeds also shows
        // it was still there.
        QVERIFY(QFile::remove(path));
    }

    // A disk too full for the copy: no cut copy is handed out, now or from the cache later.
    void diskFull()
    {
        ScratchDir dir;
        // The cache lies in the scratch folder, so the listing at the end shows only what this
        // test left behind.
        PARVELL_IN_OWN_PROCESS({{"XDG_CACHE_HOME", dir.path().toUtf8()}});
        const QByteArray sound = readFile(QStringLiteral(":/test/player.wav"));
        QString path;
        {
            // Half the size of the sound: a copy of 1000 bytes would have to stop at 500. The
            // block keeps the limit to this one call.
            FileSizeLimit fullDisk(sound.size() / 2);
            QVERIFY(fullDisk.isActive());
            path = NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral(":/test/player.wav"));
        }
        // Two outcomes pass: no path, or a path to a whole copy. A path to a shorter file fails.
        QVERIFY2(path.isEmpty() || readFile(path) == sound, qPrintable(path));
        const QStringList cached
                = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds"))
                          .entryList(QDir::Files);
        // A part of a sound left under the cache name would be taken for the finished copy by the
        // next call, since an existing file is used as it is.
        QVERIFY2(cached.isEmpty(), qPrintable(cached.join(QLatin1Char(' '))));
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// No widget is made here, so a QCoreApplication is enough; it brings the event loop that the
// queued reports need.
QTEST_GUILESS_MAIN(TestNotificationSoundPlayer)
#include "testnotificationsoundplayer.moc"
