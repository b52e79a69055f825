/*
 * Declares a list model that puts fixed action rows ahead of a controller's shares and tells them
 * apart by an item type.
 */
#pragma once

#include "sharingcontroller.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace HKV::Gui::Sharing {

// The first page of the share dialog: the internal link, the public-link action while the file
// has none, then the file's drafts and active shares.
class UnifiedShareListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HKV::Gui::Sharing::SharingController *sharingController READ sharingController WRITE setSharingController
                       NOTIFY sharingControllerChanged)
public:
    // The enumerator Share hides the class of that name inside this model, hence the qualified
    // names.
    enum ItemType { Share = 0, InternalLink = 1, CreatePublicLink = 2 };
    Q_ENUM(ItemType)

    enum Role {
        // Starts above Qt::UserRole to keep clear of Qt's own roles. A new role also needs a case
        // in data() and a name in roleNames().
        ShareRole = Qt::UserRole + 1,
        RecipientNamesRole,
        ItemTypeRole,
        PublicLinkRole,
        PublicLinkUrlRole,
    };
    Q_ENUM(Role)

    explicit UnifiedShareListModel(QObject *parent = nullptr);
    ~UnifiedShareListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    SharingController *sharingController() const { return _sharingController; }
    void setSharingController(SharingController *controller);

    static QString recipientNames(const HKV::Gui::Sharing::Share *share);

Q_SIGNALS:
    void sharingControllerChanged();

private:
    struct Item
    {
        ItemType type;
        // Borrowed from the controller; null for InternalLink and CreatePublicLink.
        HKV::Gui::Sharing::Share *share;
    };

    void rebuild();

    SharingController *_sharingController = nullptr;
    QList<Item> _rows;
    // Kept so that rebuild() can cut the old share connections; otherwise each rebuild would add
    // another set.
    QList<QMetaObject::Connection> _shareConnections;
};

} // namespace HKV::Gui::Sharing
