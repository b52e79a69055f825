#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace HKV {

// Plays a notification sound a number of times, for QML (the ring of the call dialog). The
// audio is left to a platform back end; this object keeps the state QML sees.
class NotificationSoundPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual void setSource(const QString &source) = 0;
        virtual void play(int loops) = 0;
        virtual void stop() = 0;
        // One play() plays every loop, and onFinished comes once at the end.
        virtual bool handlesLoopsItself() const = 0;
        // setSource() must be given a plain file path.
        virtual bool needsFilesystemPath() const = 0;

        // Called by the back end when a playback ends; set by the player.
        std::function<void()> onFinished;
    };

    explicit NotificationSoundPlayer(QObject *parent = nullptr);
    NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent = nullptr);
    ~NotificationSoundPlayer() override;

    QString source() const { return _source; }
    int loops() const { return _loops; }
    bool playing() const { return _playing; }

    // A file that a back end can play for a "qrc:", ":/", "file://" or plain path source, with
    // resources copied into the cache; empty when there is none.
    static QString resolveToFilesystemPath(const QString &source);

public Q_SLOTS:
    void setSource(const QString &source);
    void setLoops(int loops);
    void play();
    void stop();

Q_SIGNALS:
    void sourceChanged();
    void loopsChanged();
    void playingChanged();

private:
    static std::unique_ptr<Backend> createPlatformBackend();
    void bindBackend();
    void handleBackendFinished();
    void setPlaying(bool playing);

    std::unique_ptr<Backend> _backend;
    QString _source;
    int _loops = 1;
    int _remainingLoops = 0;
    bool _playing = false;
    bool _sourcePrepared = false;
};

} // namespace HKV
