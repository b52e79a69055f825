// The emoji picker's search, beside a bare list model in the same run: search texts are typed
// into a picker one key at a time, and each keystroke is timed from the new text to the grid
// showing its cells. The reference is a bare QAbstractListModel of the same rows shown in a grid
// of the same cells, which takes the same row changes as the picker's grid, frame by frame: the
// changes the picker's grid took in before each of its frames are recorded and handed to the
// bare model one frame after another. A 1 ms timer on the same loop records the longest gap
// between its ticks. The table's start-up cost is its rows made into the variants the lists
// hold, as the program does once before it starts.

#include "benchhome.h"
#include "emoji.h"
#include "emojitable.h"
#include "emojitable_p.h"
#include "loopgaptimer.h"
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

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

using namespace HKV;

namespace {

// One change of a grid's rows: rows inserted at first, or count rows removed from it.
struct RowChange
{
    int first = 0;
    int count = 0;
    QList<Emoji> inserted; // empty for a removal
};
// The changes a grid took in before one of its frames.
using FrameChanges = QList<RowChange>;

// Plain strings of the same rows: it filters them in C++ for the counts to expect, and, as the
// reference, takes the row changes of the picker's grid.
class BareModel : public QAbstractListModel
{
public:
    enum { UnicodeRole = Qt::UserRole + 1, ShortnameRole };

    BareModel()
    {
        for (const QString &key : EmojiTable::listKeys()) {
            for (const QVariant &entry : EmojiTable::instance().list(key))
                _all.append(entry.value<Emoji>());
        }
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_shown.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        return role == UnicodeRole ? _shown.at(index.row()).unicode : _shown.at(index.row()).shortname;
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{UnicodeRole, "unicode"}, {ShortnameRole, "shortname"}};
    }
    qsizetype total() const { return _all.size(); }
    // The count of the emojis the picker finds for the text.
    int matches(const QString &text) const
    {
        const QString needle = text.toLower();
        return text.isEmpty() ? 0 : int(std::count_if(_all.cbegin(), _all.cend(), [&](const Emoji &e) {
            return e.shortname.toLower().contains(needle) || e.unicode.contains(text);
        }));
    }
    void apply(const FrameChanges &changes)
    {
        for (const RowChange &change : changes) {
            if (change.inserted.isEmpty()) {
                beginRemoveRows({}, change.first, change.first + change.count - 1);
                _shown.remove(change.first, change.count);
                endRemoveRows();
            } else {
                beginInsertRows({}, change.first, change.first + int(change.inserted.size()) - 1);
                for (qsizetype i = 0; i < change.inserted.size(); ++i)
                    _shown.insert(change.first + i, change.inserted.at(i));
                endInsertRows();
            }
        }
    }

private:
    QList<Emoji> _all;
    QList<Emoji> _shown;
};

// Records the row changes of the picker's grid, grouped by the frame that showed them.
class RowRecorder : public QObject
{
public:
    RowRecorder(QAbstractItemModel *model, QQuickWindow *window)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, model](const QModelIndex &, int first, int last) {
                    RowChange change{first, last - first + 1, {}};
                    for (int row = first; row <= last; ++row)
                        change.inserted.append(model->index(row, 0).data(Qt::UserRole + 1).value<Emoji>());
                    _frames.last().append(change);
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            _frames.last().append(RowChange{first, last - first + 1, {}});
        });
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (!_frames.last().isEmpty())
                _frames.append(FrameChanges());
        });
    }
    // The changes since the last call, a list a frame.
    QList<FrameChanges> take()
    {
        QList<FrameChanges> frames = std::exchange(_frames, {FrameChanges()});
        if (frames.last().isEmpty())
            frames.removeLast();
        return frames;
    }

private:
    QList<FrameChanges> _frames{FrameChanges()};
};

// Hands recorded changes to the bare model: the first at once, each next one after a frame.
class Replay : public QObject
{
public:
    Replay(BareModel *model, QQuickWindow *window)
        : _model(model)
        , _window(window)
    {
        connect(window, &QQuickWindow::frameSwapped, this, &Replay::next);
    }
    void start(QList<FrameChanges> frames)
    {
        _pending = std::move(frames);
        next();
    }

private:
    void next()
    {
        if (_pending.isEmpty())
            return;
        _model->apply(_pending.takeFirst());
        _window->update();
    }

