#pragma once

#include "syncfwd.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace HKV {

// The stored description of one sync folder: the only part of a folder that lives in the
// settings file; everything else is rebuilt at start-up.
class FolderDefinition
{
public:
    QString alias;
    QString localPath; // with "/" separators and a trailing "/"
    QString journalPath; // a bare file name inside localPath; older settings may hold an absolute path
    QString targetPath; // leading "/", no trailing "/"; "/" for the root
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Never stored: the mode came from the legacy "usePlaceholders" key.
    bool upgradeFromPlaceholders = false;
    QByteArray securityScopedBookmarkData;

    // Writes the keys into the group the caller has opened.
    static void save(QSettings &settings, const FolderDefinition &definition);
    // Reads the group the caller has opened; always true.
    static bool load(QSettings &settings, const QString &escapedAlias, FolderDefinition *definition);

    static QString normalisedLocalPath(const QString &path);
    static QString normalisedTargetPath(const QString &path);

    QString journalFilePath() const;
    // ".sync_" + 12 hex digits + ".db"; may create and remove that file to test the folder.
    QString standardJournalName(const AccountPtr &account) const;

    static int maxSettingsVersion() { return 13; }
};

} // namespace HKV
