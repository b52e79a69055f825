// The emoji picker's search, beside a bare list model in the same run: search texts are typed
// into a picker one key at a time, and each keystroke is timed from the new text to the grid
// showing its cells. The reference filters the same rows by the same rule in C++ into a bare
// QAbstractListModel shown in a grid of the same cells. A 1 ms timer on the same loop records
// the longest gap between its ticks. The table's start-up cost is its rows made into the
// variants the lists hold, as the program does once before it starts.

#include "benchhome.h"
#include "emoji.h"
#include "emojitable.h"
#include "emojitable_p.h"
#include "systray.h"
#include "trayqmltypes.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace HKV;

namespace {

// The same rows as the table's, kept as plain strings, filtered in C++.
class BareModel : public QAbstractListModel
{
public:
    // Both roles start above Qt::UserRole, clear of Qt's built-in ones. The grid's delegate finds
    // them by the names that roleNames() gives, so its required properties and those names must
    // agree.
    enum { UnicodeRole = Qt::UserRole + 1, ShortnameRole };

    BareModel()
    {
        // Copies the rows of each list once, out of their variants, so a search handles plain
        // Emoji values. _shown stays empty: the grid starts with no cells until the first search.
        for (const QString &key : EmojiTable::listKeys()) {
            for (const QVariant &entry : EmojiTable::instance().list(key))
                _all.append(entry.value<Emoji>());
        }
    }
    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_shown.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        // Every role but UnicodeRole answers with the shortname. The row is not checked against
        // _shown, so an index must come from the current search result.
        return role == UnicodeRole ? _shown.at(index.row()).unicode : _shown.at(index.row()).shortname;
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{UnicodeRole, "unicode"}, {ShortnameRole, "shortname"}};
    }
    qsizetype total() const { return _all.size(); }
    void search(const QString &text)
    {
        // The rows change only between the begin and end calls; the view drops its cells and asks
        // for the count again at the end. Without the pair the grid would keep showing the
        // previous search.
        beginResetModel();
        _shown.clear();
        const QString needle = text.toLower();
        for (const Emoji &e : std::as_const(_all)) {
            // An empty text shows nothing; without the first test it would match all rows, since
            // every string contains the empty one. Shortnames are compared in lower case, the
            // emoji itself with the text as typed.
            if (!text.isEmpty() && (e.shortname.toLower().contains(needle) || e.unicode.contains(text)))
                _shown.append(e);
        }
        endResetModel();
    }

private:
    QList<Emoji> _all;
    QList<Emoji> _shown;
};

// Runs the event loop in slices of at most 5 ms until the condition holds or the time is up. It
// polls without sleeping, so a wait adds little delay of its own to a measured time. The condition
// is asked once more at the end, so one met in the last slice still counts.
bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// The keystrokes: each text typed one key at a time, then erased the same way.
QStringList keystrokes()
{
    QStringList texts;
    for (const QString &word :
         {QStringLiteral("smiling_face"), QStringLiteral("flag_"), QStringLiteral("heart"), QStringLiteral(":")}) {
        // A word of n characters gives 2n texts: "flag_" gives f, fl, fla, flag, flag_, then flag,
        // fla, fl, f and the empty text. The four words make 24 + 10 + 10 + 2 = 46.
        for (int i = 1; i <= word.size(); ++i)
            texts.append(word.left(i));
        for (int i = word.size() - 1; i >= 0; --i)
            texts.append(word.left(i));
    }
    return texts;
}

struct Run
{
    double totalMs = 0;
    double slowestMs = 0;
    double longestGapMs = 0;
};

