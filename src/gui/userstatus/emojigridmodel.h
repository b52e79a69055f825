#pragma once

#include <QAbstractListModel>
#include <QTimer>
#include <QVariantList>

namespace HKV {

// The cells of the emoji picker's grid. A list handed to show() becomes the rows in place, so
// that the cells of the emojis that stay are kept. Of the first shownCells rows, the ones the
// view shows without scrolling, only a few are inserted per frame, so that a search over the
// whole table never makes the view build a screenful of cells at once; the rows after them
// follow in one go. The view calls continueFilling() after each frame; a timer goes on where
// no frame comes.
class EmojiGridModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int shownCells READ shownCells WRITE setShownCells NOTIFY shownCellsChanged)
    // The rows at once, where the view's count follows only at its next layout.
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // True while rows of the last list handed to show() are still to come.
    Q_PROPERTY(bool filling READ filling NOTIFY fillingChanged)

public:
    enum Roles { EmojiRole = Qt::UserRole + 1 };
    // Rows inserted per step among the first shownCells, and the longest pause between steps.
    static constexpr int rowsPerStep = 16;
    static constexpr int stepIntervalMs = 16;

    explicit EmojiGridModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The element as the list held it, for EmojiRole.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int shownCells() const;
    void setShownCells(int cells);
    bool filling() const;

    // Makes the list the rows. keepShown false removes every row first: the view is scrolled
    // away from the first rows, where the cells that are kept would be.
    Q_INVOKABLE void show(const QVariantList &emojis, bool keepShown = true);
    // Inserts the next rows now, if any are to come.
    Q_INVOKABLE void continueFilling();

Q_SIGNALS:
    void shownCellsChanged();
    void fillingChanged();
    void countChanged();

private:
    void step();

    QVariantList _rows;
    QVariantList _target;
    // The indexes in _target of the rows kept from the previous list, ascending, from the
    // first one not yet reached; the rows before _done are final.
    QList<int> _kept;
    int _done = 0;
    int _shownCells = 0;
    bool _filling = false;
    QTimer _stepTimer;
};

} // namespace HKV
