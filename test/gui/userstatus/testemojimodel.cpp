/*
 * Tests the built-in emoji table, the model that serves its lists and the history of used emojis,
 * the grid model that changes its rows in place, and the QML picker that shows them. Small helpers
 * turn table entries, grid rows and QML values into short names, so that expectations can be
 * written as plain strings. main() points the settings at a temporary folder before the test
 * object runs. The history is state shared through those settings: each model reads the same key,
 * so init() empties it before a test. The picker tests need the tray's engine, which
 * initTestCase() creates.
 */
#include "emoji.h"
#include "emojigridmodel.h"
#include "emojimodel.h"
#include "emojitable.h"
#include "qmlwarningguard.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

// The index has to lie within the list, as QList::at() does no bounds handling of its own; callers
// compare the size first. An entry of another type comes out as a default Emoji.
Emoji emojiAt(const QVariantList &list, int i)
{
    return list.at(i).value<Emoji>();
}

// The short names of a list of emojis, as the table holds them or as QML hands them back.
QStringList shortnames(const QVariantList &list)
{
    QStringList names;
    for (const QVariant &entry : list) {
        // Table entries carry an Emoji, while those that went through the QML engine may be maps.
        // A map without the key adds an empty name, so the result keeps the length of the input
        // and a comparison fails at the right place.
        names.append(entry.metaType() == QMetaType::fromType<Emoji>()
                             ? entry.value<Emoji>().shortname
                             : entry.toMap().value(QStringLiteral("shortname")).toString());
    }
    return names;
}

// Builds an entry the table doesn't hold, such as a known text under a foreign name. The third
// constructor argument keeps its default.
QVariant emoji(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// The first emojis of the people list, each a letter of the text: "acb" gives the first, the
// third and the second.
QVariantList people(const QString &letters)
{
    const QVariantList all = EmojiTable::instance().list(QStringLiteral("people"));
    QVariantList list;
    // 'a' is index 0, so "acb" reads the indexes 0, 2 and 1. Lower-case letters alone work here; a
    // letter given twice puts the same emoji in twice, and an empty text gives an empty list.
    for (const QChar letter : letters)
        list.append(all.at(letter.unicode() - 'a'));
    return list;
}

// Reads the rows through the model interface, as a view does, so that a mistake in the row signals
// or in data() shows up and not just the list handed to show().
QVariantList gridRows(const QAbstractItemModel &model)
{
    QVariantList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.index(row, 0).data(EmojiGridModel::EmojiRole));
    return rows;
}

