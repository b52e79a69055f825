#pragma once

#include "emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace HKV {

// What the emoji picker shows: the category bar, the list of the chosen category, the built-in
// lists and the user's history of chosen emojis, kept in the user's settings.
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();
    QVariantList people() const;
    QVariantList nature() const;
    QVariantList food() const;
    QVariantList activity() const;
    QVariantList travel() const;
    QVariantList objects() const;
    QVariantList symbols() const;
    QVariantList flags() const;

    // Every distinct emoji chosen so far, the latest first; read anew on each call.
    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);
    // The built-in emojis whose short name holds the text in any case, or whose text holds it
    // as it is, in the order of the lists; the history is not searched.
    Q_INVOKABLE QVariantList search(const QString &text) const;

Q_SIGNALS:
    void historyChanged();
    void modelChanged();

private:
    mutable QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace HKV
