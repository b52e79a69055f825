#pragma once

#include "sharedetailslistmodel.h"

namespace HKV::Gui::Sharing {

// The settings of a share as typed fields, highest priority first; either the ordinary or the
// advanced ones.
class PropertyModel : public ShareDetailsListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool advanced READ advanced WRITE setAdvanced NOTIFY advancedChanged)
public:
    enum FieldTypes { Unknown = 0, Boolean = 1, Date = 2, Enum = 3, Password = 4, String = 5 };
    Q_ENUM(FieldTypes)

    enum Roles {
        LabelRole = Qt::UserRole,
        PropertyRole,
        TypeRole,
        PlaceholderRole,
        ValueRole,
        RequiredRole,
        AdvancedRole,
        ValidValuesRole,
        MinimumRole,
        MaximumRole,
    };
    Q_ENUM(Roles)

    explicit PropertyModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setShare(Share *share) override;

    bool advanced() const { return _advanced; }
    void setAdvanced(bool advanced);

    static FieldTypes fieldType(const QString &type);

Q_SIGNALS:
    void advancedChanged();

protected:
    void forgetShare() override;

private:
    void refresh();
    // A reply that keeps the same fields in the same order changes the rows in place, so the
    // editors, and what is being typed into them, survive it.
    void propertiesRefreshed();
    QList<Property *> selectedRows() const;
    void watchValues();

    QMetaObject::Connection _sharePropertiesChanged;
    QList<Property *> _rows;
    QList<QMetaObject::Connection> _valueConnections;
    bool _advanced = false;
};

} // namespace HKV::Gui::Sharing
