#pragma once

#include <QAbstractListModel>

namespace HKV {

// The categories of the emoji picker's bar: the glyph (role "emoji") and the key (role "label").
class EmojiCategoriesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Role numbers as the picker's views have always read them: 0 and 1.
    enum Roles { EmojiRole = 0, LabelRole = 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace HKV
