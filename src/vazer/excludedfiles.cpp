#include "excludedfiles.h"

#include "filesystembase.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcExclude, "brackwind.vazer.exclude", QtInfoMsg)

namespace {

const QLatin1String perFolderExcludeFileName(".sync-exclude.lst");

// A regular expression that matches nothing, for empty pattern groups.
const QLatin1String matchNothing("a^");

// Where the folders around a relative path begin, nearest first: for "a/b/c" the lengths of
// "a/b/", "a/" and "". The path itself is never one of them, even with a trailing "/".
template<typename Visit>
auto walkEnclosingFolders(QStringView relativePath, Visit visit) -> decltype(visit(qsizetype()))
{
    qsizetype end = relativePath.size();
    while (end > 0) {
        end = (end >= 2 ? relativePath.lastIndexOf(QLatin1Char('/'), end - 2) : -1) + 1;
        if (auto verdict = visit(end))
            return verdict;
    }
    return {};
}

QStringView baseName(QStringView path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

VAZER_EXCLUDE_TYPE verdictOf(const QRegularExpressionMatch &match)
{
    // Capture group 1 is "exclude", group 2 "excluderemove" in every expression.
    if (match.capturedStart(1) >= 0)
        return VAZER_FILE_EXCLUDE_LIST;
    if (match.capturedStart(2) >= 0)
        return VAZER_FILE_EXCLUDE_AND_REMOVE;
    return VAZER_NOT_EXCLUDED;
}

bool isWildcard(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('?');
}

// Where the set that "[" opens at open ends: at the next "]" that no backslash precedes. -1 when
// it never ends, and the "[" is a literal.
qsizetype setEnd(QStringView pattern, qsizetype open)
{
    for (qsizetype close = open + 1; close < pattern.size(); ++close) {
        if (pattern.at(close) == QLatin1Char(']') && pattern.at(close - 1) != QLatin1Char('\\'))
            return close;
    }
    return -1;
}

enum class PatternUnit { Literal, Wildcard, Separator };

// Calls visit(start, end, kind) for each unit of a pattern as convertToRegexpSyntax reads it: a
// set, an escaped character, a wildcard, a "/" or any other character. A set stands for one
// character of a name, so a "/" inside it separates nothing.
template<typename Visit>
void forEachUnit(QStringView pattern, Visit visit)
{
    const qsizetype size = pattern.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = pattern.at(i);
        qsizetype end = i + 1;
        PatternUnit kind = PatternUnit::Literal;
        if (isWildcard(c)) {
            kind = PatternUnit::Wildcard;
        } else if (c == QLatin1Char('/')) {
            kind = PatternUnit::Separator;
        } else if (c == QLatin1Char('[')) {
            if (const qsizetype close = setEnd(pattern, i); close >= 0)
                end = close + 1;
        } else if (c == QLatin1Char('\\') && end < size) {
            const QChar next = pattern.at(end);
            if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                || next == QLatin1Char('\\'))
                ++end;
        }
        visit(i, end, kind);
        i = end;
    }
}

// Where the last name of a pattern begins: after its last separating "/", 0 when it has none.
qsizetype lastNameStart(QStringView pattern)
{
    qsizetype start = 0;
    forEachUnit(pattern, [&start](qsizetype, qsizetype end, PatternUnit kind) {
        if (kind == PatternUnit::Separator)
            start = end;
    });
    return start;
}

// Whether the expression engine ends each set of the pattern where the list syntax does, so that
// a set stays one character of a name. It reads on past the "]" of "[]", "[!]" or "[[:alpha:]",
// which leaves such a set unterminated on its own, and it stops early at a "]" after an escaped
// backslash, as in "[a\\]/]".
bool setsEndAsWritten(QStringView pattern)
{
    bool asWritten = true;
    forEachUnit(pattern, [&](qsizetype start, qsizetype end, PatternUnit) {
        if (!asWritten || end - start < 2 || pattern.at(start) != QLatin1Char('['))
            return;
        const QStringView set = pattern.mid(start, end - start);
        qsizetype backslashes = 0;
        for (const QChar c : set.chopped(1)) {
            if (c == QLatin1Char(']') && backslashes % 2 == 0)
                asWritten = false;
            backslashes = c == QLatin1Char('\\') ? backslashes + 1 : 0;
        }
        asWritten = asWritten
                && QRegularExpression(ExcludedFiles::convertToRegexpSyntax(set.toString(), false)).isValid();
    });
    return asWritten;
}

