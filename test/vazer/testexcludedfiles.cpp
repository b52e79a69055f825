/*
 * Tests the exclude matcher ExcludedFiles through traversalPatternMatch, asked on a walk from
 * parents to children, and fullPatternMatch and isExcluded, asked about a path on its own.
 * Table-driven tests pair a _data function that fills rows with the function of the same name,
 * which runs once per row. Patterns come in by hand through addManualExclude, or from list files
 * that addExcludeFilePath registers and reloadExcludeFiles reads. A folder's own .sync-exclude.lst
 * is picked up when traversalPatternMatch is asked about that folder, so tests put that question
 * before those about its content.
 */
#include "excludedfiles.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace ParvellTest;
using VAzerEnums::ItemType;

namespace {

// For paths without a slash at the end. The matcher's root and the bases given to isExcluded carry
// one, so that root + "sub/x" is a whole path.
QString withSlash(const QString &path)
{
    return path + QLatin1Char('/');
}

// Walks the tree as the discovery does, parents before their content and nothing below an
// excluded folder, and records for every path whether it ends up excluded.
void discoveryWalk(ExcludedFiles &excludes, const QString &root, const QString &relativeDir, bool parentExcluded,
                   QMap<QString, bool> &verdicts)
{
    const QDir dir(root + relativeDir);
    // Hidden entries are listed too, so that the ".sync-exclude.lst" files get a verdict of their
    // own. Without the flag the map would lack them.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // relativeDir is empty at the top and ends in "/" further down, so the keys come out
        // relative to root with no slash in front, such as "sub/inner/a.bak".
        const QString relative = relativeDir + entry.fileName();
        const ItemType type = entry.isDir() ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        // Below an excluded folder the matcher is not asked: the content takes over its parent's
        // verdict, as "build/out.o" does from "build". For a folder that is asked about, the
        // question comes before the recursion, so its own list is in place when its content is
        // judged.
        const bool excluded = parentExcluded || excludes.traversalPatternMatch(relative, type) != VAZER_NOT_EXCLUDED;
        verdicts.insert(relative, excluded);
        if (entry.isDir())
            discoveryWalk(excludes, root, withSlash(relative), excluded, verdicts);
    }
}

} // namespace

