/*
 * Serves the category bar straight from the shared EmojiTable and keeps no rows of its own. The
 * table does not change once built, so no change signals are sent.
 */
#include "emojicategoriesmodel.h"

#include "emojitable.h"

namespace HKV {

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return EmojiTable::instance().categories().size();
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    const auto &categories = EmojiTable::instance().categories();
    // Checked first because at() must not be given a row outside the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= categories.size())
        return {};
    switch (role) {
    case EmojiRole:
        return categories.at(index.row()).emoji;
    case LabelRole:
        return categories.at(index.row()).label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{EmojiRole, "emoji"}, {LabelRole, "label"}};
}

} // namespace HKV