// Lists of shared folders come from the server: a line that excludes everything below its
// folder ("*", "]*", "**", "*?", "*/", "*/*", "[!/]*") is never taken, from any list. That is
// a pattern each of whose parts between slashes has at least one "*" and at most one single
// character: "?" or a set that leaves out no character a name can hold.
bool matchesEverything(QStringView pattern)
{
    pattern = pattern.trimmed();
    if (pattern.startsWith(QLatin1Char(']')))
        pattern = pattern.mid(1);
    int stars = 0;
    int singles = 0;
    bool inPart = false;
    bool anyPart = false;
    const auto partMatchesAll = [&] {
        if (!inPart)
            return true;
        const bool all = stars > 0 && singles <= 1;
        stars = singles = 0;
        inPart = false;
        anyPart = true;
        return all;
    };
    const qsizetype size = pattern.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('/')) {
            if (!partMatchesAll())
                return false;
            continue;
        }
        inPart = true;
        if (c == QLatin1Char('*')) {
            ++stars;
        } else if (c == QLatin1Char('?')) {
            ++singles;
        } else if (c == QLatin1Char('[')) {
            const qsizetype close = setEnd(pattern, i);
            if (close < 0)
                return false;
            const QStringView set = pattern.mid(i + 1, close - i - 1);
            if (set.size() < 2 || (set.front() != QLatin1Char('!') && set.front() != QLatin1Char('^')))
                return false;
            for (const QChar member : set.mid(1)) {
                if (member != QLatin1Char('/'))
                    return false;
            }
            ++singles;
            i = close;
        } else {
            return false;
        }
    }
    return partMatchesAll() && anyPart;
}

// The longest run of characters that every match of the pattern holds as written: what lies
// between its wildcards, sets and separators, escapes resolved. Empty when it has none.
QString longestLiteral(QStringView pattern)
{
    QString longest;
    QString run;
    const auto endRun = [&] {
        if (run.size() > longest.size())
            longest = run;
        run.clear();
    };
    forEachUnit(pattern, [&](qsizetype start, qsizetype end, PatternUnit kind) {
        const bool set = end - start > 1 && pattern.at(start) == QLatin1Char('[');
        if (kind != PatternUnit::Literal || set)
            endRun();
        else
            run += pattern.at(end - 1);
    });
    endRun();
    return longest;
}

// Beyond a few strings the expression's own scan costs less than looking for each.
constexpr qsizetype maxLiterals = 8;

bool isPerFolderList(const QString &path)
{
    return baseName(path).compare(perFolderExcludeFileName, Qt::CaseInsensitive) == 0;
}

} // namespace

void vazer_exclude_expand_escapes(QByteArray &input)
{
    char *line = input.data();
    const qsizetype size = input.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (line[i] != '\\' || i + 1 == size) {
            line[out++] = line[i];
            continue;
        }
        const char next = line[i + 1];
        char expanded = 0;
        switch (next) {
        case '"':
        case '#':
        case '\'':
        case '?':
            expanded = next;
            break;
        case 'a':
            expanded = '\a';
            break;
        case 'b':
            expanded = '\b';
            break;
        case 'f':
            expanded = '\f';
            break;
        case 'n':
            expanded = '\n';
            break;
        case 'r':
            expanded = '\r';
            break;
        case 't':
            expanded = '\t';
            break;
        case 'v':
            expanded = '\v';
            break;
        default:
            // Unknown escapes stay as written, for the pattern syntax to interpret.
            line[out++] = '\\';
            line[out++] = next;
            ++i;
            continue;
        }
        line[out++] = expanded;
        ++i;
    }
    input.truncate(out);
}