// The list a QML property holds, whatever form the engine handed it out in.
QVariantList listProperty(QObject *object, const char *name)
{
    // Unwraps the engine's value into a plain list. Its entries may then be maps instead of Emoji
    // values, which shortnames() can read too.
    return object->property(name).value<QJSValue>().toVariant().toList();
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared, and calls init() and
// cleanup() around each data row as well. Helpers must therefore stay out of that section.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir *_config = nullptr;
    // Exists from init() to cleanup(). The windows are locals of the test functions, so the guard
    // is still there while they are being destroyed.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

    // A picker with its search field in a window of the tray's engine.
    QQuickWindow *makePicker()
    {
        QQmlComponent component(Systray::instance()->trayEngine());
        // The text has no import for EmojiPicker. The type is found because the URL given with the
        // text makes qrc:/qml/src/gui the folder in which the engine looks for types next to the
        // document.
        component.setData("import QtQuick\nWindow { width: 420; height: 360; visible: true\n"
                          "    EmojiPicker { objectName: \"picker\"; anchors.fill: parent; showSearch: true } }\n",
                          QUrl(QStringLiteral("qrc:/qml/src/gui/EmojiPickerProbe.qml")));
        // The window belongs to the caller, which keeps it in a unique_ptr. On a QML error
        // create() returns null; the reason is printed here and the caller stops at its QVERIFY.
        auto window = qobject_cast<QQuickWindow *>(component.create());
        if (!window)
            qWarning() << component.errorString();
        return window;
    }
    static void click(QQuickWindow *window, QQuickItem *item)
    {
        // The click goes to the middle of the item in window coordinates. The item must already be
        // laid out inside the window, otherwise the click lands on whatever is at that point.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // The default QSettings resolves to the application's file, so this removes the history for
    // all models at once, including those already created.
    void clearHistory() { QSettings().remove(QStringLiteral("Editor/emojis")); }

public:
    // The folder isn't owned. It is a local of main() declared before the test object, so it
    // outlives it.
    explicit TestEmojiModel(QTemporaryDir *config)
        : _config(config)
    { }

private Q_SLOTS:
    void initTestCase()
    {
        Systray::instance()->createTrayEngine();
        registerTrayQmlTypes();
    }
    void init()
    {
        clearHistory();
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
    }
    // Runs when the locals of the test are gone, which ends the guard before the next init() makes
    // a new one.
    void cleanup() { _qmlWarnings.reset(); }

    void categories()
    {
        EmojiModel model;
        auto *categories = model.emojiCategoriesModel();
        // The history plus the eight lists of the table.
        QCOMPARE(categories->rowCount(), 9);
        QCOMPARE(categories->roleNames(), (QHash<int, QByteArray>{{0, "emoji"}, {1, "label"}}));
        QStringList labels;
        for (int row = 0; row < categories->rowCount(); ++row)
            labels.append(categories->index(row).data(1).toString());
        // The labels are more than captions: the same words serve as keys for setCategory() and as
        // names of the list properties. Their order fixes the rows, so "people" is row 1 in the
        // picker's bar.
        QCOMPARE(labels,
                 QStringList(
                         {"history", "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags"}));
        // The category icon carries the variation selector U+FE0F, unlike the texts of the emojis
        // in the lists, which lists() requires to be without it.
        QCOMPARE(categories->index(0).data(0).toString(), QStringLiteral("\u231B\uFE0F"));
        QCOMPARE(categories->index(8).data(0).toString(), QStringLiteral("\U0001F3C1"));
        // An unknown role and an invalid index both have to give an invalid QVariant.
        QVERIFY(!categories->index(0).data(2).isValid());
        QVERIFY(!categories->data(QModelIndex(), 0).isValid());
    }

    void lists_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // The eight sizes add up to 1421, the total that tableShape() and the search for ":"
        // expect. A change to one list has to be carried into all three places.
        QTest::newRow("people") << "people" << 207 << ":grinning:"
                                << ":briefcase:";
        QTest::newRow("nature") << "nature" << 160 << ":see_no_evil:"
                                << ":bamboo:";
        QTest::newRow("food") << "food" << 85 << ":grapes:"
                              << ":spoon:";
        QTest::newRow("activity") << "activity" << 139 << ":space_invader:"
                                  << ":bow_and_arrow:";
        QTest::newRow("travel") << "travel" << 118 << ":race_car:"
                                << ":checkered_flag:";
        QTest::newRow("objects") << "objects" << 180 << ":skull_crossbones:"
                                 << ":rainbow_flag:";
        QTest::newRow("symbols") << "symbols" << 275 << ":eye_in_speech_bubble:"
                                 << ":blue_circle:";
        QTest::newRow("flags") << "flags" << 257 << ":flag_ac:"
                               << ":flag_zw:";
    }
    void lists()
    {
        QFETCH(QString, key);
        QFETCH(int, size);
        QFETCH(QString, first);
        QFETCH(QString, last);
        EmojiModel model;
        // The key is used as a property name here and as a category below. A misspelt property
        // would give an invalid QVariant and so an empty list, which the size check catches before
        // the entries are read.
        const QVariantList list = model.property(key.toLatin1()).toList();
        QCOMPARE(list.size(), size);
        QCOMPARE(emojiAt(list, 0).shortname, first);
        QCOMPARE(emojiAt(list, size - 1).shortname, last);
        // Between the colons stand 1 to 31 characters. Both ends occur in the table: "v" has one,
        // "diamond_shape_with_a_dot_inside" has exactly 31.
        static const QRegularExpression name(QStringLiteral("^:[a-z0-9_-]{1,31}:$"));
        for (const QVariant &entry : list) {
            const Emoji e = entry.value<Emoji>();
            QVERIFY2(name.match(e.shortname).hasMatch(), qPrintable(e.shortname));
            QVERIFY(!e.isCustom);
            // Texts are stored without the variation selector, so one emoji has one spelling
            // wherever texts are compared.
            QVERIFY2(!e.unicode.contains(QChar(0xFE0F)), qPrintable(e.shortname));
        }
        model.setCategory(key);
        QCOMPARE(model.model().size(), size);
    }

    // Every text and every name once in the whole table; the kinds of entries where they belong.
    void tableShape()
    {
        EmojiModel model;
        QSet<QString> texts;
        QSet<QString> names;
        int total = 0;
        for (const QString &key : EmojiTable::listKeys()) {
            for (const QVariant &entry : EmojiTable::instance().list(key)) {
                const Emoji e = entry.value<Emoji>();
                texts.insert(e.unicode);
                names.insert(e.shortname);
                ++total;
            }
        }
        QCOMPARE(total, 1421);
        // A set drops duplicates, so equal sizes prove that no text, and below no name, occurs
        // twice across the lists.
        QCOMPARE(texts.size(), total);
        QCOMPARE(names.size(), total);
        QVERIFY(names.contains(QStringLiteral(":v:")));
        QVERIFY(names.contains(QStringLiteral(":diamond_shape_with_a_dot_inside:")));
        QStringList hyphenated;
        for (const QString &n : std::as_const(names)) {
            if (n.contains(QLatin1Char('-')))
                hyphenated.append(n);
        }
        // QSet has no defined order; without sorting, the comparison would depend on the hash
        // seed.
        hyphenated.sort();
        QCOMPARE(hyphenated, QStringList({":e-mail:", ":fleur-de-lis:", ":non-potable_water:"}));

        const QVariantList people = model.people();
        // Other tests rely on this start of the list: history() uses these three by index, and the
        // letters a, b and c of people() stand for them.
        QCOMPARE(shortnames(people.mid(0, 3)), QStringList({":grinning:", ":grin:", ":joy:"}));
        QCOMPARE(emojiAt(people, 0).unicode, QStringLiteral("\U0001F600"));

        // Flags: two regional indicators named after their letters, in the letters' order.
        const QVariantList flags = model.flags();
        // Starts empty, which sorts before any pair of letters, so the first flag passes. The
        // strict comparison below also rules out a repeated flag.
        QString previous;
        for (const QVariant &entry : flags) {
            const Emoji e = entry.value<Emoji>();
            // Works on code points, because each indicator takes two UTF-16 units and the text
            // itself therefore has a size of 4.
            const QList<uint> points = e.unicode.toUcs4();
            QCOMPARE(points.size(), 2);
            QString letters;
            for (uint p : points) {
                QVERIFY(p >= 0x1F1E6 && p <= 0x1F1FF);
                // U+1F1E6 stands for 'a' and its 25 successors for the rest. The pair U+1F1E6
                // U+1F1E8 has the offsets 0 and 2, which gives "ac" and the name ":flag_ac:".
                letters.append(QChar(char16_t('a' + (p - 0x1F1E6))));
            }
            QCOMPARE(e.shortname, ":flag_" + letters + ":");
            QVERIFY(letters > previous);
            previous = letters;
        }

        // Each sport with skin tones is followed by its five tones, tone 1 first.
        const QVariantList activity = model.activity();
        const QStringList bases{"horse_racing",      "surfer",    "rowboat",    "swimmer",
                                "basketball_player", "lifter",    "bicyclist",  "mountain_bicyclist",
                                "cartwheel",         "wrestlers", "water_polo", "handball",
                                "juggling",          "bath"};
        const QStringList activityNames = shortnames(activity);
        int tones = 0;
        for (const QString &base : bases) {
            // indexOf() compares whole entries, so the colons are needed, and a base name can't
            // match one of its own tone variants.
            const int at = activityNames.indexOf(":" + base + ":");
            QVERIFY2(at >= 0, qPrintable(base));
            const QString baseText = emojiAt(activity, at).unicode;
            for (int tone = 1; tone <= 5; ++tone) {
                const Emoji variant = emojiAt(activity, at + tone);
                QCOMPARE(variant.shortname, QStringLiteral(":%1_tone%2:").arg(base).arg(tone));
                // Tone 1 gives U+1F3FB and tone 5 gives U+1F3FF, the five skin tone modifiers. The
                // variant's text is the base text with this one code point appended, which is also
                // why a search for the base glyph finds all six.
                const char32_t modifier = char32_t(0x1F3FA + tone);
                QCOMPARE(variant.unicode, baseText + QString::fromUcs4(&modifier, 1));
                ++tones;
            }
        }
        // Tone variants belong to the activity list alone; no other list may hold a name with
        // "_tone".
        for (const QString &key : EmojiTable::listKeys()) {
            if (key == QLatin1String("activity"))
                continue;
            for (const QString &n : shortnames(EmojiTable::instance().list(key)))
                QVERIFY2(!n.contains(QLatin1String("_tone")), qPrintable(n));
        }
        // 14 bases with five tones each.
        QCOMPARE(tones, 70);

        // The keycaps are one run in the symbols, followed by the ten.
        const QStringList symbols = shortnames(model.symbols());
        const int hash = symbols.indexOf(QStringLiteral(":hash:"));
        // Also rules out the -1 of a missing name.
        QVERIFY(hash > 0);
        // 13 names: the hash, the asterisk, ten digits and the ten.
        QCOMPARE(symbols.mid(hash, 13),
                 QStringList({":hash:", ":asterisk:", ":zero:", ":one:", ":two:", ":three:", ":four:", ":five:",
                              ":six:", ":seven:", ":eight:", ":nine:", ":keycap_ten:"}));
        // The keycap is the plain character followed by U+20E3, with no variation selector between
        // them.
        QCOMPARE(emojiAt(model.symbols(), hash).unicode, QStringLiteral("#\u20E3"));
    }

    void setCategory()
    {
        EmojiModel model;
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        QVERIFY(model.model().isEmpty());
        // A new model already stands on the history, so naming it again changes nothing and sends
        // no signal. The same holds for the second "people" below.
        model.setCategory(QStringLiteral("history"));
        QCOMPARE(changed.size(), 0);
        model.setCategory(QStringLiteral("people"));
        model.setCategory(QStringLiteral("people"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.model().size(), 207);
        // A key in the wrong case names no list: the history stands in.
        model.emojiUsed(model.flags().first());
        // The key differs from "people", so the change is signalled although no list answers to
        // it. What model() then returns is the one flag just used. The count also shows that the
        // use itself sent no modelChanged.
        model.setCategory(QStringLiteral("Flags"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(shortnames(model.model()), QStringList{QStringLiteral(":flag_ac:")});
    }

    // Each use puts the emoji at the front, once, whatever name it was stored with; the history
    // lives in the user's settings file of the configuration folder and has no length limit.
    void history()
    {
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        QVERIFY(model.history().isEmpty());
        const QVariantList people = model.people();
        model.emojiUsed(people.at(0));
        model.emojiUsed(people.at(1));
        model.emojiUsed(people.at(2));
        // The latest use comes first: using the entries 0, 1 and 2 gives 2, 1, 0.
        QCOMPARE(shortnames(model.history()), QStringList({":joy:", ":grin:", ":grinning:"}));
        model.emojiUsed(people.at(1));
        // ":grin:" moves from the middle to the front and isn't added a second time.
        QCOMPARE(shortnames(model.history()), QStringList({":grin:", ":joy:", ":grinning:"}));
        // Each use is signalled, the one that merely reordered included. modelChanged stays silent
        // although the history is the current category, so whoever shows model() has to follow
        // historyChanged too.
        QCOMPARE(historyChanged.size(), 4);
        QCOMPARE(modelChanged.size(), 0);
        QCOMPARE(shortnames(model.model()), shortnames(model.history()));

        // The same text under another name, stored twice: both go, the new one leads.
        QSettings().setValue(QStringLiteral("Editor/emojis"),
                             QVariantList{emoji(QStringLiteral("\U0001F602"), QStringLiteral(":laughing_tears:")),
                                          people.at(0),
                                          emoji(QStringLiteral("\U0001F602"), QStringLiteral(":joy_again:"))});
        // Entries are matched by their text. Of the three stored ones the first and the third
        // share the text of people.at(2) and are dropped; ":grinning:" remains and ":joy:" goes in
        // front, leaving two. It also shows that the model works from the settings as they are
        // now, not from what it wrote earlier.
        model.emojiUsed(people.at(2));
        QCOMPARE(shortnames(model.history()), QStringList({":joy:", ":grinning:"}));

        // Another model, as the next window's picker, reads what this one wrote.
        EmojiModel later;
        QCOMPARE(shortnames(later.history()), shortnames(model.history()));
        // Makes sure that the redirection in main() took effect and that the test doesn't write to
        // the settings of the person running it.
        QVERIFY2(QSettings().fileName().startsWith(_config->path()), qPrintable(QSettings().fileName()));

        clearHistory();
        for (const QString &key : EmojiTable::listKeys()) {
            for (const QVariant &entry : EmojiTable::instance().list(key)) {
                // Leaves the inner loop; the size stays at 500, so the remaining lists end at
                // their first entry. As no text occurs twice in the table, each use adds exactly
                // one entry.
                if (later.history().size() == 500)
                    break;
                later.emojiUsed(entry);
            }
        }
        // Read through the first model, although the second one did the writing.
        QCOMPARE(model.history().size(), 500);
    }

    // The stored form: a custom emoji is told by its "image://" text when it is read back.
    void storedForm_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("isCustom");
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << false;
        QTest::newRow("custom") << QStringLiteral("image://emoji/party") << true;
        QTest::newRow("custom in capitals") << QStringLiteral("IMAGE://emoji/party") << false;
    }
    void storedForm()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, isCustom);
        QTemporaryDir dir;
        const QString written = dir.filePath(QStringLiteral("written.ini"));
        {
            // The block ends the life of this QSettings, whose destructor writes the file. The
            // copy below needs it on the disk.
            QSettings settings(written, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Editor/emojis"),
                              QVariantList{QVariant::fromValue(Emoji(unicode, QStringLiteral(":party:"), !isCustom))});
        }
        // A file of another name, so that it is read from the disk and not from the cache.
        const QString copy = dir.filePath(QStringLiteral("copy.ini"));
        QVERIFY(QFile::copy(written, copy));
        const QVariantList stored
                = QSettings(copy, QSettings::IniFormat).value(QStringLiteral("Editor/emojis")).toList();
        QCOMPARE(stored.size(), 1);
        const Emoji read = stored.first().value<Emoji>();
        QCOMPARE(read.unicode, unicode);
        QCOMPARE(read.shortname, QStringLiteral(":party:"));
        QCOMPARE(read.isCustom, isCustom);
    }

    // The grid's rows follow a new list in place: the rows both lists hold among the first
    // shown cells, in the same order, stay where they are; the others go and come.
    void gridFollowsList_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("shownCells"); // 0: all at once
        QTest::addColumn<bool>("keepShown");
        QTest::addColumn<QString>("kept"); // the rows of before that are never removed
        // The letters are those of people(). In each row, the letters of "before" that aren't in
        // "kept" have to be removed, even where "after" holds them again.
        QTest::newRow("narrowed") << "abcde"
                                  << "ace" << 0 << true << "ace";
        QTest::newRow("widened") << "ac"
                                 << "abcd" << 0 << true << "ac";
        // "c" moves to the front by being removed and inserted anew, while "a" and "b" keep their
        // rows.
        QTest::newRow("reordered") << "abc"
                                   << "cab" << 0 << true << "ab";
        // The first "a" and the "b" stay. The second "a" is removed and comes back behind the "b".
        QTest::newRow("held twice") << "aab"
                                    << "aba" << 0 << true << "ab";
        // The lists are equal, yet just the three shown rows stay; the five behind them go and
        // return.
        QTest::newRow("past the shown cells") << "abcdefgh"
                                              << "abcdefgh" << 3 << true << "abc";
        // "e" and "f" are shown afterwards but lay beyond the third cell before, so they don't
        // count as kept and five rows go.
        QTest::newRow("moved into view") << "abcdef"
                                         << "aef" << 3 << true << "a";
        // Without keepShown nothing is kept, not even for an equal list.
        QTest::newRow("scrolled away") << "abc"
                                       << "abc" << 0 << false << "";
        QTest::newRow("emptied") << "abc"
                                 << "" << 0 << true << "";
    }
    void gridFollowsList()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, shownCells);
        QFETCH(bool, keepShown);
        QFETCH(QString, kept);
        EmojiGridModel model;
        model.show(people(before));
        QCOMPARE(shortnames(gridRows(model)), shortnames(people(before)));
        // Set after the first list is in place, so that "before" stands there complete and pacing
        // affects the second show() alone.
        model.setShownCells(shownCells);
        QList<QPersistentModelIndex> stays;
        // For a letter held twice this takes its first row.
        for (const QChar letter : kept)
            stays.append(model.index(before.indexOf(letter)));
        // The spies start after the first show(), so they record just the change under test.
        QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        model.show(people(after), keepShown);
        // Fetches the remaining steps by hand instead of waiting for the timer.
        while (model.filling())
            model.continueFilling();
        QCOMPARE(shortnames(gridRows(model)), shortnames(people(after)));
        // A reset would bring the right rows too, but would invalidate the persistent indexes and
        // make a view build its cells again.
        QCOMPARE(resets.count(), 0);
        for (qsizetype i = 0; i < stays.size(); ++i) {
            QVERIFY2(stays.at(i).isValid(), qPrintable(QString(kept.at(i))));
            // A valid index isn't enough: the row must still hold the same emoji and not have been
            // overwritten with another.
            QCOMPARE(stays.at(i).data(EmojiGridModel::EmojiRole).value<Emoji>().shortname,
                     shortnames(people(kept.mid(i, 1))).first());
        }
        // Rows kept from further down, or more than these, would cost cells all the same.
        int removedRows = 0;
        // The arguments are the parent, the first and the last row, both rows included: 3 to 7 are
        // 7 - 3 + 1 = 5 rows.
        for (const QList<QVariant> &signal : std::as_const(removed))
            removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(removedRows, int(before.size() - kept.size()));
    }

    // A long list comes a few rows at a time among the shown cells, the rest in one go; a timer
    // goes on where nobody calls for the next rows.
    void gridPacesShownCells()
    {
        const QVariantList all = EmojiTable::instance().list(QStringLiteral("people")).mid(0, 100);
        EmojiGridModel model;
        // Four more than one step brings, so the first step can't fill the shown cells and the
        // second brings these four together with everything behind them.
        model.setShownCells(EmojiGridModel::rowsPerStep + 4);
        QSignalSpy filling(&model, &EmojiGridModel::fillingChanged);
        model.show(all);
        QCOMPARE(model.rowCount(), EmojiGridModel::rowsPerStep);
        QVERIFY(model.filling());
        model.continueFilling();
        QCOMPARE(shortnames(gridRows(model)), shortnames(all));
        QVERIFY(!model.filling());
        // One signal for the start and one for the end, both sent without the event loop running.
        QCOMPARE(filling.count(), 2);

        model.show(all.mid(50), false);
        QCOMPARE(model.rowCount(), EmojiGridModel::rowsPerStep);
        // The signal for the start was sent inside show(), so this waits for the one at the end,
        // which the model's own timer has to bring about.
        QVERIFY(filling.wait(5000));
        QCOMPARE(shortnames(gridRows(model)), shortnames(all.mid(50)));
        QVERIFY(!model.filling());
    }

    // The picker searches every built-in list by short name, in any case, or by text.
    void pickerSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("names"); // empty: not compared
        // The base and its five tones. The glyph below finds the same six, as the text of each
        // variant begins with that of the base.
        QTest::newRow("name") << "horse_racing" << 6
                              << QStringList{":horse_racing:",       ":horse_racing_tone1:", ":horse_racing_tone2:",
                                             ":horse_racing_tone3:", ":horse_racing_tone4:", ":horse_racing_tone5:"};
        QTest::newRow("glyph") << QStringLiteral("\U0001F3C7") << 6 << QStringList();
        QTest::newRow("capitals") << "GRIN" << 2 << QStringList{":grinning:", ":grin:"};
        // Each name has colons, so this matches the whole table.
        QTest::newRow("colon") << ":" << 1421 << QStringList();
        QTest::newRow("nothing") << "no-such-emoji" << 0 << QStringList();
    }
    void pickerSearch()
    {
        QFETCH(QString, search);
        QFETCH(int, count);
        QFETCH(QStringList, names);
        std::unique_ptr<QQuickWindow> window(makePicker());
        QVERIFY(window);
        auto picker = window->findChild<QQuickItem *>(QStringLiteral("picker"));
        auto field = window->findChild<QQuickItem *>(QStringLiteral("emojiSearchField"));
        auto grid = window->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
        auto bar = window->findChild<QQuickItem *>(QStringLiteral("emojiCategoryBar"));
        auto placeholder = window->findChild<QQuickItem *>(QStringLiteral("emojiPlaceholder"));
        QVERIFY(picker && field && grid && bar && placeholder);
        // The history is empty after init(), and a new picker opens on it.
        QCOMPARE(placeholder->property("text").toString(), QStringLiteral("No recent emojis"));
        QVERIFY(placeholder->isVisible());

        field->setProperty("text", search);
        QCOMPARE(picker->property("searchText").toString(), search);
        const QVariantList found = listProperty(picker, "filteredModel");
        QCOMPARE(found.size(), count);
        // The filtered list is there at once, but the grid takes in its rows in steps, so its
        // count is waited for.
        QTRY_COMPARE(grid->property("count").toInt(), count);
        if (!names.isEmpty())
            QCOMPARE(shortnames(found), names);
        QVERIFY(!bar->isVisible());
        QCOMPARE(placeholder->isVisible(), count == 0);
        if (count == 0)
            QCOMPARE(placeholder->property("text").toString(), QStringLiteral("No emojis found"));

        field->setProperty("text", QString());
        QVERIFY(bar->isVisible());
        // Without a search text the picker goes back to its category, here the empty history.
        QTRY_COMPARE(grid->property("count").toInt(), 0);
    }

    // A pick tells the window first and goes into the history; the categories switch the grid.
    void pickerChoosesAndSwitches()
    {
        std::unique_ptr<QQuickWindow> window(makePicker());
        QVERIFY(window);
        // Mouse clicks need a window that is on the screen and laid out; the search tests set
        // properties and can do without.
        QVERIFY(ParvellTest::waitForWindowExposed(window.get()));
        auto picker = window->findChild<QQuickItem *>(QStringLiteral("picker"));
        auto grid = window->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
        auto bar = window->findChild<QQuickItem *>(QStringLiteral("emojiCategoryBar"));
        QVERIFY(picker && grid && bar);

        // A click on another category shows its list; one on the current category changes nothing.
        QQuickItem *people = nullptr;
        // The delegates hang in the view's content item as visual children, which findChild()
        // doesn't follow, and they may appear a little later. The search is therefore repeated
        // until the item is there.
        QTRY_VERIFY((people = [&]() -> QQuickItem * {
            const auto items = bar->property("contentItem").value<QQuickItem *>()->childItems();
            for (auto *item : items) {
                if (item->objectName() == QLatin1String("emojiCategory_people"))
                    return item;
            }
            return nullptr;
        }()));
        QCOMPARE(grid->property("count").toInt(), 0); // the empty history
        click(window.get(), people);
        QTRY_COMPARE(grid->property("count").toInt(), 207);
        QCOMPARE(bar->property("currentIndex").toInt(), 1);
        click(window.get(), people);
        QCOMPARE(grid->property("count").toInt(), 207);

        // A second model on the same settings, which lets recordChoice() see what has been stored
        // when the signal arrives.
        EmojiModel history;
        // The signal is declared in QML and has no C++ member to point to, hence the connection by
        // name.
        connect(picker, SIGNAL(chosen(QString)), this, SLOT(recordChoice(QString)));
        // No history has this size, so a slot that never ran can't pass for an empty history.
        _historyAtChoice = -1;
        _historyProbe = &history;
        picker->setProperty("searchText", QStringLiteral("grinning"));
        QTRY_COMPARE(grid->property("count").toInt(), 1);
        QQuickItem *cell = nullptr;
        // value(0) gives null for an empty list, so the check is tried again until the first cell
        // exists.
        QTRY_VERIFY((cell = grid->property("contentItem").value<QQuickItem *>()->childItems().value(0)));
        click(window.get(), cell);
        QCOMPARE(_chosen, QStringList{QStringLiteral("\U0001F600")});
        // Nothing was stored yet when the picker sent its signal; the entry checked below was
        // added afterwards.
        QCOMPARE(_historyAtChoice, 0);
        QCOMPARE(shortnames(history.history()), QStringList{QStringLiteral(":grinning:")});
    }

    // A keystroke that narrows the search keeps the cells of the emojis that stay.
    void pickerKeepsCells()
    {
        std::unique_ptr<QQuickWindow> window(makePicker());
        QVERIFY(window);
        QVERIFY(ParvellTest::waitForWindowExposed(window.get()));
        auto picker = window->findChild<QQuickItem *>(QStringLiteral("picker"));
        auto grid = window->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
        QVERIFY(picker && grid);
        // The cell that shows the emoji's text.
        const auto cellOf = [grid](const QString &shortname) -> QQuickItem * {
            // The cells show texts, not names, so the name is first looked up in the table.
            QString text;
            for (const QVariant &entry : EmojiTable::instance().list(QStringLiteral("people"))) {
                if (entry.value<Emoji>().shortname == shortname)
                    text = entry.value<Emoji>().unicode;
            }
            const auto items = grid->property("contentItem").value<QQuickItem *>()->childItems();
            for (auto *item : items) {
                const auto *label = item->property("contentItem").value<QQuickItem *>();
                // Passes over hidden cells, which a view may still hold as children.
                if (item->isVisible() && label && label->property("text").toString() == text)
                    return item;
            }
            return nullptr;
        };
        picker->setProperty("searchText", QStringLiteral("smiling"));
        QTRY_COMPARE(grid->property("count").toInt(), 11);
        QQuickItem *cell = nullptr;
        QTRY_VERIFY((cell = cellOf(QStringLiteral(":smiling_face_with_halo:"))));
        // Becomes null if the cell is deleted. A plain pointer could compare equal to a new cell
        // placed at the same address.
        const QPointer<QQuickItem> kept(cell);
        picker->setProperty("searchText", QStringLiteral("smiling_face_with"));
        // Four of the eleven cells go; the one looked at belongs to the seven that stay.
        QTRY_COMPARE(grid->property("count").toInt(), 7);
        QTRY_VERIFY(cellOf(QStringLiteral(":smiling_face_with_halo:")));
        QCOMPARE(cellOf(QStringLiteral(":smiling_face_with_halo:")), kept.data());
    }

public Q_SLOTS:
    // A public slot, so Qt Test doesn't run it as a test. It reads the history during the signal,
    // and _historyProbe must be set by then.
    void recordChoice(const QString &emoji)
    {
        _chosen.append(emoji);
        _historyAtChoice = int(_historyProbe->history().size());
    }

private:
    QStringList _chosen;
    int _historyAtChoice = -1;
    // Not owned; points to a local of pickerChoosesAndSwitches() and is of use during that test
    // alone.
    EmojiModel *_historyProbe = nullptr;
};

int main(int argc, char *argv[])
{
    // The history goes to the user's settings file; this run's configuration folder is its own.
    QTemporaryDir config;
    // Has to come before the first QSettings, which is when Qt settles the folder for the user's
    // files.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parvell"));
    // QSettings objects made without arguments take this format and the application name set
    // above, and these decide which file they open.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    TestEmojiModel test(&config);
    return QTest::qExec(&test, argc, argv);
}

#include "testemojimodel.moc"
