#pragma once

#include "unifiedshare.h"
#include <QAbstractListModel>
#include <QPointer>

#include <QtQml/qqmlregistration.h>

namespace HKV::Gui::Sharing {

// Base of the models that show one share; forgets the share when it is destroyed.
class ShareDetailsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HKV::Gui::Sharing::Share *share READ share WRITE setShare NOTIFY shareChanged)
public:
    explicit ShareDetailsListModel(QObject *parent = nullptr);

    Share *share() const { return _share; }
    virtual void setShare(Share *share);

Q_SIGNALS:
    void shareChanged();

protected:
    // Inside the reset that follows the share's destruction: drop what points into it.
    virtual void forgetShare() { }

    Share *_share = nullptr;

private:
    QMetaObject::Connection _shareDestroyed;
};

} // namespace HKV::Gui::Sharing
