/*
 * Stores the description of one sync folder in a settings group, reads it back, and derives the
 * paths and the journal file name that go with it. Saving writes the values as they stand, while
 * loading brings the local and the target path into their normal form, and the journal name is
 * built from these two. Both directions share one set of key names and work in whatever settings
 * group is open at the time.
 */
#include "folderdefinition.h"

#include "abstractcredentials.h"
#include "account.h"
#include "folderman.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderDefinition, "brackwind.gui.folder", QtInfoMsg)

namespace {
const QString localPathKey = QStringLiteral("localPath");
const QString journalPathKey = QStringLiteral("journalPath");
const QString targetPathKey = QStringLiteral("targetPath");
const QString pausedKey = QStringLiteral("paused");
const QString ignoreHiddenFilesKey = QStringLiteral("ignoreHiddenFiles");
const QString virtualFilesModeKey = QStringLiteral("virtualFilesMode");
const QString versionKey = QStringLiteral("version");
const QString navigationPaneClsidKey = QStringLiteral("navigationPaneClsid");
const QString bookmarkKey = QStringLiteral("securityScopedBookmarkData");
const QString usePlaceholdersKey = QStringLiteral("usePlaceholders");
} // namespace

void FolderDefinition::save(QSettings &settings, const FolderDefinition &definition)
{
    settings.setValue(localPathKey, definition.localPath);
    settings.setValue(journalPathKey, definition.journalPath);
    settings.setValue(targetPathKey, definition.targetPath);
    settings.setValue(pausedKey, definition.paused);
    settings.setValue(ignoreHiddenFilesKey, definition.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeKey, Vfs::modeToString(definition.virtualFilesMode));
    // An entry without this key counts as version 1 in FolderMan, which then looks for
    // placeholders to migrate. Writing 2 or 3 here ends that migration for the folder.
    settings.setValue(versionKey, definition.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // Removing the key keeps an ID saved earlier from coming back at the next load.
    if (definition.navigationPaneClsid.isNull())
        settings.remove(navigationPaneClsidKey);
    else
        settings.setValue(navigationPaneClsidKey, definition.navigationPaneClsid);
    if (definition.securityScopedBookmarkData.isEmpty())
        settings.remove(bookmarkKey);
    else
        settings.setValue(bookmarkKey, definition.securityScopedBookmarkData);
}

bool FolderDefinition::load(QSettings &settings, const QString &escapedAlias, FolderDefinition *definition)
{
    definition->alias = FolderMan::settingsKeyToAlias(escapedAlias);
    definition->localPath = settings.value(localPathKey).toString();
    definition->journalPath = settings.value(journalPathKey).toString();
    definition->targetPath = settings.value(targetPathKey).toString();
    definition->paused = settings.value(pausedKey).toBool();
    // A missing key reads as true here, although a new FolderDefinition starts with false.
    definition->ignoreHiddenFiles = settings.value(ignoreHiddenFilesKey, QVariant(true)).toBool();
    definition->navigationPaneClsid = settings.value(navigationPaneClsidKey).toUuid();

    definition->virtualFilesMode = Vfs::Off;
    const QString mode = settings.value(virtualFilesModeKey).toString();
    if (!mode.isEmpty()) {
        // The older usePlaceholders key counts only when no mode text is stored; an unknown text
        // leaves the mode at Off.
        if (const auto parsed = Vfs::modeFromString(mode))
            definition->virtualFilesMode = *parsed;
        else
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << mode << "assuming 'off'";
    } else if (settings.value(usePlaceholdersKey).toBool()) {
        definition->virtualFilesMode = Vfs::WithSuffix;
        definition->upgradeFromPlaceholders = true;
    }

    definition->securityScopedBookmarkData = settings.value(bookmarkKey).toByteArray();
    definition->localPath = normalisedLocalPath(definition->localPath);
    definition->targetPath = normalisedTargetPath(definition->targetPath);
    return true;
}

QString FolderDefinition::normalisedLocalPath(const QString &path)
{
    return Utility::trailingSlashPath(QDir::fromNativeSeparators(path));
}

// "docs/" becomes "/docs". Both "" and "/" end as "/", since the slash chopped from the root is
// put back.
QString FolderDefinition::normalisedTargetPath(const QString &path)
{
    QString result = path;
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

// QDir::filePath returns an absolute journalPath unchanged, so such an entry still resolves.
QString FolderDefinition::journalFilePath() const
{
    return QDir(localPath).filePath(journalPath);
}

// Set localPath and targetPath first, as both go into the name. Missing credentials count as an
// empty user name.
QString FolderDefinition::standardJournalName(const AccountPtr &account) const
{
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

} // namespace HKV
