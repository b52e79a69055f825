/*
 * Lists either the basic or the advanced properties of a share, highest priority first. The chosen
 * pointers are cached in _rows, and refresh() rebuilds that cache together with the value
 * connections whenever the share or the advanced flag changes. When the share merely announces its
 * properties again, the rows are compared first, so that open editors survive if the fields are
 * the same. A change of a single value updates just its row.
 */
#include "propertymodel.h"

#include <QHash>

#include <algorithm>

namespace HKV::Gui::Sharing {

PropertyModel::PropertyModel(QObject *parent)
    : ShareDetailsListModel(parent)
{
    connect(this, &ShareDetailsListModel::shareChanged, this, &PropertyModel::refresh);
}

// A type name missing from the table gives Unknown, so a new kind of field still gets a row.
PropertyModel::FieldTypes PropertyModel::fieldType(const QString &type)
{
    static const QHash<QString, FieldTypes> types{{QStringLiteral("boolean"), Boolean},
                                                  {QStringLiteral("date"), Date},
                                                  {QStringLiteral("enum"), Enum},
                                                  {QStringLiteral("password"), Password},
                                                  {QStringLiteral("string"), String}};
    return types.value(type, Unknown);
}

int PropertyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant PropertyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _rows.size())
        return {};
    const Property *property = _rows.at(index.row());
    const bool isDate = property->type() == QLatin1String("date");
    switch (role) {
    case LabelRole:
        return property->displayName();
    case PropertyRole:
        return property->className();
    case TypeRole:
        return int(fieldType(property->type()));
    case PlaceholderRole:
        return property->hint();
    // For a boolean field, a value that is not a bool is on only if its text is exactly "true";
    // "True" or 1 reads as off. An invalid or null value is passed on unchanged, so unset stays
    // distinct from off.
    case ValueRole: {
        const QVariant value = property->value();
        // Servers send a switch as JSON true or as the text "true"; the view binds a bool.
        if (fieldType(property->type()) == Boolean && value.isValid() && !value.isNull())
            return value.typeId() == QMetaType::Bool ? value.toBool() : value.toString() == QLatin1String("true");
        return value;
    }
    case RequiredRole:
        return property->required();
    case AdvancedRole:
        return property->advanced();
    case ValidValuesRole:
        return property->validValues();
    // Minimum and maximum have two meanings: the earliest and latest date for a date field, and
    // the length limits for any other type.
    case MinimumRole:
        return isDate ? property->minDate() : property->minLength();
    case MaximumRole:
        return isDate ? property->maxDate() : property->maxLength();
    default:
        return {};
    }
}

QHash<int, QByteArray> PropertyModel::roleNames() const
{
    return {{LabelRole, "label"},       {PropertyRole, "property"},
            {TypeRole, "type"},         {PlaceholderRole, "placeholder"},
            {ValueRole, "value"},       {RequiredRole, "required"},
            {AdvancedRole, "advanced"}, {ValidValuesRole, "validValues"},
            {MinimumRole, "minimum"},   {MaximumRole, "maximum"}};
}

void PropertyModel::setShare(Share *share)
{
    if (share == _share)
        return;
    disconnect(_sharePropertiesChanged);
    ShareDetailsListModel::setShare(share);
    if (share)
        _sharePropertiesChanged = connect(share, &Share::propertiesChanged, this, &PropertyModel::propertiesRefreshed);
}

void PropertyModel::setAdvanced(bool advanced)
{
    if (advanced == _advanced)
        return;
    _advanced = advanced;
    // The rows are rebuilt before the signal, so that a listener already finds the new selection.
    refresh();
    Q_EMIT advancedChanged();
}

// Must run within a model reset, as it empties the rows. It disconnects by stored handle and does
// not touch the properties, which may already be deleted.
void PropertyModel::forgetShare()
{
    for (const auto &connection : std::as_const(_valueConnections))
        disconnect(connection);
    _valueConnections.clear();
    _rows.clear();
}

QList<Property *> PropertyModel::selectedRows() const
{
    QList<Property *> rows;
    if (!_share)
        return rows;
    for (Property *property : _share->properties()) {
        if (property->advanced() == _advanced)
            rows.append(property);
    }
    // The stable sort keeps the share's order among equal priorities: A(1), B(5), C(5) becomes B,
    // C, A.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Property *a, const Property *b) { return a->priority() > b->priority(); });
    return rows;
}

// The order matters: old connections go before _rows is replaced, and new ones are made from the
// new rows, all inside the reset so that views do not see a half-built list.
void PropertyModel::refresh()
{
    beginResetModel();
    forgetShare();
    _rows = selectedRows();
    watchValues();
    endResetModel();
}

void PropertyModel::propertiesRefreshed()
{
    const QList<Property *> rows = selectedRows();
    // Compares pointers and their order, not contents. New Property objects for the same fields
    // therefore cause a full reset.
    if (rows != _rows) {
        refresh();
        return;
    }
    // The same fields as before: their editors stay, only what they show may change.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
}

// The handler looks the property up by pointer when the signal comes, rather than trusting a
// stored row number, and does nothing if it is no longer listed. Naming ValueRole spares the view
// from updating the other roles.
void PropertyModel::watchValues()
{
    for (qsizetype row = 0; row < _rows.size(); ++row) {
        Property *property = _rows.at(row);
        _valueConnections.append(connect(property, &Property::valueChanged, this, [this, property] {
            const qsizetype at = _rows.indexOf(property);
            if (at >= 0)
                Q_EMIT dataChanged(index(int(at)), index(int(at)), {ValueRole});
        }));
    }
}

} // namespace HKV::Gui::Sharing