// There is no shared set-up slot and no member: a test builds the matcher and the files it needs
// itself, so no patterns leak from one test or row into the next.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void patternMatch_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<bool>("casePreserving");
        // The two expected verdicts, kept as int. They differ in the rows for content below an
        // excluded folder, where the walk's question says "not excluded" and the full one names
        // the folder's verdict.
        QTest::addColumn<int>("traversal");
        QTest::addColumn<int>("full");

        const int no = VAZER_NOT_EXCLUDED;
        const int list = VAZER_FILE_EXCLUDE_LIST;
        const int remove = VAZER_FILE_EXCLUDE_AND_REMOVE;
        // The parameters follow the order of the columns. The strings are turned into QString, the
        // type of their columns; QFETCH needs the same type again.
        auto row = [](const char *tag, const char *pattern, const char *path, bool isDir, bool slash,
                      bool casePreserving, int traversal, int full) {
            QTest::newRow(tag) << QString::fromUtf8(pattern) << QString::fromUtf8(path) << isDir << slash
                               << casePreserving << traversal << full;
        };
        row("suffix at root", "*.tmp", "a.tmp", false, false, false, list, list);
        row("suffix deep", "*.pdf", "a/b/c.pdf", false, false, false, list, list);
        row("suffix other", "*.tmp", "a.txt", false, false, false, no, no);
        // The walk never reaches the content of an excluded folder; the full matcher must still say so.
        row("folder pattern on folder", "build/", "build", true, false, false, list, list);
        row("folder pattern on file", "build/", "build", false, false, false, no, no);
        row("folder pattern below", "build/", "build/x.o", false, false, false, no, list);
        // A leading "]" is not part of the name to match: "]*.tmp" fits what "*.tmp" fits, but the
        // verdict becomes "exclude and remove" instead of "exclude".
        row("remove prefix", "]*.tmp", "a.tmp", false, false, false, remove, remove);
        row("remove folder below", "]cache/", "cache/a/b", false, false, false, no, remove);
        row("full path", "docs/*.pdf", "docs/a.pdf", false, false, false, list, list);
        row("full path elsewhere", "docs/*.pdf", "x/docs/a.pdf", false, false, false, no, no);
        row("full path star stops at slash", "docs/*.pdf", "docs/sub/a.pdf", false, false, false, no, no);
        row("full path star crosses slash", "docs/*.pdf", "docs/sub/a.pdf", false, true, false, list, list);
        // With wildcards that cross slashes the first star takes "x/z": "do" + "x/z" + "cs/a" +
        // "bc". The folder names of pattern and path need not line up one by one.
        row("full path trigger cut", "do*cs/a*", "dox/zcs/abc", false, true, false, list, list);
        row("full folder on folder", "docs/private/", "docs/private", true, false, false, list, list);
        row("full folder on file", "docs/private/", "docs/private", false, false, false, no, no);
        row("full folder below", "docs/private/", "docs/private/a.txt", false, false, false, no, list);
        row("question mark", "?.x", "a.x", false, false, false, list, list);
        row("question mark one only", "?.x", "ab.x", false, false, false, no, no);
        // "!" after the opening bracket negates the set, so "b.txt" fits through its first letter
        // and "a.txt" does not.
        row("negated set", "[!a]*", "b.txt", false, false, false, list, list);
        row("negated set excluded", "[!a]*", "a.txt", false, false, false, no, no);
        // With no closing "]" the "[" is an ordinary character: the pattern fits the name "a[bc"
        // itself and not "ab", which a set of "b" and "c" would accept.
        row("unclosed set literal", "a[bc", "a[bc", false, false, false, list, list);
        row("unclosed set not a set", "a[bc", "ab", false, false, false, no, no);
        // A set stands for one character of a name: a "/" in it separates nothing and matches nothing.
        row("set holding slash is a name", "[x/]", "x", false, false, false, list, list);
        row("set holding slash is a name below", "[x/]", "a/x", false, false, false, list, list);
        row("set slash joins no folders", "a[/]b", "a/b", false, false, false, no, no);
        row("set slash joins no folders crossing", "a[/]b", "a/b", false, true, false, no, no);
        row("negated set stops at slash", "a[!b]c", "a/c", false, false, false, no, no);
        row("full path set holding slash", "d/[x/]", "d/x", false, false, false, list, list);
        row("full path negated set stops at slash", "d/x[!a]y", "d/x/y", false, true, false, no, no);
        // Inside a set the star stands for itself, so the path must hold a real "*" there,
        // whatever the wildcard setting says.
        row("full path set is no wildcard", "d/a[*]b", "d/a*b", false, true, false, list, list);
        row("full path set crossing", "d/*[ab]", "d/x/a", false, true, false, list, list);
        // The folder "gen" is one character short: the match ends in a name below it.
        row("full path trailing wildcards cross", "src/gen*?", "src/gen/x", false, true, false, list, list);
        row("full path trailing wildcards folder", "src/gen*?", "src/gen", true, true, false, no, no);
        // The first star takes "x", the second "y" and the last "za". In the row after this one
        // the pattern must end in "c", which the name lacks.
        row("stars apart take the leftmost fit", "*a*b*", "xaybza", false, false, false, list, list);
        row("stars apart need every part", "*a*b*c", "xaybza", false, false, false, no, no);
        // The first star takes "x" and the second, which may cross the slash, takes "/ya", leaving
        // the final "b".
        row("stars apart across folders", "d/*a*b", "d/xa/yab", false, true, false, list, list);
        // Sets the expression engine would end elsewhere are no sets: such a pattern is left out.
        row("set read on into the next", "[[:alpha:]/[x]", "a", false, false, false, no, no);
        // The C++ literal spells [a\\]/] with two backslashes. The expression engine reads them as
        // one escaped backslash and closes the set at the "]" right after them.
        row("set ended early", "[a\\\\]/]", "a/]", false, false, false, no, no);
        row("escaped star", "a\\*", "a*", false, false, false, list, list);
        row("escaped star literal", "a\\*", "ab", false, false, false, no, no);
        row("escaped set opener", "a\\[b]", "a[b]", false, false, false, list, list);
        // A backslash escapes just the characters that mean something in a pattern. Before the "x"
        // it is a plain backslash, which the path must then contain.
        row("backslash before a plain character", "a\\xb", "a\\xb", false, false, false, list, list);
        row("run on both sides of a set", "ab[cd]ef", "abcef", false, false, false, list, list);
        row("run on both sides of a set other", "ab[cd]ef", "abxef", false, false, false, no, no);
        // The pieces are "x" for the first star, the run "ab", "y" for the second star, the run
        // "cde" and "z" for the question mark.
        row("wildcards between runs", "*ab*cde?", "xabycdez", false, false, false, list, list);
        row("dots are literal", "a.b", "axb", false, false, false, no, no);
        row("case sensitive", "*.TMP", "a.tmp", false, false, false, no, no);
        row("case preserving", "*.TMP", "a.tmp", false, false, true, list, list);
        row("case preserving folder", "Build/", "build", true, false, true, list, list);
    }

    void patternMatch()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(bool, casePreserving);
        QFETCH(int, traversal);
        QFETCH(int, full);
        // fsCasePreserving takes no argument and belongs to the process rather than to one
        // matcher. A row that needs the other answer therefore runs in a process of its own with
        // the variable set; a row that agrees with the present answer goes on right here.
        if (casePreserving != HKV::Utility::fsCasePreserving())
            PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", casePreserving ? "1" : "0"}});

        ScratchDir dir;
        ExcludedFiles excludes(withSlash(dir.path()));
        // Set before the pattern is added here. manualExcludes() covers the other order, where a
        // pattern in place has to be rebuilt.
        excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
        excludes.addManualExclude(pattern);
        const ItemType type = isDir ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        QCOMPARE(int(excludes.traversalPatternMatch(path, type)), traversal);
        QCOMPARE(int(excludes.fullPatternMatch(path, type)), full);
        // The full match also takes a whole path below the root and must give the same verdict as
        // for the relative one.
        QCOMPARE(int(excludes.fullPatternMatch(withSlash(dir.path()) + path, type)), full);
    }

    // Together, as one list: whatever one pattern needs to be found, another may match without it.
    void severalPatterns_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<int>("full");

        const int no = VAZER_NOT_EXCLUDED;
        const int list = VAZER_FILE_EXCLUDE_LIST;
        const int remove = VAZER_FILE_EXCLUDE_AND_REMOVE;
        // "*.tmp" has the literal run ".tmp" that a quick search can look for, while "[ab]?" has
        // none. "a1" fits the second pattern though the run is absent; "abc" is one character too
        // long for it and lacks the run as well.
        const QStringList withoutRun = {QStringLiteral("*.tmp"), QStringLiteral("[ab]?")};
        QTest::newRow("pattern without a run") << withoutRun << QStringLiteral("d/a1") << false << list;
        QTest::newRow("pattern with a run") << withoutRun << QStringLiteral("d/x.tmp") << false << list;
        QTest::newRow("neither") << withoutRun << QStringLiteral("d/abc") << false << no;
        const QStringList keepAndRemove = {QStringLiteral("*.tmp"), QStringLiteral("]*.bak"), QStringLiteral("out/")};
        // One list with three kinds of pattern: keep, remove and folders only. A hit must report
        // the verdict of the pattern that matched, so "a.bak" gives "remove" although its
        // neighbours would give "exclude".
        QTest::newRow("removal beside keeping") << keepAndRemove << QStringLiteral("a.bak") << false << remove;
        // The file itself fits no pattern; its parent "x/out" does, and as a parent it is surely a
        // folder. In the next row "x/out" is the entry itself and a file, so "out/" does not
        // apply.
        QTest::newRow("folders only beside files") << keepAndRemove << QStringLiteral("x/out/a") << false << list;
        QTest::newRow("folders only as a file") << keepAndRemove << QStringLiteral("x/out") << false << no;
        // The loop makes "p0*" to "p11*", enough for numbers of two digits. "q11" lacks the "p"
        // that they start with.
        QStringList many;
        for (int i = 0; i < 12; ++i)
            many.append(QStringLiteral("p%1*").arg(i));
        QTest::newRow("many patterns, the last") << many << QStringLiteral("d/p11x") << false << list;
        QTest::newRow("many patterns, none") << many << QStringLiteral("d/q11") << false << no;
        // "docs/a?" has a slash inside and is held against the whole path, "*.tmp" against single
        // names. Both kinds must work from one list.
        QTest::newRow("full path among names") << QStringList{QStringLiteral("*.tmp"), QStringLiteral("docs/a?")}
                                               << QStringLiteral("docs/ab") << false << list;
    }

    void severalPatterns()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(int, full);

        ScratchDir dir;
        ExcludedFiles excludes(withSlash(dir.path()));
        for (const QString &pattern : std::as_const(patterns))
            excludes.addManualExclude(pattern);
        const ItemType type = isDir ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;
        QCOMPARE(int(excludes.fullPatternMatch(path, type)), full);
        // isExcluded takes no type, and these paths do not exist in the scratch folder. So "x/out"
        // is not taken for a folder and stays included under "out/", just as the full match says
        // for a file. The comparison is on int, with any verdict but "not excluded" counting as
        // true.
        QCOMPARE(int(excludes.isExcluded(withSlash(dir.path()) + path, withSlash(dir.path()), false)),
                 int(full != VAZER_NOT_EXCLUDED));
    }

    void builtInRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excludeConflicts");
        QTest::addColumn<int>("expected");

        const int silent = VAZER_FILE_SILENTLY_EXCLUDED;
        QTest::newRow("journal") << ".sync_0123abcd.db" << true << silent;
        QTest::newRow("journal wal") << ".sync_0123abcd.db-wal" << true << silent;
        QTest::newRow("old journal") << "._sync_0123abcd.db" << true << silent;
        QTest::newRow("journal any case") << ".SYNC_0123abcd.db" << true << silent;
        QTest::newRow("vazer journal") << ".vazer_journal.db" << true << silent;
        QTest::newRow("too short") << ".sync_x" << true << int(VAZER_NOT_EXCLUDED);
        QTest::newRow("no db") << ".sync_0123abcd" << true << int(VAZER_NOT_EXCLUDED);
        QTest::newRow("sync log") << ".quenmarksync.log.1" << true << silent;
        QTest::newRow("own sync log") << ".BrackwindSync.log" << true << silent;
        QTest::newRow("watcher test") << ".Parvell-Watcher-Test" << true << silent;
        QTest::newRow("permissions log") << ".brackwindpermissions.log.old" << true << silent;
        QTest::newRow("desktop.ini") << "Desktop.INI" << true << silent;
        // The two sides of the length limit: a name of 255 characters is refused as too long, one
        // of 254 is accepted.
        QTest::newRow("255 chars") << QString(255, QLatin1Char('a')) << true << int(VAZER_FILE_EXCLUDE_LONG_FILENAME);
        QTest::newRow("254 chars") << QString(254, QLatin1Char('a')) << true << int(VAZER_NOT_EXCLUDED);
        // Both names are used twice, with the conflict rules on and off. Switched on, each has a
        // verdict of its own; switched off, the names count as ordinary ones.
        const QString caseClash = QStringLiteral("a (case clash from 2024-01-02 030405).txt");
        const QString conflict = QStringLiteral("a (conflicted copy 2024-01-02 030405).txt");
        QTest::newRow("case clash") << caseClash << true << int(VAZER_FILE_EXCLUDE_CASE_CLASH_CONFLICT);
        QTest::newRow("conflict") << conflict << true << int(VAZER_FILE_EXCLUDE_CONFLICT);
        QTest::newRow("case clash allowed") << caseClash << false << int(VAZER_NOT_EXCLUDED);
        QTest::newRow("conflict allowed") << conflict << false << int(VAZER_NOT_EXCLUDED);
    }

    void builtInRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, excludeConflicts);
        QFETCH(int, expected);

        ScratchDir dir;
        ExcludedFiles excludes(withSlash(dir.path()));
        excludes.setExcludeConflictFiles(excludeConflicts);
        // The built-in rules go by the name alone, so the same verdict is expected at the top and
        // inside a folder.
        for (const QString &path : QStringList{name, QStringLiteral("sub/") + name}) {
            QCOMPARE(int(excludes.traversalPatternMatch(path, VAzerEnums::ItemTypeFile)), expected);
            QCOMPARE(int(excludes.fullPatternMatch(path, VAzerEnums::ItemTypeFile)), expected);
        }
        // The walk never enters a folder of that name, so nothing inside it takes part either.
        QCOMPARE(int(excludes.traversalPatternMatch(name, VAzerEnums::ItemTypeDirectory)), expected);
        // The match has to look at the parents too: "x.txt" is harmless by itself, and in the next
        // check the telling name stands two levels above the file.
        QCOMPARE(int(excludes.fullPatternMatch(name + QStringLiteral("/x.txt"), VAzerEnums::ItemTypeFile)), expected);
        QCOMPARE(int(excludes.fullPatternMatch(QStringLiteral("sub/") + name + QStringLiteral("/d/x.txt"),
                                               VAzerEnums::ItemTypeFile)),
                 expected);
        // With the conflict rules off the patterns decide alone.
        excludes.addManualExclude(QStringLiteral("*copy*"));
        excludes.addManualExclude(QStringLiteral("*clash*"));
        // " (c" picks out the conflict and case clash names. Where the rules let them through,
        // "*copy*" or "*clash*" now excludes them as list patterns. Other accepted names, such as
        // ".sync_x", hold neither word and stay accepted. A name that a built-in rule already
        // excludes keeps that rule's verdict, although a pattern fits as well.
        const int withPatterns = expected == VAZER_NOT_EXCLUDED && name.contains(QLatin1String(" (c"))
                ? int(VAZER_FILE_EXCLUDE_LIST)
                : expected;
        QCOMPARE(int(excludes.traversalPatternMatch(name, VAzerEnums::ItemTypeFile)), withPatterns);
    }

    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("expected");

        QTest::newRow("star") << "*" << false << "[^/]*";
        QTest::newRow("star slash") << "*" << true << ".*";
        QTest::newRow("question") << "a?" << false << "a[^/]";
        QTest::newRow("question slash") << "a?" << true << "a.";
        QTest::newRow("escaped run") << "a.b+c" << false << "a\\.b\\+c";
        // The lookahead (?!/) in front of a set forbids the slash, so neither a negated set nor
        // one that lists "/" can match across folders. It is there with both wildcard settings, as
        // the rows for "[!ab]" show.
        QTest::newRow("set") << "x[ab]y" << false << "x(?!/)[ab]y";
        QTest::newRow("negated set") << "[!ab]" << false << "(?!/)[^ab]";
        QTest::newRow("negated set slash") << "[!ab]" << true << "(?!/)[^ab]";
        // The escaped bracket does not close the set: its members are "a", "]" and "b".
        QTest::newRow("set with escaped bracket") << "[a\\]b]" << false << "(?!/)[a\\]b]";
        QTest::newRow("unclosed set") << "[ab" << false << "\\[ab";
        // Neighbouring stars mean the same as one, so they are merged. Left apart, they would give
        // the engine many ways to split the same text.
        QTest::newRow("run of stars") << "a***b" << false << "a[^/]*b";
        // The two question marks need one character each and the stars allow more, so the whole
        // run becomes "two or more". The row below has no star, and its count stays exact.
        QTest::newRow("run of wildcards") << "a*?*?" << true << "a.{2,}";
        QTest::newRow("run of questions") << "a??" << false << "a[^/][^/]";
        // A star followed by literal text becomes an atomic group: it takes the shortest stretch
        // up to that text and does not reopen it, which keeps a failing name from being retried in
        // ever new splits. "?*" turns into {1,} because the question mark needs a character. The
        // last star has no text after it and stays plain.
        QTest::newRow("stars apart") << "a*b?*c*" << false << "a(?>[^/]*?b)(?>[^/]{1,}?c)[^/]*";
        // A backslash with nothing after it escapes nothing, so it is doubled to match itself.
        // Passed on as it is, it would escape whatever follows in the expression.
        QTest::newRow("trailing backslash") << "x\\" << false << "x\\\\";
        QTest::newRow("escaped star") << "\\*" << false << "\\*";
        QTest::newRow("escaped question") << "\\?" << false << "\\?";
        QTest::newRow("escaped bracket") << "\\[a]" << false << "\\[a\\]";
        QTest::newRow("escaped backslash") << "\\\\" << false << "\\\\";
        // The backslash is doubled rather than passed on: to the expression engine a single one
        // before "a" would mean a control character.
        QTest::newRow("other escape stays") << "\\a" << false << "\\\\a";
    }

    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, expected);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), expected);
    }

    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("expected");

        // The trigger is the part of a pattern that the last name of a path has to fit. When
        // wildcards stop at slashes it is what follows the last separating slash.
        QTest::newRow("after slash") << "docs/*.pdf" << false << "*.pdf";
        QTest::newRow("no slash") << "foo*bar*" << false << "foo*bar*";
        // Here a star may swallow a slash, so the last name can begin anywhere inside it. For
        // "foo/xbar1" the last name is "xbar1", which fits "*bar*" but not "foo*bar*".
        QTest::newRow("last run") << "foo*bar*" << true << "*bar*";
        QTest::newRow("whole run") << "a/bar" << true << "bar";
        // The question mark may stand for the slash: in "a/x/y" the last name is "y". Hence the
        // trigger keeps the text after the wildcard and puts a star before it.
        QTest::newRow("question") << "a/x?y" << true << "*y";
        // The slash within the set separates nothing, so the cut is made at the one before the
        // set. In the next row no separating slash is left and the pattern stays whole.
        QTest::newRow("slash in set") << "a/[x/]y" << false << "[x/]y";
        QTest::newRow("slash in set only") << "a[/]b" << false << "a[/]b";
        QTest::newRow("star in set") << "a/b[*]c" << true << "b[*]c";
        QTest::newRow("escaped star") << "a/b\\*c" << true << "b\\*c";
        // The star may cross a slash and the set may not, so the trigger begins at the star and
        // keeps the set uncut.
        QTest::newRow("set after star") << "a/b*[x/]c" << true << "*[x/]c";
        // No literal text follows the wildcards. In "a/gen/x" they take "/x" and the last name is
        // "x", so the trigger must accept any name. If wildcards stop at slashes, the last name
        // has to begin with "gen" and the trigger can say so, as in the last row.
        QTest::newRow("trailing question") << "a/gen*?" << true << "*";
        QTest::newRow("trailing questions") << "a/b??" << true << "*";
        QTest::newRow("trailing question stays") << "a/gen*?" << false << "gen*?";
    }

    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, expected);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), expected);
    }

    void expandEscapes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        // The C++ literals double their backslashes: the input here is \#x with one. The escape
        // lets a list line begin with "#" without being a comment.
        QTest::newRow("hash") << QByteArray("\\#x") << QByteArray("#x");
        QTest::newRow("quotes and question") << QByteArray("\\\"\\'\\?") << QByteArray("\"'?");
        QTest::newRow("controls") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        // Escapes unknown to this step keep their backslash, so that \* still reaches the pattern
        // syntax as an escaped star. Dropping it here would turn it into a wildcard.
        QTest::newRow("other kept") << QByteArray("a\\*b\\q") << QByteArray("a\\*b\\q");
        // The two backslashes belong together, so the second one does not go on to escape the "#".
        QTest::newRow("double backslash kept whole") << QByteArray("\\\\#") << QByteArray("\\\\#");
        QTest::newRow("trailing backslash") << QByteArray("a\\") << QByteArray("a\\");
    }

    void expandEscapes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // The function works in place: input holds the result afterwards.
        vazer_exclude_expand_escapes(input);
        QCOMPARE(input, expected);
    }

    void listFileSyntax_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<QStringList>("expected");

        // Patterns expected whatever the client version is. The escaped star stays active because
        // it names a file called "*", while the bare "*" lines of the list are left out for
        // matching everything.
        const QStringList always = {"*.tmp", "#x", "odd directive", "after wrong op", "\\*"};
        QTest::newRow("35") << 35 << (always + QStringList{"below 36", "at most 35"});
        QTest::newRow("36") << 36 << (always + QStringList{"from 36", "exactly 36"});
    }

    void listFileSyntax()
    {
        QFETCH(int, major);
        QFETCH(QStringList, expected);

        ScratchDir dir;
        // With major 35 the condition "== 36.0.0" fails and drops "exactly 36", but not the lines
        // further on. "#!version < 36" lacks the three-part number and "~" is no known operator;
        // both lines act as plain comments, so the patterns after them stay active in either row.
        const QString list = dir.writeFile(QStringLiteral("config/sync-exclude.lst"),
                                           "# a comment\n"
                                           "\n"
                                           "  *.tmp  \n"
                                           "*\n"
                                           " * \n"
                                           "\\#x\n"
                                           "\\*\n"
                                           "#!version < 36.0.0\n"
                                           "below 36\n"
                                           "#!version >= 36.0.0\n"
                                           "from 36\n"
                                           "#!version <= 35.9.9\n"
                                           "at most 35\n"
                                           "#!version == 36.0.0\n"
                                           "exactly 36\n"
                                           "#!version < 36\n"
                                           "odd directive\n"
                                           "#!version ~ 1.2.3\n"
                                           "after wrong op\n");
        // The root is a folder beside "config", so the list lies outside it. The patterns still
        // count from the root, which follows from the file's name, as anchors() shows.
        ExcludedFiles excludes(withSlash(dir.mkpath(QStringLiteral("root"))));
        excludes.setClientVersion({major, 0, 0});
        excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());

        QStringList active = excludes.activeExcludePatterns();
        // Both sides are sorted because the comparison is about which patterns are active, not
        // about their order.
        active.sort();
        expected.sort();
        QCOMPARE(active, expected);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("#x"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        // This would fail if one of the bare star lines had come through.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
    }

    void manualExcludes()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.path());
        ExcludedFiles excludes(root);
        excludes.addManualExclude(QStringLiteral(" * "));
        // The spaces around the star do not save it: a pattern given by hand is checked like a
        // line of a list.
        QVERIFY(excludes.activeExcludePatterns().isEmpty());

        // The second argument is the folder the pattern counts from, so "x" applies below "sub"
        // and not at the top.
        excludes.addManualExclude(QStringLiteral("x"), root + QStringLiteral("sub/"));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);

        // The wildcard setting rebuilds patterns that are already in place.
        excludes.addManualExclude(QStringLiteral("d/a*z"));
        // While wildcards stop at slashes, "a*z" has to be one name. After the switch the star
        // takes the "/" of "a/z", and both kinds of match must know it.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("d/a/z"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
        excludes.setWildcardsMatchSlash(true);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("d/a/z"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("d/a/z"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);

        // Clearing also drops the pattern that was added for "sub", not just those of the root.
        excludes.clearManualExcludes();
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
    }

    // Lists of shared folders come from the server: no line of any list may exclude everything.
    void patternsMatchingEverythingAreRefused_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("refused");
        for (const char *all : {"*", " * ", "]*", "**", "*?", "?*", "*/", "]*/", "*/*", "**/", "[!/]*", "*[^/]"})
            QTest::newRow(all) << QString::fromLatin1(all) << true;
        for (const char *some : {"?", "??*", "*.?", "[!a]*", "*[!.]", "\\*", "*x", "x/*", "*/x", "[!/]"})
            QTest::newRow(some) << QString::fromLatin1(some) << false;
    }

    void patternsMatchingEverythingAreRefused()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, refused);
        ScratchDir dir;
        const QString root = withSlash(dir.mkpath(QStringLiteral("root")));
        const QString rootList = dir.writeFile(QStringLiteral("config/sync-exclude.lst"), pattern.toUtf8() + '\n');
        dir.writeFile(QStringLiteral("root/sub/.sync-exclude.lst"), pattern.toUtf8() + '\n');

        // Started before the first pattern is added, so that the messages from all three ways in
        // are counted together.
        LogCapture capture;
        ExcludedFiles byHand(root);
        byHand.addManualExclude(pattern);
        ExcludedFiles fromLists(root);
        fromLists.addExcludeFilePath(rootList);
        QVERIFY(fromLists.reloadExcludeFiles());
        // Picks up the folder's own list.
        fromLists.traversalPatternMatch(QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory);

        QCOMPARE(byHand.activeExcludePatterns(), refused ? QStringList() : QStringList{pattern});
        // The pattern stands in the root's list and in that of "sub", yet it is expected once.
        // Lines of a list lose the spaces around them, hence trimmed().
        QCOMPARE(fromLists.activeExcludePatterns(), refused ? QStringList() : QStringList{pattern.trimmed()});
        // One message each for the pattern added by hand, the root's list and the list of "sub".
        QCOMPARE(capture.count(QStringLiteral("as it matches every name")), refused ? 3 : 0);
        if (refused) {
            for (const auto type : {VAzerEnums::ItemTypeFile, VAzerEnums::ItemTypeDirectory}) {
                // With the pattern refused nothing else is in the lists, so neither the entry nor
                // its parents "sub" and "sub/a" may be excluded.
                QCOMPARE(fromLists.traversalPatternMatch(QStringLiteral("sub/a/b"), type), VAZER_NOT_EXCLUDED);
                QCOMPARE(fromLists.fullPatternMatch(QStringLiteral("sub/a/b"), type), VAZER_NOT_EXCLUDED);
            }
        }
    }

    // What a folder's own list excludes is reported as ignored, never removed unasked.
    void perFolderListCannotMarkForRemoval()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.mkpath(QStringLiteral("root")));
        const QString rootList = dir.writeFile(QStringLiteral("config/sync-exclude.lst"), "]*.bak\n");
        dir.writeFile(QStringLiteral("root/sub/.sync-exclude.lst"), "]*.tmp\n]old/\n");
        ExcludedFiles excludes(root);
        excludes.addExcludeFilePath(rootList);
        QVERIFY(excludes.reloadExcludeFiles());

        // Started after the root's list was read, so the count below covers what reading the list
        // of "sub" reports: one message for each of its two prefixed lines.
        LogCapture capture;
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory),
                 VAZER_NOT_EXCLUDED);
        QCOMPARE(capture.count(QStringLiteral("Ignoring the \"]\" prefix")), 2);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/a.tmp"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/old"), VAzerEnums::ItemTypeDirectory),
                 VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/a.tmp"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        // Reached through the parent "sub/old". The weakened verdict has to hold for content below
        // an excluded folder as well.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/old/x"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        // The user's own lists keep the prefix.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/b.bak"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_AND_REMOVE);
    }

    void invalidPatternSpoilsNothingElse()
    {
        ScratchDir dir;
        ExcludedFiles excludes(withSlash(dir.path()));
        LogCapture capture;
        // The range runs backwards, which makes the expression invalid. If it were joined with the
        // others, the whole would not compile and "*.tmp" would stop matching too.
        excludes.addManualExclude(QStringLiteral("[z-a]"));
        excludes.addManualExclude(QStringLiteral("*.tmp"));
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a.tmp"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a.tmp"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        QVERIFY(capture.contains(QStringLiteral("Skipping invalid exclude pattern")));
    }

    // A set the expression engine reads further than the list syntax does ("[!]", "[[:") must not
    // run on into the patterns after it, where a "]" would close it and shift the groups.
    void setsStayInsideTheirPattern_data()
    {
        QTest::addColumn<QString>("oddPattern");
        // In regular expressions a "]" right after "[" or "[^" is a member of the set and does not
        // close it, so the engine keeps looking for a later one.
        QTest::newRow("empty negated set") << "[!]";
        QTest::newRow("empty set") << "[]";
        // The list syntax ends the set at the first "]", while the engine reads [:alpha:] as a
        // class name and still waits for the closing bracket.
        QTest::newRow("class name") << "[[:alpha:]";
        // Valid as a full path, but its trigger on its own is not.
        QTest::newRow("full path") << "d/[]*]";
        // Valid as a whole, but the engine reads each set to another end than the list syntax.
        QTest::newRow("set read on into the next") << "[[:alpha:]/[x]";
        QTest::newRow("set ended early") << "[a\\\\]/]";
    }

    void setsStayInsideTheirPattern()
    {
        QFETCH(QString, oddPattern);
        ScratchDir dir;
        ExcludedFiles excludes(withSlash(dir.path()));
        LogCapture capture;
        // The odd pattern goes in first, so that a set it leaves open would run into the two after
        // it. Those have different verdicts, "exclude" and "remove", so a shifted group shows up
        // as the wrong one.
        excludes.addManualExclude(oddPattern);
        excludes.addManualExclude(QStringLiteral("foo"));
        excludes.addManualExclude(QStringLiteral("]*.tmp"));
        for (const auto type : {VAzerEnums::ItemTypeFile, VAzerEnums::ItemTypeDirectory}) {
            QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("foo"), type), VAZER_FILE_EXCLUDE_LIST);
            QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a.tmp"), type), VAZER_FILE_EXCLUDE_AND_REMOVE);
            QCOMPARE(excludes.fullPatternMatch(QStringLiteral("foo"), type), VAZER_FILE_EXCLUDE_LIST);
            QCOMPARE(excludes.fullPatternMatch(QStringLiteral("d/a.tmp"), type), VAZER_FILE_EXCLUDE_AND_REMOVE);
        }
        QVERIFY(capture.contains(QStringLiteral("Skipping invalid exclude pattern")));
    }

    // A folder's list adds to the patterns from above, and the walk of the discovery agrees with
    // what the watcher and the status tracker are told for every path, with either wildcard setting.
    void perFolderListsAgreeWithFullMatch_data()
    {
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::newRow("wildcards stop at slash") << false;
        QTest::newRow("wildcards match slash") << true;
    }

    void perFolderListsAgreeWithFullMatch()
    {
        QFETCH(bool, wildcardsMatchSlash);
        ScratchDir dir;
        const QString root = withSlash(dir.mkpath(QStringLiteral("root")));
        // The two patterns that end in "q/z" fit none of the files below. They make a simple
        // matcher try a great many ways to share a long name among the stars.
        const QString rootList = dir.writeFile(QStringLiteral("config/sync-exclude.lst"),
                                               "*.tmp\nbuild/\ndocs/private/\n]*.bak\na*b\n"
                                               "sub/secret.txt\nsub/inner/*.md\n**********q/z\n"
                                               "*a*a*a*a*a*a*a*q/z\n");
        for (const char *file : {"a.tmp",
                                 "keep.txt",
                                 "x",
                                 "w.log",
                                 "build/out.o",
                                 "lib/build",
                                 "docs/private/s.txt",
                                 "docs/public/p.pdf",
                                 "sub/x",
                                 "sub/y.tmp",
                                 "sub/z.txt",
                                 "sub/deep/x",
                                 "sub/deep/w.log",
                                 "sub/inner/wow.txt",
                                 "sub/inner/a.bak",
                                 "sub/inner/keep.txt",
                                 "other/w.log",
                                 "a/cb",
                                 "sub/secret.txt",
                                 "sub/inner/n.md",
                                 "sub/inner/deeper/n.md",
                                 "sub/inner/c.cfg",
                                 "other/sub/secret.txt",
                                 "a_name_long_enough_to_backtrack_for_ages.tmp",
                                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.tmp"})
            dir.writeFile(QStringLiteral("root/") + QLatin1String(file), "data");
        // "sub" in its own list names the folder itself, which lies outside the list's reach.
        dir.writeFile(QStringLiteral("root/sub/.sync-exclude.lst"), "x\nsub\n*.log\ninner/*.cfg\n");
        // This list lies two levels down and applies from "sub/inner": "w*" excludes "wow.txt"
        // there, while "sub/deep/w.log" is excluded by the "*.log" of the list above.
        dir.writeFile(QStringLiteral("root/sub/inner/.sync-exclude.lst"), "w*\n");

        ExcludedFiles excludes(root);
        excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
        excludes.addExcludeFilePath(rootList);
        QVERIFY(excludes.reloadExcludeFiles());
        QMap<QString, bool> walked;
        // The walk comes first because its questions about "sub" and "sub/inner" bring in the
        // lists of those folders. The isExcluded checks further down rely on them.
        discoveryWalk(excludes, root, QString(), false, walked);

        const QMap<QString, bool> expected = {
                {"a.tmp", true},
                {"keep.txt", false},
                {"x", false},
                {"w.log", false},
                {"build", true},
                {"build/out.o", true},
                {"lib/build", false},
                {"docs/private/s.txt", true},
                {"docs/public/p.pdf", false},
                {"sub", false},
                {"sub/.sync-exclude.lst", false},
                {"sub/x", true},
                {"sub/y.tmp", true},
                {"sub/z.txt", false},
                {"sub/deep/x", true},
                {"sub/deep/w.log", true},
                {"sub/inner/wow.txt", true},
                {"sub/inner/a.bak", true},
                {"sub/inner/keep.txt", false},
                {"other/w.log", false},
                // A pattern without "/" concerns single names, whatever the wildcards may cross.
                {"a/cb", false},
                // Full-path patterns of the lists above reach into folders with lists of their own.
                {"sub/secret.txt", true},
                {"other/sub/secret.txt", false},
                {"sub/inner/n.md", true},
                {"sub/inner/deeper/n.md", wildcardsMatchSlash},
                {"sub/inner/c.cfg", true},
                // Stars that fail on a long name must not exhaust the engine before the pattern that
                // matches is tried.
                {"a_name_long_enough_to_backtrack_for_ages.tmp", true},
                {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.tmp", true},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Checked on its own because value() returns false for a missing key, which would pass
            // for "not excluded".
            QVERIFY2(walked.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(walked.value(it.key()) == it.value(), qPrintable(QStringLiteral("walk: ") + it.key()));
        }
        // Goes through the walked paths rather than the expected ones, so folders and files
        // without an entry in the table above are compared as well.
        for (auto it = walked.cbegin(); it != walked.cend(); ++it) {
            QVERIFY2(excludes.isExcluded(root + it.key(), root, false) == it.value(),
                     qPrintable(QStringLiteral("isExcluded: ") + it.key()));
        }
        // The map just says excluded or not. This checks the kind: the "]" of the root's list
        // keeps its force two folders down, past two lists of their own.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/inner/a.bak"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_AND_REMOVE);
    }

    void folderListWithoutOtherLists()
    {
        ScratchDir dir;
        dir.writeFile(QStringLiteral("sub/.sync-exclude.lst"), "x\n");
        ExcludedFiles excludes(withSlash(dir.path()));
        // No list was registered and no reload made. Asking about the folder is what reads its
        // list, so this has to come before the question about "sub/x".
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory),
                 VAZER_NOT_EXCLUDED);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile),
                 VAZER_FILE_EXCLUDE_LIST);
    }

    void reloadDropsVanishedLists()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.path());
        const QString list = dir.writeFile(QStringLiteral("sub/.sync-exclude.lst"), "x\n");
        ExcludedFiles excludes(root);
        excludes.addExcludeFilePath(list);
        // Registered twice on purpose: the single message counted further down shows that the path
        // is kept once.
        excludes.addExcludeFilePath(list);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);

        QVERIFY(QFile::remove(list));
        LogCapture capture;
        // A list that is gone is not a failure: the reload still returns true, and the patterns of
        // that list are dropped.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
        QCOMPARE(capture.count(QStringLiteral("Exclude list file does not exist, skipping:")), 1);

        // Forgotten: a file of that name appearing later is not read without being added again.
        dir.writeFile(QStringLiteral("sub/.sync-exclude.lst"), "x\n");
        // Without this the message from the earlier reload would still be counted below.
        capture.clear();
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(capture.count(QStringLiteral("Exclude list file does not exist")), 0);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
    }

    void unreadableList()
    {
        // The permission bits set below do not stop root, so the list would be read and the test
        // could not see the failure.
        if (geteuid() == 0)
            QSKIP("root reads files without read permission");
        ScratchDir dir;
        const QString root = withSlash(dir.path());
        const QString locked = dir.writeFile(QStringLiteral("config/sync-exclude.lst"), "*.tmp\n");
        const QString readable = dir.writeFile(QStringLiteral("sub/.sync-exclude.lst"), "x\n");
        QVERIFY(QFile::setPermissions(locked, QFile::WriteOwner));
        ExcludedFiles excludes(root);
        // The locked list is registered before the readable one, so the match on "sub/x" shows
        // that a failure does not end the reload: it returns false but reads on.
        excludes.addExcludeFilePath(locked);
        excludes.addExcludeFilePath(readable);

        LogCapture capture;
        QVERIFY(!excludes.reloadExcludeFiles());
        QVERIFY(capture.contains(QStringLiteral("System exclude list file could not be opened:")));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a.tmp"), VAzerEnums::ItemTypeFile), VAZER_NOT_EXCLUDED);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/x"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
        // Still registered: readable again, it is read again.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a.tmp"), VAzerEnums::ItemTypeFile), VAZER_FILE_EXCLUDE_LIST);
    }

    void anchors()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.path());
        // Any other name applies from its own folder, unless anchored at the root.
        const QString plain = dir.writeFile(QStringLiteral("sub/my-list.txt"), "a\n");
        const QString anchored = dir.writeFile(QStringLiteral("sub/other-list.txt"), "b\n");
        const QString upperCase = dir.writeFile(QStringLiteral("elsewhere/SYNC-EXCLUDE.LST"), "c\n");
        ExcludedFiles excludes(root);
        excludes.addExcludeFilePath(plain);
        // SyncRoot makes the patterns count from the root although the file lies in "sub", so "b"
        // is excluded at the top.
        excludes.addExcludeFilePath(anchored, ExcludedFiles::SyncRoot);
        // Automatic goes by the file's name and ignores its case: "SYNC-EXCLUDE.LST" applies from
        // the root wherever it lies, unlike "my-list.txt", which applies from its own folder.
        excludes.addExcludeFilePath(upperCase, ExcludedFiles::Automatic);
        QVERIFY(excludes.reloadExcludeFiles());
        const auto file = VAzerEnums::ItemTypeFile;
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a"), file), VAZER_NOT_EXCLUDED);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/a"), file), VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("b"), file), VAZER_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("c"), file), VAZER_FILE_EXCLUDE_LIST);
    }

    void isExcluded()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.path());
        dir.mkpath(QStringLiteral("build"));
        dir.writeFile(QStringLiteral("lib/build"));
        dir.writeFile(QStringLiteral(".hidden/file"));
        dir.writeFile(QStringLiteral("sub/.sync-exclude.lst"));
        dir.writeFile(QStringLiteral("plain"));
        ExcludedFiles excludes(root);
        excludes.addManualExclude(QStringLiteral("build/"));

        // A path that does not lie below the base counts as excluded.
        QVERIFY(excludes.isExcluded(QStringLiteral("/elsewhere/file"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("build"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("build/"), root, false));
        // On disk "lib/build" is a file, so the folders-only pattern does not apply, whereas
        // "build" at the top is a folder and is excluded, with or without a slash at its end.
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("lib/build"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("plain"), root, true));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral(".hidden/file"), root, false));
        // The last argument says whether hidden entries count as excluded. A hidden parent is
        // enough: "file" has no leading dot itself.
        QVERIFY(excludes.isExcluded(root + QStringLiteral(".hidden/file"), root, true));
        QVERIFY(excludes.isExcluded(root + QStringLiteral(".hidden"), root, true));
        // An exception to the hidden rule: the list file begins with a dot and is still not
        // excluded.
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/.sync-exclude.lst"), root, true));
    }

    // The kind of an entry decides only through a folders-only pattern, wherever its list is,
    // also one that came after the first questions.
    void isExcludedKindFromDiskOnlyForFoldersOnlyPatterns()
    {
        ScratchDir dir;
        const QString root = withSlash(dir.mkpath(QStringLiteral("root")));
        dir.mkpath(QStringLiteral("root/top.tmp"));
        dir.mkpath(QStringLiteral("root/sub/a/out"));
        dir.writeFile(QStringLiteral("root/sub/b/out"));
        ExcludedFiles excludes(root);
        excludes.addManualExclude(QStringLiteral("*.tmp"));
        // "top.tmp" is a folder, but "*.tmp" fits either kind, so the verdict does not depend on
        // what is on disk.
        QVERIFY(excludes.isExcluded(root + QStringLiteral("top.tmp"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/a/out"), root, false));

        dir.writeFile(QStringLiteral("root/sub/.sync-exclude.lst"), "out/\n");
        // Reads the new list of "sub". From here on the kind matters: "a/out" is a folder and
        // excluded, "b/out" is a file and is not, and "c/out" does not exist and so is no folder
        // either.
        excludes.traversalPatternMatch(QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory);
        QVERIFY(excludes.isExcluded(root + QStringLiteral("sub/a/out"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("sub/a/out/"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/b/out"), root, false));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/c/out"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("top.tmp"), root, false));

        // The folder's list gives up its folders-only pattern as the root's gains one.
        excludes.addManualExclude(QStringLiteral("keep/"));
        dir.mkpath(QStringLiteral("root/sub/a/keep"));
        dir.writeFile(QStringLiteral("root/sub/.sync-exclude.lst"), "x\n");
        // Asking about the folder again takes in the changed list: "out/" is gone and "x" has
        // replaced it. The need to look at the kind now comes from the root's "keep/" alone, and
        // must not be lost together with "out/".
        excludes.traversalPatternMatch(QStringLiteral("sub"), VAzerEnums::ItemTypeDirectory);
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/a/out"), root, false));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("sub/a/keep"), root, false));
        // The counterpart to the folder "sub/a/keep": the same name as a file must stay included.
        dir.writeFile(QStringLiteral("root/sub/keep"));
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("sub/keep"), root, false));
    }

    void windowsReservedWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");
        // A single letter with a colon is taken for a drive. A digit before the colon, as in the
        // next row, is not.
        QTest::newRow("drive") << "c:" << true;
        QTest::newRow("not a drive") << "1:" << false;
        QTest::newRow("con") << "CON" << true;
        // The part before the dot decides, in any case of letters, so a suffix does not free the
        // name. The word has to be complete, though: "console" merely starts with "con".
        QTest::newRow("nul with suffix") << "nul.txt" << true;
        QTest::newRow("longer word") << "console" << false;
        QTest::newRow("com1") << "com1" << true;
        QTest::newRow("lpt9 suffix") << "LPT9.log" << true;
        // The reserved numbers tested are 1 and 9; with 0 the name is an ordinary one.
        QTest::newRow("com0") << "COM0" << false;
        QTest::newRow("clock") << "clock$" << true;
        QTest::newRow("recycle bin") << "$RECYCLE.BIN" << true;
        QTest::newRow("plain") << "file.txt" << false;
    }

    void windowsReservedWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        QCOMPARE(vazer_is_windows_reserved_word(name), reserved);
    }
};

QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
