/*
 * Sorts the rows of a share model by comparing the share objects behind them, not their displayed
 * text. The constructor switches sorting on once, and from then on the proxy base class calls the
 * comparison whenever it has to place rows. Types are ranked first; labels or recipients only
 * decide between shares of equal type.
 */
#include "sortedsharemodel.h"

#include "linkshare.h"
#include "sharemodel.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSortedShareModel, "brackwind.sortedsharemodel", QtInfoMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Without this call the proxy would keep the source order.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    // A row whose data holds no SharePtr yields a null pointer here and is caught by the check
    // below.
    const auto left = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto right = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!left || !right)
        return false;
    const auto leftType = left->getShareType();
    const auto rightType = right->getShareType();

    if (leftType == Share::TypePlaceholderLink)
        return true;
    if (leftType == Share::TypeInternalLink)
        return false;
    if (rightType == Share::TypePlaceholderLink)
        return false;
    if (rightType == Share::TypeInternalLink)
        return true;
    // Links precede every type that is left, whatever the numeric values of the types.
    if (leftType == Share::TypeLink && rightType != Share::TypeLink)
        return true;
    if (rightType == Share::TypeLink && leftType != Share::TypeLink)
        return false;
    if (leftType != rightType)
        return leftType < rightType;

    if (leftType == Share::TypeLink) {
        const auto leftLink = left.objectCast<LinkShare>();
        const auto rightLink = right.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having "
                                             "same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            // Answering false in both directions makes the two rows count as equal.
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    // Shares without a recipient go after those with one; two without count as equal.
    if (!left->getShareWith())
        return false;
    if (!right->getShareWith())
        return true;
    return left->getShareWith()->format() < right->getShareWith()->format();
}

} // namespace HKV