// Types the keystrokes into a window's text target and waits each time until its grid shows
// the expected count of cells.
Run type(QQuickWindow *window, const std::function<void(const QString &)> &setText, QQuickItem *grid,
         BareModel &expected, bool *countsRight)
{
    Run run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    // Each tick measures the time since the one before, so anything that blocks the loop shows up
    // in the first tick after it.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestGapMs = std::max(run.longestGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    int frames = 0;
    // The window as context brings the count to its own thread, even when a render thread emits
    // the signal; frames therefore needs no lock.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    for (const QString &text : keystrokes()) {
        // The expected count is worked out before the clock starts, so this filtering is in
        // neither side's time.
        expected.search(text);
        const int count = expected.rowCount();
        QElapsedTimer keystroke;
        keystroke.start();
        const int before = frames;
        setText(text);
        // What the setter did before returning; the rest of the keystroke's time is spent in the
        // event loop.
        const double syncMs = keystroke.nsecsElapsed() / 1e6;
        // Asks for a frame even if the new text leaves the same cells. Otherwise none might be
        // drawn, and the wait below would run to its time limit.
        window->update();
        // Shown: the grid holds the cells and a frame with them has been drawn.
        const bool shown = waitFor([&] { return frames > before && grid->property("count").toInt() == count; });
        *countsRight = *countsRight && shown;
        const double ms = keystroke.nsecsElapsed() / 1e6;
        // Only the variable's presence counts, even with an empty value.
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("%-14s %5d cells: %7.2f ms, %7.2f ms of them before the frame\n", qPrintable(text), count, ms,
                        syncMs);
        run.totalMs += ms;
        run.slowestMs = std::max(run.slowestMs, ms);
    }
    // The window outlives this call but the counter does not, so the connection must go before
    // returning.
    QObject::disconnect(connection);
    ticker.stop();
    return run;
}