bool vazer_is_windows_reserved_word(const QStringView &filename)
{
    const qsizetype length = filename.size();
    if (length == 2 && filename.at(1) == QLatin1Char(':')) {
        const char16_t first = filename.at(0).unicode();
        if ((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'))
            return true;
    }
    if (length == 3 || (length > 3 && filename.at(3) == QLatin1Char('.'))) {
        for (const char *word : {"CON", "PRN", "AUX", "NUL"}) {
            if (filename.left(3).compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    if (length == 4 || (length > 4 && filename.at(4) == QLatin1Char('.'))) {
        const QStringView prefix = filename.left(3);
        const char16_t digit = filename.at(3).unicode();
        if ((prefix.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
             || prefix.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)
            && digit >= u'1' && digit <= u'9')
            return true;
    }
    return filename.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
            || filename.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
{ }

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path, ExcludeFileAnchor anchor)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const bool fromRoot = anchor == SyncRoot
            || path.mid(slash + 1).compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0;
    QStringList &files = _excludeFiles[fromRoot ? _localPath : path.left(slash + 1)];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    if (matchesEverything(expr)) {
        qCWarning(lcExclude) << "Ignoring the exclude pattern" << expr << "as it matches every name";
        return;
    }
    _manualExcludes[basePath].append(expr);
    _allExcludes[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setClientVersion(std::tuple<int, int, int> version)
{
    _clientVersion = version;
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _allExcludes.clear();
    _expressions.clear();
    _anyFoldersOnlyPatterns = false;

    QSet<QString> basePaths;
    for (auto it = _excludeFiles.cbegin(); it != _excludeFiles.cend(); ++it)
        basePaths.insert(it.key());
    for (auto it = _manualExcludes.cbegin(); it != _manualExcludes.cend(); ++it)
        basePaths.insert(it.key());

    bool success = true;
    for (const QString &basePath : std::as_const(basePaths))
        success = reloadBasePath(basePath) && success;
    return success;
}

bool ExcludedFiles::reloadBasePath(const BasePathString &basePath)
{
    const QStringList previous = _allExcludes.take(basePath);

    bool success = true;
    auto filesIt = _excludeFiles.find(basePath);
    if (filesIt != _excludeFiles.end()) {
        QStringList &files = filesIt.value();
        for (auto it = files.begin(); it != files.end();) {
            QFile file(*it);
            if (!file.exists()) {
                qCWarning(lcExclude) << "Exclude list file does not exist, skipping:" << *it;
                it = files.erase(it);
                continue;
            }
            if (file.open(QIODevice::ReadOnly)) {
                _allExcludes[basePath].append(readExcludeFilePatterns(file));
            } else {
                qCWarning(lcExclude) << "System exclude list file could not be opened:" << *it;
                success = false;
            }
            ++it;
        }
        if (files.isEmpty())
            _excludeFiles.erase(filesIt);
    }

    const QStringList manual = _manualExcludes.value(basePath);
    if (!manual.isEmpty())
        _allExcludes[basePath].append(manual);
    // The discovery rereads a folder's lists at every visit, and mostly nothing has changed.
    const auto current = _allExcludes.constFind(basePath);
    if (current != _allExcludes.cend() && *current == previous && _expressions.contains(basePath))
        return success;
    prepare(basePath);
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList &patterns = _allExcludes[basePath];
    patterns.append(readExcludeFilePatterns(file));
    if (!patterns.isEmpty())
        prepare(basePath);
}

QStringList ExcludedFiles::readExcludeFilePatterns(QFile &file) const
{
    // A folder's own list arrives with the folder: anyone it is shared with may have written it.
    const bool perFolder = isPerFolderList(file.fileName());
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcExclude).nospace() << "failed to load exclude patterns from file, assume empty ignore list"
                                           << " fileName=" << file.fileName() << " error=" << file.error()
                                           << " errorString=" << file.errorString();
            break;
        }
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line))
            file.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        vazer_exclude_expand_escapes(line);
        QString pattern = QString::fromUtf8(line);
        if (perFolder && pattern.startsWith(QLatin1Char(']'))) {
            qCWarning(lcExclude) << "Ignoring the \"]\" prefix of" << pattern << "in" << file.fileName()
                                 << "- a folder's own list cannot mark files for removal";
            pattern.remove(0, 1);
        }
        if (matchesEverything(pattern)) {
            qCWarning(lcExclude) << "Ignoring the exclude pattern" << pattern << "in" << file.fileName()
                                 << "as it matches every name";
            continue;
        }
        patterns.append(pattern);
    }
    return patterns;
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    const QList<QByteArray> parts = directive.split(' ');
    if (parts.size() != 3)
        return true;
    const QList<QByteArray> numbers = parts.at(2).split('.');
    if (numbers.size() != 3)
        return true;
    const std::tuple<int, int, int> version(numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt());

    const QByteArray &op = parts.at(1);
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    QString regex;
    regex.reserve(exclude.size() * 2);
    const qsizetype size = exclude.size();
    qsizetype lastStar = -1;
    forEachUnit(exclude, [&](qsizetype start, qsizetype, PatternUnit kind) {
        if (kind == PatternUnit::Wildcard && exclude.at(start) == QLatin1Char('*'))
            lastStar = start;
    });
    bool inAtomic = false;
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            regex += QRegularExpression::escape(QStringView(exclude).mid(runStart, end - runStart));
    };

    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = exclude.at(i);
        if (isWildcard(c)) {
            flushRun(i);
            // A run of wildcards is one quantifier: "**" as ".*.*" would make a failing match try
            // every split of the name between the two, until the engine gives up on long names.
            qsizetype end = i;
            int singles = 0;
            bool star = false;
            for (; end < size && isWildcard(exclude.at(end)); ++end) {
                if (exclude.at(end) == QLatin1Char('*'))
                    star = true;
                else
                    ++singles;
            }
            const QLatin1String any = wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
            if (!star) {
                for (int n = 0; n < singles; ++n)
                    regex += any;
            } else {
                // The parts between stars have a fixed length, so a match may take the leftmost
                // place where the next one fits and never try the others ("*a*a*a*b").
                if (inAtomic)
                    regex += QLatin1Char(')');
                inAtomic = lastStar >= end;
                if (inAtomic)
                    regex += QLatin1String("(?>");
                regex += any;
                regex += singles == 0 ? QStringLiteral("*") : QStringLiteral("{%1,}").arg(singles);
                if (inAtomic)
                    regex += QLatin1Char('?');
            }
            i = end - 1;
            runStart = end;
        } else if (c == QLatin1Char('[')) {
            flushRun(i);
            const qsizetype close = setEnd(exclude, i);
            if (close < 0) {
                regex += QLatin1String("\\[");
            } else {
                // A set stands for one character of a name, never for the "/" between two: the
                // walk matches one name at a time. Negated sets and ranges would include it.
                regex += QLatin1String("(?!/)");
                QStringView set = QStringView(exclude).mid(i, close - i + 1);
                if (set.startsWith(QLatin1String("[!"))) {
                    regex += QLatin1String("[^");
                    set = set.mid(2);
                }
                regex += set;
                i = close;
            }
            runStart = i + 1;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 == size) {
                flushRun(i);
                regex += QLatin1String("\\\\");
                runStart = size;
                continue;
            }
            const QChar next = exclude.at(i + 1);
            if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                || next == QLatin1Char('\\')) {
                flushRun(i);
                regex += QRegularExpression::escape(QString(next));
                ++i;
                runStart = i + 1;
            } else {
                // Both characters stay literal: extend the run past them.
                ++i;
            }
        }
    }
    flushRun(size);
    return regex;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QStringView name = QStringView(exclude).mid(lastNameStart(exclude));
    if (!wildcardsMatchSlash)
        return name.toString();

    // With "*" matching "/" any part before the last literal run may reach into parent folders,
    // and wildcards after it that hold a "?" may end in a folder below the run's own, which
    // they do not match alone: then any name may end a match.
    qsizetype runStart = 0;
    bool afterWildcard = false;
    bool trailingSingle = false;
    forEachUnit(name, [&](qsizetype start, qsizetype end, PatternUnit kind) {
        const bool wildcard = kind == PatternUnit::Wildcard;
        if (!wildcard && afterWildcard)
            runStart = start;
        trailingSingle = wildcard && (trailingSingle || name.at(end - 1) == QLatin1Char('?'));
        afterWildcard = wildcard;
    });
    if (trailingSingle)
        return QStringLiteral("*");
    if (runStart > 0)
        return QLatin1Char('*') + name.mid(runStart).toString();
    return name.toString();
}

