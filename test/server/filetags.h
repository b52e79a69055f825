#pragma once

#include "remotetree.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace HKV::TestServer {

// A collaborative tag of the server's system-tags app as a listing shows it on a file.
struct SystemTag
{
    QString name;
    // Further XML attributes of the element (without namespace), such as "can-assign".
    QMap<QString, QString> attributes;
};

// Gives an item the user's own tags and system tags, answered by PROPFIND as the properties
// "tags" and "system-tags" of the maker's namespace, each group in the order given.
void setFileTags(RemoteItem &item, const QStringList &tags, const QList<SystemTag> &systemTags = {});

} // namespace HKV::TestServer
