// Exclude matching over a walk of about 100 000 paths, as the discovery (traversalPatternMatch)
// and the folder watcher (fullPatternMatch) see them, once with 50 ".sync-exclude.lst" files in
// the tree and once without; the lists' cost is the ratio of the two. Every verdict of both
// matchers is checked before anything is timed.

#include "excludedfiles.h"
#include "medianratereporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Roughly what a system list holds.
const char rootList[]
        = "*~\n~$*\n.~lock.*\n~*.tmp\n]*.~*\n]Icon\\r*\n].DS_Store\n].ds_store\n*.textClipping\n"
          "._*\n]Thumbs.db\n]photothumb.db\nSystem Volume Information\n.*.sw?\n.*.*sw?\n].TemporaryItems\n"
          "].Trashes\n].DocumentRevisions-V100\n].Trash-*\n.fseventd\n.apdisk\n.Spotlight-V100\n"
          ".directory\n*.part\n*.filepart\n*.crdownload\n*.kate-swp\n*.gnucash.tmp-*\n"
          ".synkron.*\n.sync.ffs_db\n.symform\n.symform-store\n.fuse_hidden*\n*.unison\n.nfs*\n"
          "My Saved Places.\n\\#*#\n*.sb-*\nnode_modules/\nbuild/output/\n";
const char folderList[] = "*.log\nbuild/\ncache/*.bin\nx*\n]*.o\n";

struct Entry
{
    QString path;
    VAzerEnums::ItemType type;
};

// Parents before their content, as the discovery lists them.
QList<Entry> makeWalk()
{
    QList<Entry> walk;
    walk.reserve(101000);
    for (int a = 0; a < 20; ++a) {
        const QString top = QStringLiteral("dir%1").arg(a);
        walk.append({top, VAzerEnums::ItemTypeDirectory});
        for (int b = 0; b < 10; ++b) {
            const QString mid = top + QStringLiteral("/sub%1").arg(b);
            walk.append({mid, VAzerEnums::ItemTypeDirectory});
            for (int c = 0; c < 5; ++c) {
                const QString leaf = mid + QStringLiteral("/leaf%1").arg(c);
                walk.append({leaf, VAzerEnums::ItemTypeDirectory});
                for (int f = 0; f < 99; ++f)
                    walk.append({leaf + QStringLiteral("/file%1.%2").arg(f).arg(f % 3 ? "txt" : "log"),
                                 VAzerEnums::ItemTypeFile});
            }
        }
    }
    return walk;
}

struct Tree
{
    QTemporaryDir dir;
    QString root;
    QString systemList;
};

Tree *plainTree = nullptr;
Tree *listsTree = nullptr;
QList<Entry> walk;

bool setUp(Tree &tree, bool withFolderLists)
{
    if (!tree.dir.isValid())
        return false;
    tree.root = tree.dir.filePath(QStringLiteral("root")) + QLatin1Char('/');
    tree.systemList = tree.dir.filePath(QStringLiteral("sync-exclude.lst"));
    auto write = [](const QString &path, const char *content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == qint64(qstrlen(content));
    };
    if (!write(tree.systemList, rootList))
        return false;
    // One list in every fourth middle folder: 50 of 200.
    for (int i = 0; withFolderLists && i < 200; i += 4) {
        const QString folder = tree.root + QStringLiteral("dir%1/sub%2/").arg(i / 10).arg(i % 10);
        if (!write(folder + QStringLiteral(".sync-exclude.lst"), folderList))
            return false;
    }
    return true;
}

// One walk as the discovery does it: excluded folders are not entered.
qint64 discoveryWalk(ExcludedFiles &excludes)
{
    qint64 matched = 0;
    QString skipBelow;
    for (const Entry &entry : std::as_const(walk)) {
        if (!skipBelow.isEmpty() && entry.path.startsWith(skipBelow))
            continue;
        const VAZER_EXCLUDE_TYPE verdict = excludes.traversalPatternMatch(entry.path, entry.type);
        ++matched;
        if (verdict != VAZER_NOT_EXCLUDED && entry.type == VAzerEnums::ItemTypeDirectory)
            skipBelow = entry.path + QLatin1Char('/');
    }
    return matched;
}

// The engine keeps its matcher from one sync run to the next: the first walk has found the
// folder lists, each later one rereads them as it passes.
void traversal(benchmark::State &state, Tree *tree)
{
    ExcludedFiles excludes(tree->root);
    excludes.addExcludeFilePath(tree->systemList);
    excludes.reloadExcludeFiles();
    discoveryWalk(excludes);
    qint64 matched = 0;
    for (auto _ : state)
        matched += discoveryWalk(excludes);
    state.SetItemsProcessed(matched);
}