void ExcludedFiles::prepare()
{
    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it)
        prepare(it.key());
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    const auto previous = _expressions.constFind(basePath);
    const bool hadFoldersOnlyPatterns = previous != _expressions.cend() && previous->hasFoldersOnlyPatterns;
    const QStringList patterns = _allExcludes.value(basePath);
    bool hasFoldersOnlyPatterns = false;
    if (patterns.isEmpty()) {
        _expressions.remove(basePath);
    } else {
        const Expressions expressions = buildExpressions(patterns, basePath);
        if (!expressions.isValid())
            qCWarning(lcExclude) << "Exclude patterns of" << basePath << "give no valid expression";
        hasFoldersOnlyPatterns = expressions.hasFoldersOnlyPatterns;
        _expressions.insert(basePath, expressions);
    }
    // The walk prepares one folder after another: look through the others only when this one
    // gave up what it had.
    if (hasFoldersOnlyPatterns) {
        _anyFoldersOnlyPatterns = true;
    } else if (hadFoldersOnlyPatterns) {
        _anyFoldersOnlyPatterns = std::any_of(_expressions.cbegin(), _expressions.cend(),
                                              [](const Expressions &e) { return e.hasFoldersOnlyPatterns; });
    }
}

bool ExcludedFiles::Expressions::mayMatch(QStringView path) const
{
    return !literalsDecide || std::any_of(literals.cbegin(), literals.cend(), [path](const QString &literal) {
        return path.contains(literal);
    });
}

