/*
 * Turns one list of emojis into the next by removing and inserting rows, so a view can keep the
 * cells of those that stay. show() marks the rows to keep, removes the others and runs the first
 * step; later steps come from continueFilling() or the timer until the whole target list is in
 * place. Between steps the rows before _done are final and those after it are kept rows still
 * waiting for their turn.
 */
#include "emojigridmodel.h"

#include "emoji.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace HKV {

namespace {

// Two elements are the same cell when text and short name agree.
QString cellKey(const QVariant &element)
{
    const Emoji emoji = element.value<Emoji>();
    // The null character marks the border, so that "ab" with "c" and "a" with "bc" give different
    // keys.
    return emoji.unicode + QChar(0) + emoji.shortname;
}

} // namespace

EmojiGridModel::EmojiGridModel(QObject *parent)
    : QAbstractListModel(parent)
{
    _stepTimer.setSingleShot(true);
    _stepTimer.setInterval(stepIntervalMs);
    connect(&_stepTimer, &QTimer::timeout, this, &EmojiGridModel::step);
    connect(this, &QAbstractItemModel::rowsInserted, this, &EmojiGridModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &EmojiGridModel::countChanged);
}

int EmojiGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant EmojiGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != EmojiRole)
        return {};
    return _rows.at(index.row());
}

QHash<int, QByteArray> EmojiGridModel::roleNames() const
{
    return {{EmojiRole, QByteArrayLiteral("emoji")}};
}

int EmojiGridModel::shownCells() const
{
    return _shownCells;
}

void EmojiGridModel::setShownCells(int cells)
{
    cells = std::max(0, cells);
    if (cells == _shownCells)
        return;
    _shownCells = cells;
    Q_EMIT shownCellsChanged();
}

bool EmojiGridModel::filling() const
{
    return _filling;
}

void EmojiGridModel::continueFilling()
{
    if (filling())
        step();
}

void EmojiGridModel::show(const QVariantList &emojis, bool keepShown)
{
    // A fill still under way is simply given up: the rows present now, not the old target, are
    // compared with the new list.
    _target = emojis;
    _done = 0;
    _kept.clear();

    // Only rows among the first shown cells, before and after, are kept: a row kept from further
    // down would come into view without a cell and cost one all the same.
    const qsizetype region = _shownCells > 0 ? _shownCells : std::max(_rows.size(), _target.size());
    QList<bool> keep(_rows.size(), false);
    if (keepShown) {
        QHash<QString, int> wanted;
        const qsizetype wantedCount = std::min(region, _target.size());
        wanted.reserve(wantedCount);
        for (int i = int(wantedCount) - 1; i >= 0; --i) // backwards: a text held twice is wanted first
            wanted.insert(cellKey(_target.at(i)), i);
        int last = -1;
        for (int row = 0; row < std::min(region, _rows.size()); ++row) {
            const auto it = wanted.constFind(cellKey(_rows.at(row)));
            // Kept rows must already stand in the new order, as rows are never moved. With rows A
            // B C and a new list C A B, A and B stay, while C is removed and inserted again in
            // front.
            if (it != wanted.cend() && *it > last) {
                keep[row] = true;
                last = *it;
                _kept.append(last);
            }
        }
    }
    // Going from the end keeps the row numbers still to be visited in line with keep; each
    // unbroken run goes in one removal.
    for (int row = int(_rows.size()); row > 0;) {
        if (keep.at(row - 1)) {
            --row;
            continue;
        }
        const int end = row;
        while (row > 0 && !keep.at(row - 1))
            --row;
        beginRemoveRows({}, row, end - 1);
        _rows.remove(row, end - row);
        endRemoveRows();
    }
    // The first rows come at once, without waiting for a frame or the timer.
    step();
}

void EmojiGridModel::step()
{
    // With 40 shown cells and 100 new emojis, the first two steps end at rows 16 and 32. The third
    // reaches 48, past the shown cells, and then adds the other 52 in one go.
    int budget = _shownCells > 0 ? rowsPerStep : std::numeric_limits<int>::max();
    while (_done < _target.size()) {
        // Everything before _done is final, so this kept row already stands in its place and costs
        // no budget.
        if (!_kept.isEmpty() && _kept.first() == _done) {
            _kept.removeFirst();
            ++_done;
            continue;
        }
        const bool paced = _done < _shownCells;
        if (paced && budget == 0)
            break;
        // Stops short of the next kept row, which must end up right behind the inserted ones.
        qsizetype end = _kept.isEmpty() ? _target.size() : _kept.first();
        if (paced)
            end = std::min(end, qsizetype(_done) + budget);
        const int count = int(end - _done);
        beginInsertRows({}, _done, int(end) - 1);
        QVariantList rows;
        rows.reserve(_rows.size() + count);
        rows.append(_rows.first(_done));
        rows.append(_target.sliced(_done, count));
        rows.append(_rows.sliced(_done));
        _rows = std::move(rows);
        endInsertRows();
        if (paced)
            budget -= std::min(budget, count);
        _done = int(end);
    }
    const bool filling = _done < _target.size();
    // The timer fires once per start, so it is started again after each unfinished step.
    if (filling)
        _stepTimer.start();
    else
        _stepTimer.stop();
    if (filling == _filling)
        return;
    _filling = filling;
    Q_EMIT fillingChanged();
}

} // namespace HKV