void full(benchmark::State &state, Tree *tree)
{
    ExcludedFiles excludes(tree->root);
    excludes.addExcludeFilePath(tree->systemList);
    for (int i = 0; tree == listsTree && i < 200; i += 4)
        excludes.addExcludeFilePath(tree->root
                                    + QStringLiteral("dir%1/sub%2/.sync-exclude.lst").arg(i / 10).arg(i % 10));
    excludes.reloadExcludeFiles();
    for (auto _ : state) {
        for (const Entry &entry : std::as_const(walk))
            benchmark::DoNotOptimize(excludes.fullPatternMatch(entry.path, entry.type));
    }
    state.SetItemsProcessed(state.iterations() * walk.size());
}

// The verdict each path must get: only the "*.log" files in a folder with its own list are
// excluded, by that list; nothing in the system list matches the walk.
bool excludedByLists(const Entry &entry)
{
    if (entry.type != VAzerEnums::ItemTypeFile || !entry.path.endsWith(QLatin1String(".log")))
        return false;
    const QStringList parts = entry.path.split(QLatin1Char('/'));
    const int a = parts.at(0).mid(3).toInt();
    const int b = parts.at(1).mid(3).toInt();
    return (a * 10 + b) % 4 == 0;
}

// Both matchers, configured as the benchmarks use them, must give every path its verdict.
bool answersRight()
{
    bool right = true;
    const auto check = [&](const char *name, Tree *tree, auto &&verdict) {
        int wrong = 0;
        for (const Entry &entry : std::as_const(walk)) {
            const bool expected = tree == listsTree && excludedByLists(entry);
            const bool excluded = verdict(entry) != VAZER_NOT_EXCLUDED;
            if (excluded != expected && wrong++ < 3)
                std::fprintf(stderr, "%s/%s: %s is %s\n", name, tree == listsTree ? "lists" : "plain",
                             qPrintable(entry.path), excluded ? "excluded" : "not excluded");
        }
        if (wrong)
            std::fprintf(stderr, "%s/%s: %d of %lld verdicts wrong\n", name, tree == listsTree ? "lists" : "plain",
                         wrong, qlonglong(walk.size()));
        right = right && !wrong;
    };
    for (Tree *tree : {plainTree, listsTree}) {
        ExcludedFiles traversal(tree->root);
        traversal.addExcludeFilePath(tree->systemList);
        traversal.reloadExcludeFiles();
        // The benchmark's warm-up walk, which finds the folder lists.
        discoveryWalk(traversal);
        check("traversal", tree,
              [&](const Entry &entry) { return traversal.traversalPatternMatch(entry.path, entry.type); });

        ExcludedFiles full(tree->root);
        full.addExcludeFilePath(tree->systemList);
        for (int i = 0; tree == listsTree && i < 200; i += 4)
            full.addExcludeFilePath(tree->root
                                    + QStringLiteral("dir%1/sub%2/.sync-exclude.lst").arg(i / 10).arg(i % 10));
        full.reloadExcludeFiles();
        check("full", tree, [&](const Entry &entry) { return full.fullPatternMatch(entry.path, entry.type); });
    }
    return right;
}

// The matching rate with the folder lists as a share of the rate without.
class RatioReporter : public MedianRateReporter
{
public:
    RatioReporter()
        : MedianRateReporter("items_per_second")
    { }

    void Finalize() override
    {
        MedianRateReporter::Finalize();
        std::printf("\n%-10s %18s %18s %8s\n", "matcher", "no folder lists", "50 folder lists", "ratio");
        for (const char *matcher : {"traversal", "full"}) {
            const double plain = rate(std::string(matcher) + "/plain");
            const double lists = rate(std::string(matcher) + "/lists");
            if (plain > 0 && lists > 0)
                std::printf("%-10s %12.0f paths/s %12.0f paths/s %8.2f\n", matcher, plain, lists, lists / plain);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Tree plain;
    Tree lists;
    if (!setUp(plain, false) || !setUp(lists, true)) {
        std::fprintf(stderr, "cannot create the trees\n");
        return 1;
    }
    plainTree = &plain;
    listsTree = &lists;
    walk = makeWalk();
    if (!answersRight()) {
        std::fprintf(stderr, "The run does not count: a matcher gives wrong verdicts.\n");
        return 1;
    }
    std::printf("walk of %lld paths\n", qlonglong(walk.size()));

    const std::pair<const char *, Tree *> trees[] = {{"plain", plainTree}, {"lists", listsTree}};
    for (const auto &[name, tree] : trees) {
        MedianRateReporter::repeated(
                benchmark::RegisterBenchmark((std::string("traversal/") + name).c_str(), traversal, tree));
        MedianRateReporter::repeated(benchmark::RegisterBenchmark((std::string("full/") + name).c_str(), full, tree));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