bool ExcludedFiles::Expressions::isValid() const
{
    return bnameTraversalFile.isValid() && bnameTraversalDir.isValid() && fullTraversalFile.isValid()
            && fullTraversalDir.isValid() && fullFile.isValid() && fullDir.isValid();
}

ExcludedFiles::Expressions ExcludedFiles::buildExpressions(const QStringList &patterns, const QString &basePath) const
{
    enum Group {
        BnameKeepFD,
        BnameKeepD,
        BnameRemoveFD,
        BnameRemoveD,
        FullKeepFD,
        FullKeepD,
        FullRemoveFD,
        FullRemoveD,
        TriggerFD,
        TriggerD,
        GroupCount
    };
    QString groups[GroupCount];
    auto append = [&groups](int group, const QString &regex) {
        QString &alternatives = groups[group];
        if (!alternatives.isEmpty())
            alternatives += QLatin1Char('|');
        alternatives += regex;
    };

    QStringList literals;
    bool everyPatternHasLiteral = true;
    for (const QString &pattern : patterns) {
        if (pattern.isEmpty() || pattern.startsWith(QLatin1Char('\n')) || pattern.startsWith(QLatin1Char('\r')))
            continue;
        QString exclude = pattern;
        const bool foldersOnly = exclude.endsWith(QLatin1Char('/'));
        if (foldersOnly)
            exclude.chop(1);
        const bool remove = exclude.startsWith(QLatin1Char(']'));
        if (remove)
            exclude.remove(0, 1);
        if (exclude.isEmpty())
            continue;

        const bool fullPath = lastNameStart(exclude) > 0;
        // A pattern without "/" is one of names: the walk matches it against a single name, so
        // the full match must not let its wildcards run across folders either.
        const QString regex = convertToRegexpSyntax(exclude, fullPath && _wildcardsMatchSlash);
        const QString trigger = fullPath
                ? convertToRegexpSyntax(extractBnameTrigger(exclude, _wildcardsMatchSlash), true)
                : QString();
        // Sets are copied as written, and the expression engine may end one elsewhere than the list
        // syntax does: joined with the rest of the pattern or the other patterns it would run on
        // into them. Everything else is escaped and always valid.
        if (exclude.contains(QLatin1Char('['))
            && (!setsEndAsWritten(exclude) || !QRegularExpression(regex).isValid()
                || (fullPath && !QRegularExpression(trigger).isValid()))) {
            qCWarning(lcExclude) << "Skipping invalid exclude pattern" << pattern << "of" << basePath;
            continue;
        }
        // Full-path patterns are matched against the path below the base path.
        const int offset = foldersOnly ? 1 : 0;
        const QString literal = longestLiteral(exclude);
        if (literal.isEmpty())
            everyPatternHasLiteral = false;
        else if (!literals.contains(literal))
            literals.append(literal);
        if (fullPath) {
            append((remove ? FullRemoveFD : FullKeepFD) + offset, regex);
            append(TriggerFD + offset, trigger);
        } else {
            append((remove ? BnameRemoveFD : BnameKeepFD) + offset, regex);
        }
    }
    const bool hasFoldersOnlyPatterns = !groups[BnameKeepD].isEmpty() || !groups[BnameRemoveD].isEmpty()
            || !groups[FullKeepD].isEmpty() || !groups[FullRemoveD].isEmpty() || !groups[TriggerD].isEmpty();
    for (QString &group : groups) {
        if (group.isEmpty())
            group = matchNothing;
    }

    const QRegularExpression::PatternOptions options = HKV::Utility::fsCasePreserving()
            ? QRegularExpression::CaseInsensitiveOption
            : QRegularExpression::NoPatternOption;
    auto compile = [options](const QString &pattern) {
        QRegularExpression regex(pattern, options);
        regex.optimize();
        return regex;
    };
    const auto &g = groups;
    Expressions expressions;
    expressions.hasFoldersOnlyPatterns = hasFoldersOnlyPatterns;
    // Case-insensitive matching folds more than a plain comparison of strings does.
    expressions.literalsDecide = everyPatternHasLiteral && literals.size() <= maxLiterals
            && options == QRegularExpression::NoPatternOption;
    if (expressions.literalsDecide)
        expressions.literals = literals;
    expressions.bnameTraversalFile
            = compile(QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
                              .arg(g[BnameKeepFD], g[BnameRemoveFD], g[TriggerFD]));
    expressions.bnameTraversalDir = compile(
            QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
                    .arg(g[BnameKeepFD], g[BnameKeepD], g[BnameRemoveFD], g[BnameRemoveD], g[TriggerFD], g[TriggerD]));
    expressions.fullTraversalFile = compile(QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
                                                    .arg(g[FullKeepFD], g[FullRemoveFD]));
    expressions.fullTraversalDir = compile(QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
                                                   .arg(g[FullKeepFD], g[FullKeepD], g[FullRemoveFD], g[FullRemoveD]));
    // A file is also excluded through a parent folder that a folders-only pattern matches, as
    // the walk never enters that folder.
    expressions.fullFile
            = compile(QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|^(?:%2)/|(?:^|/)(?:%3)(?:$|/)|(?:^|/)(?:%4)/)"
                                     "|(?P<excluderemove>^(?:%5)(?:$|/)|^(?:%6)/|(?:^|/)(?:%7)(?:$|/)|(?:^|/)(?:%8)/)")
                              .arg(g[FullKeepFD], g[FullKeepD], g[BnameKeepFD], g[BnameKeepD], g[FullRemoveFD],
                                   g[FullRemoveD], g[BnameRemoveFD], g[BnameRemoveD]));
    expressions.fullDir = compile(QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                                                 "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
                                          .arg(g[FullKeepFD], g[FullKeepD], g[BnameKeepFD], g[BnameKeepD],
                                               g[FullRemoveFD], g[FullRemoveD], g[BnameRemoveFD], g[BnameRemoveD]));
    return expressions;
}