    BareModel *_model;
    QQuickWindow *_window;
    QList<FrameChanges> _pending;
};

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
Run type(QQuickWindow *window, const std::function<void(int, const QString &)> &setText, QQuickItem *grid,
         const BareModel &expected, bool *countsRight)
{
    Run run;
    LoopGapTimer gaps;
    int frames = 0;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    const QStringList texts = keystrokes();
    for (int key = 0; key < texts.size(); ++key) {
        const QString &text = texts.at(key);
        const int count = expected.matches(text);
        // Each keystroke's own longest gap, for the verbose lines; the run keeps the longest.
        run.longestGapMs = std::max(run.longestGapMs, gaps.longestMs());
        gaps.resetLongest();
        QElapsedTimer keystroke;
        keystroke.start();
        const int before = frames;
        setText(key, text);
        const double syncMs = keystroke.nsecsElapsed() / 1e6;
        window->update();
        // Shown: the grid holds the cells and a frame with them has been drawn.
        const bool shown = waitFor([&] { return frames > before && grid->property("count").toInt() == count; });
        *countsRight = *countsRight && shown;
        const double ms = keystroke.nsecsElapsed() / 1e6;
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
            std::printf("%-14s %5d cells: %7.2f ms, %7.2f ms of them before the frame, longest gap %6.2f ms\n",
                        qPrintable(text), count, ms, syncMs, gaps.longestMs());
        }
        run.longestGapMs = std::max(run.longestGapMs, gaps.longestMs());
        run.totalMs += ms;
        run.slowestMs = std::max(run.slowestMs, ms);
    }
    QObject::disconnect(connection);
    run.longestGapMs = std::max(run.longestGapMs, gaps.longestMs());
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
    const int repetitions = std::max(1, parser.value(repetitionsOption).toInt());

    Systray::instance()->createTrayEngine();
    registerTrayQmlTypes();
    auto *engine = Systray::instance()->trayEngine();
    BareModel bare;
    const BareModel expected;
    engine->rootContext()->setContextProperty(QStringLiteral("bareModel"), &bare);

    QQmlComponent pickerComponent(engine);
    pickerComponent.setData("import QtQuick\nWindow { width: 420; height: 360; visible: true\n"
                            "    EmojiPicker { objectName: \"picker\"; anchors.fill: parent; showSearch: true } }\n",
                            QUrl(QStringLiteral("qrc:/qml/src/gui/EmojiPickerBench.qml")));
    std::unique_ptr<QQuickWindow> pickerWindow(qobject_cast<QQuickWindow *>(pickerComponent.create()));
    // The reference: the same cells in the same grid, over the bare model.
    QQmlComponent bareComponent(engine);
    // Its cells are the picker's, and the grid takes the place and size of the picker's.
    bareComponent.setData(
            "import QtQuick\nimport QtQuick.Controls\nimport Style\nimport \"./tray\"\n"
            "Window { width: 420; height: 360; visible: true\n"
            "  FontMetrics { id: metrics }\n"
            "  GridView { objectName: \"grid\"; clip: true; reuseItems: true; cacheBuffer: 0\n"
            "    cellWidth: Math.round(metrics.height * 2); cellHeight: Math.round(metrics.height * 2); model: "
            "bareModel\n"
            "    delegate: ItemDelegate { id: cell; required property string unicode; required property string "
            "shortname\n"
            "      width: GridView.view.cellWidth; height: GridView.view.cellHeight\n"
            "      contentItem: EnforcedPlainTextLabel { text: cell.unicode; horizontalAlignment: Text.AlignHCenter\n"
            "        verticalAlignment: Text.AlignVCenter; font.pointSize: Style.defaultFontPtSize + 4 }\n"
            "      background: Rectangle { color: palette.highlight; radius: Style.slightlyRoundedButtonRadius\n"
            "        visible: cell.highlighted || cell.checked || cell.down || cell.hovered }\n"
            "      ToolTip.text: cell.shortname; ToolTip.visible: hovered\n"
            "      ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval } } }\n",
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
    if (!waitFor([&] { return pickerGrid->width() > 0 && pickerGrid->height() > 0; })) {
        std::fprintf(stderr, "The picker's grid was not laid out\n");
        return 1;
    }
    bareGrid->setPosition(pickerGrid->mapToScene(QPointF(0, 0)));
    bareGrid->setSize(pickerGrid->size());
    auto *pickerCells = pickerGrid->property("model").value<QAbstractItemModel *>();
    if (!pickerCells) {
        std::fprintf(stderr, "The picker's grid has no item model\n");
        return 1;
    }
    RowRecorder recorder(pickerCells, pickerWindow.get());
    Replay replay(&bare, bareWindow.get());
    QList<QList<FrameChanges>> recorded(keystrokes().size());

    bool countsRight = true;
    Run best{1e12, 1e12, 0};
    Run bestBare{1e12, 1e12, 0};
    for (int i = 0; i < repetitions; ++i) {
        // Each keystroke's changes are taken when the next one starts, and after the last.
        const Run run = type(
                pickerWindow.get(),
                [&](int key, const QString &text) {
                    if (key > 0)
                        recorded[key - 1] = recorder.take();
                    picker->setProperty("searchText", text);
                },
                pickerGrid, expected, &countsRight);
        recorded.last() = recorder.take();
        const Run reference = type(
                bareWindow.get(), [&](int key, const QString &) { replay.start(recorded.at(key)); }, bareGrid, expected,
                &countsRight);
        if (run.totalMs < best.totalMs)
            best = run;
        if (reference.totalMs < bestBare.totalMs)
            bestBare = reference;
    }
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
    std::printf("  ratio:       %8.2fx (goal <= 2x); longest gap goal <= 50 ms\n", best.totalMs / bestBare.totalMs);
    std::printf("emoji table start-up: %.2f ms for its 1421 rows (once per process)\n", tableStartupMs());
    return 0;
}
