#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// A home of the run's own for a benchmark of the program's parts: settings, journals and the
// socket stay in it, and windows use the offscreen platform. Called before the application.
inline void useOwnHome(const QTemporaryDir &home)
{
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    ::chmod(QFile::encodeName(home.path() + QStringLiteral("/xdg_runtime_dir")).constData(), 0700);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}