VAZER_EXCLUDE_TYPE ExcludedFiles::builtInMatch(const QString &path) const
{
    const QStringView bname = baseName(path);
    if (bname.size() >= 9 && bname.startsWith(QLatin1Char('.'))) {
        // The journal database and its companions.
        if (bname.contains(QLatin1String(".db"))
            && (bname.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".vazer_journal.db"), Qt::CaseInsensitive)))
            return VAZER_FILE_SILENTLY_EXCLUDED;
        // The client's own log and test files.
        if (bname.startsWith(QLatin1String(".quenmarksync.log"), Qt::CaseInsensitive)
            || bname.startsWith(QLatin1String(".brackwindsync.log"), Qt::CaseInsensitive)
            || bname.compare(QLatin1String(".parvell-watcher-test"), Qt::CaseInsensitive) == 0
            || bname.startsWith(QLatin1String(".brackwindpermissions.log"), Qt::CaseInsensitive))
            return VAZER_FILE_SILENTLY_EXCLUDED;
    }
    if (bname.size() > 254)
        return VAZER_FILE_EXCLUDE_LONG_FILENAME;
    if (bname.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return VAZER_FILE_SILENTLY_EXCLUDED;
    // A case clash copy is a conflict copy too: most names are neither, and are looked at once.
    if (_excludeConflictFiles && HKV::Utility::isConflictFile(path)) {
        return HKV::Utility::isCaseClashConflictFile(path) ? VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT
                                                           : VAZER_FILE_EXCLUDE_CONFLICT;
    }
    return VAZER_NOT_EXCLUDED;
}

