#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace HKV {

// The picker's fixed content: the categories of its bar and the eight built-in lists, built
// once for the process and shared by every emoji model.
class EmojiTable
{
public:
    struct Category
    {
        QString emoji; // the glyph on the bar
        QString label; // the key that setCategory takes
    };

    static const EmojiTable &instance();

    const QList<Category> &categories() const { return _categories; }
    // The built-in list of that key (each element a variant holding an Emoji); empty for the
    // history and any other key.
    QVariantList list(const QString &key) const;
    // The keys of the built-in lists, in the table's order.
    static const QStringList &listKeys();

private:
    EmojiTable();

    QList<Category> _categories;
    QList<QVariantList> _lists; // in the order of listKeys()
};

} // namespace HKV
