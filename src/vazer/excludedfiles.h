#pragma once

#include "parvellversion.h"
#include "vazerenums.h"
#include "vazerlib.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <tuple>

// The verdict on a local path. The matcher gives 0, 1, 2, 3, 6, 9 and 10; the discovery assigns
// the others for checks of its own.
enum VAZER_EXCLUDE_TYPE : qint32 {
    VAZER_NOT_EXCLUDED = 0,
    VAZER_FILE_SILENTLY_EXCLUDED = 1,
    VAZER_FILE_EXCLUDE_AND_REMOVE = 2,
    VAZER_FILE_EXCLUDE_LIST = 3,
    VAZER_FILE_EXCLUDE_INVALID_CHAR = 4,
    VAZER_FILE_EXCLUDE_TRAILING_SPACE = 5,
    VAZER_FILE_EXCLUDE_LONG_FILENAME = 6,
    VAZER_FILE_EXCLUDE_HIDDEN = 7,
    VAZER_FILE_EXCLUDE_STAT_FAILED = 8,
    VAZER_FILE_EXCLUDE_CONFLICT = 9,
    VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT = 10,
    VAZER_FILE_EXCLUDE_CANNOT_ENCODE = 11,
    VAZER_FILE_EXCLUDE_SERVER_BLACKLISTED = 12,
    VAZER_FILE_EXCLUDE_LEADING_SPACE = 13,
    VAZER_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE = 14,
    VAZER_FILE_EXCLUDE_LOCKED = 15,
};
Q_DECLARE_METATYPE(VAZER_EXCLUDE_TYPE)

// Expands the escapes of an exclude list line in place.
VAZER_EXPORT void vazer_exclude_expand_escapes(QByteArray &input);

// Whether a name is reserved on Windows.
VAZER_EXPORT bool vazer_is_windows_reserved_word(const QStringView &filename);

// Decides which local paths of one sync folder take no part in synchronisation, from exclude
// list files (the system and user lists and a ".sync-exclude.lst" in any folder), patterns added
// by hand and a few built-in rules. Not thread-safe: one thread at a time.
class VAZER_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    // An absolute folder path ending with "/", the key of everything kept per folder.
    class BasePathString : public QString
    {
    public:
        BasePathString(QString &&other)
            : QString(std::move(other))
        { }
        BasePathString(const QString &other)
            : QString(other)
        { }
    };

    enum ExcludeFileAnchor {
        // "sync-exclude.lst" applies from the sync root, any other file from its own folder.
        Automatic = 0,
        SyncRoot = 1,
    };
    Q_ENUM(ExcludeFileAnchor)

    // localPath is the sync folder's root and ends with "/".
    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    // Registers a list file; nothing is read before the next reload.
    void addExcludeFilePath(const QString &path, ExcludeFileAnchor anchor = Automatic);
    void setExcludeConflictFiles(bool onoff);
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();
    void setWildcardsMatchSlash(bool onoff);
    // Compared by "#!version" directives of files read afterwards.
    void setClientVersion(std::tuple<int, int, int> version);

    // filePath is absolute and lies below basePath (which ends with "/").
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // For the discovery walk, which visits every folder before its content: path is relative to
    // the local path. Picks up a folder's ".sync-exclude.lst" on the way.
    VAZER_EXCLUDE_TYPE traversalPatternMatch(const QString &path, VAzerEnums::ItemType filetype);

    // For any path, relative to the local path or absolute below it.
    VAZER_EXCLUDE_TYPE fullPatternMatch(const QString &path, VAzerEnums::ItemType filetype) const;

    QStringList activeExcludePatterns() const;

    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public Q_SLOTS:
    // False when a registered file exists but cannot be opened; the others are read regardless.
    bool reloadExcludeFiles();
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // The six expressions of one base path.
    struct Expressions
    {
        QRegularExpression bnameTraversalFile;
        QRegularExpression bnameTraversalDir;
        QRegularExpression fullTraversalFile;
        QRegularExpression fullTraversalDir;
        // Matched against the path relative to the base path.
        QRegularExpression fullFile;
        QRegularExpression fullDir;
        // Without a folders-only pattern the file and the folder expressions agree.
        bool hasFoldersOnlyPatterns = false;
        // Every match of fullFile or fullDir holds one of these as written; without
        // literalsDecide the expressions alone tell.
        QStringList literals;
        bool literalsDecide = false;

        // False only where fullFile and fullDir cannot match the path.
        bool mayMatch(QStringView path) const;
        bool isValid() const;
    };

    // Rereads the files and manual patterns of one base path; false when a file cannot be opened.
    bool reloadBasePath(const BasePathString &basePath);
    QStringList readExcludeFilePatterns(QFile &file) const;
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;
    void prepare();
    void prepare(const BasePathString &basePath);
    // Leaves out, with a warning, each pattern that is no valid expression on its own.
    Expressions buildExpressions(const QStringList &patterns, const QString &basePath) const;
    VAZER_EXCLUDE_TYPE builtInMatch(const QString &path) const;

    QString _localPath;
    QHash<BasePathString, QStringList> _excludeFiles;
    QHash<BasePathString, QStringList> _manualExcludes;
    QHash<BasePathString, QStringList> _allExcludes;
    QHash<BasePathString, Expressions> _expressions;
    // Whether some expressions tell a folder from a file: kept, as a look through the hash costs
    // more than the rest of a file manager's check.
    bool _anyFoldersOnlyPatterns = false;
    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    std::tuple<int, int, int> _clientVersion = {PARVELL_VERSION_MAJOR, PARVELL_VERSION_MINOR, PARVELL_VERSION_PATCH};
};
