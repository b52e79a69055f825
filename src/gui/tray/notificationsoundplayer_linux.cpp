// The sound back end of Linux: the program is built without an audio library, so a sound is
// reported as played at once.
#include "notificationsoundplayer.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcNotificationSoundPlayerLinux, "brackwind.gui.notificationsoundplayer.linux", QtInfoMsg)

namespace {

class LinuxNoOpBackend : public NotificationSoundPlayer::Backend
{
public:
    void setSource(const QString &) override { }
    void play(int) override
    {
        if (!warned) {
            qCWarning(lcNotificationSoundPlayerLinux)
                    << "libcanberra was not available at build time; notification sound is silent";
            warned = true;
        }
        if (onFinished)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onFinished, Qt::QueuedConnection);
    }
    void stop() override { }
    bool handlesLoopsItself() const override { return true; }
    bool needsFilesystemPath() const override { return false; }

    bool warned = false;
};

} // namespace

std::unique_ptr<NotificationSoundPlayer::Backend> NotificationSoundPlayer::createPlatformBackend()
{
    return std::make_unique<LinuxNoOpBackend>();
}

} // namespace HKV
