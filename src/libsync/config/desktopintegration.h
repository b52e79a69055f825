#pragma once

#include "parvellsynclib.h"

#include <QList>
#include <QString>

// Where the program meets the Linux desktop: autostart entry, file-chooser bookmarks and the
// handler of our URI scheme. The other functions are fixed answers on this platform.
namespace HKV::Utility {

struct ProcessInfosForOpenFile
{
    qulonglong processId = 0;
    QString processName;
};

PARVELLSYNC_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch);
PARVELLSYNC_EXPORT bool hasLaunchOnStartup(const QString &appName);
PARVELLSYNC_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
PARVELLSYNC_EXPORT bool launchOnStartupRequiresApproval();
PARVELLSYNC_EXPORT void setupFavLink(const QString &folder);
PARVELLSYNC_EXPORT void removeFavLink(const QString &folder);
PARVELLSYNC_EXPORT void migrateFavLink(const QString &folder);
PARVELLSYNC_EXPORT void setupDesktopIni(const QString &folder, QString localPath = {});
PARVELLSYNC_EXPORT QString syncFolderDisplayName(const QString &folder, const QString &displayName);
PARVELLSYNC_EXPORT void registerUriHandlerForLocalEditing();
PARVELLSYNC_EXPORT bool hasDarkSystray();
PARVELLSYNC_EXPORT QString getCurrentUserName();
PARVELLSYNC_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

} // namespace HKV::Utility