double tableStartupMs()
{
    using namespace EmojiTableData;
    const std::pair<const Entry *, int> lists[]
            = {{people, peopleCount}, {nature, natureCount},   {food, foodCount},       {activity, activityCount},
               {travel, travelCount}, {objects, objectsCount}, {symbols, symbolsCount}, {flags, flagsCount}};
    QElapsedTimer timer;
    timer.start();
    QList<QVariantList> built;
    for (const auto &[entries, count] : lists) {
        QVariantList list;
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            list.append(QVariant::fromValue(
                    Emoji(QString::fromUtf8(entries[i].unicode), QString::fromLatin1(entries[i].shortname))));
        }
        built.append(list);
    }
    // Taken before the lists are destroyed, so freeing them is not in the time.
    const double ms = timer.nsecsElapsed() / 1e6;
    return built.size() == 8 ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    useOwnHome(home);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption repetitionsOption(QStringLiteral("repetitions"), QStringLiteral("Runs of each side."),
                                         QStringLiteral("N"), QStringLiteral("3"));
    parser.addOption(repetitionsOption);
    parser.process(app);
    // A text that is no number reads as 0, and anything below 1 becomes one run.
    const int repetitions = std::max(1, parser.value(repetitionsOption).toInt());

    Systray::instance()->createTrayEngine();
    registerTrayQmlTypes();
    auto *engine = Systray::instance()->trayEngine();
    // Two models on purpose: the window shows bare, while expected only supplies counts. With a
    // single one, the search for the count would already have filled the grid before the clock
    // started.
    BareModel bare;
    BareModel expected;
    engine->rootContext()->setContextProperty(QStringLiteral("bareModel"), &bare);

    QQmlComponent pickerComponent(engine);
    // The URL is the base for resolving EmojiPicker and the relative import in the second
    // component; the QML text itself comes from the string.
    pickerComponent.setData("import QtQuick\nWindow { width: 420; height: 360; visible: true\n"
                            "    EmojiPicker { objectName: \"picker\"; anchors.fill: parent; showSearch: true } }\n",
                            QUrl(QStringLiteral("qrc:/qml/src/gui/EmojiPickerBench.qml")));
    // The window belongs to this pointer. Both windows are declared after the models, so they are
    // destroyed first and no grid outlives its model.
    std::unique_ptr<QQuickWindow> pickerWindow(qobject_cast<QQuickWindow *>(pickerComponent.create()));
    // The reference: the same cells in the same grid, over the bare model.
    QQmlComponent bareComponent(engine);
    bareComponent.setData(
            "import QtQuick\nimport QtQuick.Controls\nimport \"./tray\"\n"
            "Window { width: 420; height: 360; visible: true\n"
            "  FontMetrics { id: metrics }\n"
            "  GridView { objectName: \"grid\"; anchors.fill: parent; anchors.topMargin: 72; clip: true; reuseItems: "
            "true\n"
            "    cellWidth: metrics.height * 2; cellHeight: metrics.height * 2; model: bareModel\n"
            "    delegate: ItemDelegate { required property string unicode; required property string shortname\n"
            "      width: GridView.view.cellWidth; height: GridView.view.cellHeight\n"
            "      contentItem: EnforcedPlainTextLabel { text: unicode; horizontalAlignment: Text.AlignHCenter }\n"
            "      ToolTip.text: shortname; ToolTip.visible: hovered } } }\n",
            QUrl(QStringLiteral("qrc:/qml/src/gui/BareGridBench.qml")));
    std::unique_ptr<QQuickWindow> bareWindow(qobject_cast<QQuickWindow *>(bareComponent.create()));
    if (!pickerWindow || !bareWindow) {
        std::fprintf(stderr, "The windows did not load: %s %s\n", qPrintable(pickerComponent.errorString()),
                     qPrintable(bareComponent.errorString()));
        return 1;
    }
    auto *picker = pickerWindow->findChild<QQuickItem *>(QStringLiteral("picker"));
    auto *pickerGrid = pickerWindow->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
    auto *bareGrid = bareWindow->findChild<QQuickItem *>(QStringLiteral("grid"));

    bool countsRight = true;
    // The huge totals make the first repetition replace them.
    Run best{1e12, 1e12, 0};
    Run bestBare{1e12, 1e12, 0};
    for (int i = 0; i < repetitions; ++i) {
        // The two sides take turns within each repetition, so a slow spell of the machine is less
        // likely to hit only one of them.
        const Run run = type(
                pickerWindow.get(), [picker](const QString &t) { picker->setProperty("searchText", t); }, pickerGrid,
                expected, &countsRight);
        const Run reference = type(
                bareWindow.get(), [&bare](const QString &t) { bare.search(t); }, bareGrid, expected, &countsRight);
        // The run with the lowest total is kept whole: its slowest keystroke and longest gap come
        // from that same run, not from the best of each.
        if (run.totalMs < best.totalMs)
            best = run;
        if (reference.totalMs < bestBare.totalMs)
            bestBare = reference;
    }
    // One wrong or late grid in any repetition discards all the figures.
    if (!countsRight) {
        std::fprintf(stderr, "A grid did not show the expected cells\n");
        return 1;
    }
    const int keys = int(keystrokes().size());
    std::printf("emoji picker search, %d keystrokes over %d emojis (best of %d)\n", keys, int(bare.total()),
                repetitions);
    std::printf("  picker:      %8.2f ms per keystroke, slowest %7.2f ms, longest loop gap %6.2f ms\n",
                best.totalMs / keys, best.slowestMs, best.longestGapMs);
    std::printf("  bare model:  %8.2f ms per keystroke, slowest %7.2f ms, longest loop gap %6.2f ms\n",
                bestBare.totalMs / keys, bestBare.slowestMs, bestBare.longestGapMs);
    // Both totals cover the same keystrokes, so their ratio is that of the means: 92 ms against 46
    // ms is 2.00 and 1.00 ms per keystroke, 2.00x. The goals are only printed; missing them does
    // not change the exit code.
    std::printf("  ratio:       %8.2fx (goal <= 2x); longest gap goal <= 50 ms\n", best.totalMs / bestBare.totalMs);
    std::printf("emoji table start-up: %.2f ms for its 1421 rows (once per process)\n", tableStartupMs());
    return 0;
}
