/*
 * Supplies the emoji picker with lists from two sources: the fixed EmojiTable, and the history,
 * which lives in the settings and is not cached here. setCategory picks which of them model()
 * returns, and emojiUsed rewrites the history.
 */
#include "emojimodel.h"

#include "emoji.h"
#include "emojitable.h"

namespace HKV {

namespace {
const QString historyKeyC = QStringLiteral("Editor/emojis");
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{ }

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKeyC, QVariantList()).toList();
}

QVariantList EmojiModel::model() const
{
    // The key "history" is not among the table's keys, so it ends up at the history below, as does
    // an unknown key.
    if (EmojiTable::listKeys().contains(_category))
        return EmojiTable::instance().list(_category);
    return history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const
{
    return EmojiTable::instance().list(QStringLiteral("people"));
}

QVariantList EmojiModel::nature() const
{
    return EmojiTable::instance().list(QStringLiteral("nature"));
}

QVariantList EmojiModel::food() const
{
    return EmojiTable::instance().list(QStringLiteral("food"));
}

QVariantList EmojiModel::activity() const
{
    return EmojiTable::instance().list(QStringLiteral("activity"));
}

QVariantList EmojiModel::travel() const
{
    return EmojiTable::instance().list(QStringLiteral("travel"));
}

QVariantList EmojiModel::objects() const
{
    return EmojiTable::instance().list(QStringLiteral("objects"));
}

QVariantList EmojiModel::symbols() const
{
    return EmojiTable::instance().list(QStringLiteral("symbols"));
}

QVariantList EmojiModel::flags() const
{
    return EmojiTable::instance().list(QStringLiteral("flags"));
}

QVariantList EmojiModel::search(const QString &text) const
{
    QVariantList found;
    const QString needle = text.toLower();
    for (const QString &key : EmojiTable::listKeys()) {
        const QVariantList list = EmojiTable::instance().list(key);
        for (const QVariant &entry : list) {
            // Read in place to spare a copy per entry. The cast does no type check and relies on
            // EmojiTable filling its lists with Emoji values only, so entries from another source
            // need value<Emoji>() instead.
            const Emoji *emoji = static_cast<const Emoji *>(entry.constData());
            // An empty text is contained in every string, so it finds the whole table.
            if (emoji->shortname.toLower().contains(needle) || emoji->unicode.contains(text))
                found.append(entry);
        }
    }
    return found;
}

void EmojiModel::setCategory(const QString &category)
{
    if (category == _category)
        return;
    _category = category;
    Q_EMIT modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    QVariantList list = history();
    const QString used = modelData.value<Emoji>().unicode;
    // Entries are matched by text alone, and the old one goes before the new one is put in front:
    // with a history of A B C, using B gives B A C.
    list.removeIf([&used](const QVariant &entry) { return entry.value<Emoji>().unicode == used; });
    list.prepend(modelData);
    _settings.setValue(historyKeyC, list);
    Q_EMIT historyChanged();
}

} // namespace HKV
