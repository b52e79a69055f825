#include "shareqmltypes.h"

#include "datefieldbackend.h"
#include "share.h"
#include "sharee.h"
#include "shareemodel.h"
#include "sharemodel.h"
#include "sortedsharemodel.h"

#include <QQmlEngine>

namespace HKV {

void registerShareQmlTypes()
{
    static const char uri[] = "brackwind.desktopclient";
    qmlRegisterType<ShareModel>(uri, 1, 0, "ShareModel");
    qmlRegisterType<SortedShareModel>(uri, 1, 0, "SortedShareModel");
    qmlRegisterType<ShareeModel>(uri, 1, 0, "ShareeModel");
    qmlRegisterType<Quick::DateFieldBackend>(uri, 1, 0, "DateFieldBackend");
    // QML refuses type names that start lower-case: under such a name the enum would be
    // unreachable and the search rows would read as recipients.
    qmlRegisterUncreatableMetaObject(Sharee::staticMetaObject, uri, 1, 0, "Sharee",
                                     QStringLiteral("Access to Type enum"));

    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<SharePtr>("HKV::SharePtr");
    qRegisterMetaType<ShareePtr>("HKV::ShareePtr");
    qRegisterMetaType<QList<SharePtr>>("QList<HKV::SharePtr>");
    qRegisterMetaType<QList<ShareePtr>>("QList<HKV::ShareePtr>");
}

} // namespace HKV
