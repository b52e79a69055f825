/*
 * Makes two classes creatable in QML as version 1.0, while the tag model is registered by pointer
 * type, not as an element.
 */
#include "filedetailsqmltypes.h"

#include "fileactivitylistmodel.h"
#include "filedetails.h"
#include "filetagmodel.h"

#include <QQmlEngine>

namespace HKV {

void registerFileDetailsQmlTypes()
{
    const char uri[] = "brackwind.desktopclient";
    qmlRegisterType<FileDetails>(uri, 1, 0, "FileDetails");
    qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
    qRegisterMetaType<FileTagModel *>("FileTagModel*");
}

} // namespace HKV
