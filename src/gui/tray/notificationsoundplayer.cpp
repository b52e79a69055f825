/*
 * Plays a notification sound through a platform back end and keeps the playing state in step with
 * it. The source is resolved on the first play() after it was set, and an embedded resource is
 * copied to a real file if the back end needs a path. Repeats are counted either by the back end
 * or by handleBackendFinished(), which starts the next round. The table of extracted files is
 * shared by the process and guarded by a mutex.
 */
#include "notificationsoundplayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace HKV {

Q_LOGGING_CATEGORY(lcNotificationSoundPlayer, "brackwind.gui.notificationsoundplayer", QtInfoMsg)

namespace {

// Resources already copied out, by resource path, for every player of the process.
QMutex &extractedSoundsMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QString> &extractedSounds()
{
    static QHash<QString, QString> sounds;
    return sounds;
}

// Returns the path of a file holding the resource, or an empty string if none could be made. The
// lock is held during the file work too, so two players cannot extract the same resource at once.
QString extractQrcToCache(const QString &resourcePath)
{
    QMutexLocker locker(&extractedSoundsMutex());
    auto &sounds = extractedSounds();
    if (const auto known = sounds.constFind(resourcePath); known != sounds.cend()) {
        // A remembered file may have been deleted since, for instance by a cache cleanup. Its
        // entry is then dropped and the resource extracted again.
        if (!known->isEmpty() && QFileInfo::exists(*known))
            return *known;
        sounds.erase(known);
    }

    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcNotificationSoundPlayer)
                << "Cannot open embedded resource" << resourcePath << ":" << resource.errorString();
        return {};
    }
    const QByteArray sound = resource.readAll();
    resource.close();

    // Named after the resource and its size, so that a later run finds its own copy again.
    const QByteArray key = QByteArrayLiteral("notificationsoundplayer:") + resourcePath.toUtf8() + ':'
            + QByteArray::number(sound.size());
    const QString cacheName = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    const QString suffix = QFileInfo(resourcePath).suffix();
    // The copy keeps the resource's extension: ":/sounds/call.wav" gives ".wav", and a name
    // without a suffix gets none.
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const QString directory
            = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1String("/sounds");
    const QString target = directory + QLatin1Char('/') + cacheName + extension;

    if (QFileInfo::exists(target)) {
        sounds.insert(resourcePath, target);
        return target;
    }
    if (QDir().mkpath(directory)) {
        // QSaveFile writes to a temporary file and renames it on commit(), so a failed attempt
        // leaves no partial file under the target name. Failures here are only logged, and the
        // temporary file below is tried next.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcNotificationSoundPlayer) << "Failed to open" << target << "for writing:" << file.errorString();
        } else if (file.write(sound) != sound.size() || !file.flush() || !file.commit()) {
            // Flushed first: a short write then (a full disk) would not stop commit(), and a cut
            // copy would be taken from the cache for ever.
            qCWarning(lcNotificationSoundPlayer)
                    << "Failed to write extracted sound to" << target << ":" << file.errorString();
        } else {
            sounds.insert(resourcePath, target);
            return target;
        }
    } else {
        qCWarning(lcNotificationSoundPlayer) << "Cannot create cache directory" << directory
                                             << "for extracted sounds; falling back to QTemporaryFile";
    }

    QTemporaryFile temporary(QDir::tempPath() + QLatin1String("/bw-sound-XXXXXX") + extension);
    // The file has to outlive this local object, because the back end opens it by path later. On
    // failure it is therefore removed explicitly.
    temporary.setAutoRemove(false);
    if (temporary.open() && temporary.write(sound) == sound.size() && temporary.flush()) {
        temporary.close();
        sounds.insert(resourcePath, temporary.fileName());
        return temporary.fileName();
    }
    temporary.remove();
    qCWarning(lcNotificationSoundPlayer) << "Could not materialise embedded sound" << resourcePath
                                         << "to a filesystem path";
    return {};
}

} // namespace

