/*
 * Builds the picker's categories and emoji lists once from the generated arrays and hands them out
 * read-only. The first call of instance() does the work, and the constant below makes that call
 * during static initialisation. The keys, the lists and the category labels are tied together by
 * order and spelling, so a new category has to be added to each of them.
 */
#include "emojitable.h"

#include "emoji.h"
#include "emojitable_p.h"

namespace HKV {

namespace {

// The count is passed along because the arrays are declared without a size. The custom flag keeps
// its default, false.
QVariantList build(const EmojiTableData::Entry *entries, int count)
{
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        list.append(QVariant::fromValue(
                Emoji(QString::fromUtf8(entries[i].unicode), QString::fromLatin1(entries[i].shortname))));
    }
    return list;
}

// Built before the application object exists, so that the Emoji type, with its stream
// operators, is known by name before the first stored history is read.
const bool builtAtStart = (EmojiTable::instance(), true);

} // namespace

const EmojiTable &EmojiTable::instance()
{
    // A local static is built on first use, so it does not depend on the order in which source
    // files are initialised.
    static const EmojiTable table;
    return table;
}

const QStringList &EmojiTable::listKeys()
{
    static const QStringList keys{QStringLiteral("people"),   QStringLiteral("nature"), QStringLiteral("food"),
                                  QStringLiteral("activity"), QStringLiteral("travel"), QStringLiteral("objects"),
                                  QStringLiteral("symbols"),  QStringLiteral("flags")};
    return keys;
}

EmojiTable::EmojiTable()
{
    // Stored variants carry the type's name, so a history written under this name needs it
    // registered to be read back.
    qRegisterMetaType<Emoji>("HKV::Emoji");
    // "history" belongs to the bar but has no list here; the other labels must match listKeys().
    _categories = {{QStringLiteral("\u231B\uFE0F"), QStringLiteral("history")},
                   {QStringLiteral("\U0001F60F"), QStringLiteral("people")},
                   {QStringLiteral("\U0001F332"), QStringLiteral("nature")},
                   {QStringLiteral("\U0001F35B"), QStringLiteral("food")},
                   {QStringLiteral("\U0001F681"), QStringLiteral("activity")},
                   {QStringLiteral("\U0001F685"), QStringLiteral("travel")},
                   {QStringLiteral("\U0001F4A1"), QStringLiteral("objects")},
                   {QStringLiteral("\U0001F523"), QStringLiteral("symbols")},
                   {QStringLiteral("\U0001F3C1"), QStringLiteral("flags")}};
    using namespace EmojiTableData;
    // Same order as listKeys(), because list() uses a key's position there as the index here:
    // "food" is at 2 and gets the third list.
    _lists = {build(people, peopleCount),     build(nature, natureCount), build(food, foodCount),
              build(activity, activityCount), build(travel, travelCount), build(objects, objectsCount),
              build(symbols, symbolsCount),   build(flags, flagsCount)};
}

QVariantList EmojiTable::list(const QString &key) const
{
    const int index = listKeys().indexOf(key);
    return index < 0 ? QVariantList() : _lists.at(index);
}

} // namespace HKV