VAZER_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, VAzerEnums::ItemType filetype)
{
    const VAZER_EXCLUDE_TYPE builtIn = builtInMatch(path);
    if (builtIn != VAZER_NOT_EXCLUDED)
        return builtIn;
    const bool isDirectory = filetype == VAzerEnums::ItemTypeDirectory;
    if (!isDirectory && filetype != VAzerEnums::ItemTypeFile)
        return VAZER_NOT_EXCLUDED;

    // Before the test for any patterns at all: a folder's own list counts even when no other
    // list exists. Only that folder's lists are read again; the others are unchanged.
    if (isDirectory) {
        const QString folder = _localPath + path + QLatin1Char('/');
        const QString excludeFile = folder + perFolderExcludeFileName;
        if (HKV::FileSystem::isReadable(excludeFile)) {
            addExcludeFilePath(excludeFile, Automatic);
            reloadBasePath(folder);
        }
    }
    if (_allExcludes.isEmpty())
        return VAZER_NOT_EXCLUDED;

    const QStringView bname = baseName(path);
    QString basePath = _localPath + path;
    bool triggered = false;
    // Only a match ends the walk: a folder's list adds to the lists of the folders above it.
    const VAZER_EXCLUDE_TYPE byName = walkEnclosingFolders(path, [&](qsizetype prefix) {
        basePath.truncate(_localPath.size() + prefix);
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return VAZER_NOT_EXCLUDED;
        const QRegularExpressionMatch match
                = (isDirectory ? it->bnameTraversalDir : it->bnameTraversalFile).match(bname);
        triggered = triggered || match.hasMatch();
        return verdictOf(match);
    });
    if (byName != VAZER_NOT_EXCLUDED || !triggered)
        return byName;

    // Some full-path pattern may concern the name: try them on the path below each base path.
    basePath = _localPath + path;
    return walkEnclosingFolders(path, [&](qsizetype prefix) {
        basePath.truncate(_localPath.size() + prefix);
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return VAZER_NOT_EXCLUDED;
        return verdictOf(
                (isDirectory ? it->fullTraversalDir : it->fullTraversalFile).match(QStringView(path).mid(prefix)));
    });
}

VAZER_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, VAzerEnums::ItemType filetype) const
{
    const VAZER_EXCLUDE_TYPE builtIn = builtInMatch(path);
    if (builtIn != VAZER_NOT_EXCLUDED)
        return builtIn;
    const QStringView relative
            = path.startsWith(_localPath) ? QStringView(path).mid(_localPath.size()) : QStringView(path);
    // The walk never enters a folder that a built-in rule excludes (a conflict copy of a
    // folder, an overlong name), so nothing inside it takes part either.
    const VAZER_EXCLUDE_TYPE builtInFolder = walkEnclosingFolders(relative, [&](qsizetype prefix) {
        return prefix > 0 ? builtInMatch(relative.first(prefix - 1).toString()) : VAZER_NOT_EXCLUDED;
    });
    if (builtInFolder != VAZER_NOT_EXCLUDED)
        return builtInFolder;
    if (_allExcludes.isEmpty())
        return VAZER_NOT_EXCLUDED;

    const bool isDirectory = filetype == VAzerEnums::ItemTypeDirectory;
    QString basePath = _localPath + relative;
    return walkEnclosingFolders(relative, [&](qsizetype prefix) {
        basePath.truncate(_localPath.size() + prefix);
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return VAZER_NOT_EXCLUDED;
        const QStringView below = relative.mid(prefix);
        if (!it->mayMatch(below))
            return VAZER_NOT_EXCLUDED;
        return verdictOf((isDirectory ? it->fullDir : it->fullFile).match(below));
    });
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    if (!filePath.startsWith(basePath, HKV::Utility::fsCaseSensitivity()))
        return true;

    QString path = filePath;
    while (path.size() > basePath.size() && path.endsWith(QLatin1Char('/')))
        path.chop(1);

    if (excludeHidden) {
        QString element = path;
        while (element.size() > basePath.size()) {
            const QStringView name = baseName(element);
            const bool listFile = name == perFolderExcludeFileName && !HKV::FileSystem::isDir(element);
            if (!listFile && (name.startsWith(QLatin1Char('.')) || HKV::FileSystem::isFileHidden(element)))
                return true;
            element.truncate(element.lastIndexOf(QLatin1Char('/')));
        }
    }

    // The file manager asks this for every icon it draws: the kind of the entry is read from the
    // disk only where some folders-only pattern tells a folder from a file.
    const auto type = _anyFoldersOnlyPatterns && HKV::FileSystem::isDir(path) ? VAzerEnums::ItemTypeDirectory
                                                                              : VAzerEnums::ItemTypeFile;
    return fullPatternMatch(path.mid(basePath.size()), type) != VAZER_NOT_EXCLUDED;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it) {
        for (const QString &pattern : it.value())
            patterns.insert(pattern);
    }
    return patterns.values();
}