NotificationSoundPlayer::NotificationSoundPlayer(QObject *parent)
    : NotificationSoundPlayer(createPlatformBackend(), parent)
{ }

// Takes over the back end, which must not be null: it is used without a check from here on.
NotificationSoundPlayer::NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
{
    bindBackend();
}

NotificationSoundPlayer::~NotificationSoundPlayer()
{
    if (_backend)
        _backend->stop();
}

void NotificationSoundPlayer::bindBackend()
{
    // Queued, so that the state changes on the player's thread after the back end returns, and
    // not at all once the player is gone.
    _backend->onFinished = [player = QPointer<NotificationSoundPlayer>(this)] {
        if (player)
            QMetaObject::invokeMethod(player, &NotificationSoundPlayer::handleBackendFinished, Qt::QueuedConnection);
    };
}

// A sound already playing is not interrupted. The new source reaches the back end with the next
// play(), which the cleared flag makes resolve it.
void NotificationSoundPlayer::setSource(const QString &source)
{
    if (source == _source)
        return;
    _source = source;
    _sourcePrepared = false;
    Q_EMIT sourceChanged();
}

// Takes effect with the next play(), which copies the number. Values below 1 are stored, but make
// play() do nothing.
void NotificationSoundPlayer::setLoops(int loops)
{
    if (loops == _loops)
        return;
    _loops = loops;
    Q_EMIT loopsChanged();
}

void NotificationSoundPlayer::play()
{
    if (_source.isEmpty() || _loops < 1)
        return;
    if (!_sourcePrepared) {
        if (_backend->needsFilesystemPath()) {
            const QString path = resolveToFilesystemPath(_source);
            // The source stays unprepared, so a later play() tries again, and a sound already
            // playing goes on.
            if (path.isEmpty())
                return;
            _backend->setSource(path);
        } else {
            _backend->setSource(_source);
        }
        _sourcePrepared = true;
    }
    // Playing again restarts the sound with the full number of loops. As the state is already
    // true, playingChanged is not emitted.
    if (_playing)
        _backend->stop();
    _remainingLoops = _loops;
    setPlaying(true);
    _backend->play(_loops);
}

void NotificationSoundPlayer::stop()
{
    if (!_playing)
        return;
    _remainingLoops = 0;
    _backend->stop();
    setPlaying(false);
}

void NotificationSoundPlayer::handleBackendFinished()
{
    // The call is queued, so it can arrive after stop(); it must not start another round then.
    if (!_playing)
        return;
    // With 3 loops the finishes count down to 2, 1 and 0: the first two start another round, the
    // third ends playback. A back end that loops by itself reports once for all rounds, and the
    // counter is not touched.
    if (!_backend->handlesLoopsItself() && --_remainingLoops > 0) {
        _backend->play(_remainingLoops);
        return;
    }
    _remainingLoops = 0;
    setPlaying(false);
}

void NotificationSoundPlayer::setPlaying(bool playing)
{
    if (playing == _playing)
        return;
    _playing = playing;
    Q_EMIT playingChanged();
}

QString NotificationSoundPlayer::resolveToFilesystemPath(const QString &source)
{
    if (source.isEmpty())
        return {};
    QString path = source;
    if (source.startsWith(QLatin1String("qrc://")))
        path = QLatin1Char(':') + source.mid(6);
    else if (source.startsWith(QLatin1String("qrc:")))
        path = QLatin1Char(':') + source.mid(4);
    else if (source.startsWith(QLatin1String("file://")))
        path = QUrl(source, QUrl::TolerantMode).toLocalFile();

    if (path.startsWith(QLatin1Char(':')))
        return extractQrcToCache(path);
    if (QFileInfo::exists(path))
        return path;
    qCWarning(lcNotificationSoundPlayer) << "Sound source does not exist:" << source;
    return {};
}

} // namespace HKV
