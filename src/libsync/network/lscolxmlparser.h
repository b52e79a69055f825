#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

class QNetworkReply;

namespace HKV {

// File id and size of a folder, collected while a listing is parsed.
struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

// Streams one PROPFIND multistatus reply through expat, straight from its UTF-8 bytes, and
// reports each entry as it closes.
class PARVELLSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser() = default;

    // Hrefs may name the listed folder in another letter case or Unicode normal form, as a
    // server does that names a user id as it stores it; off, they start with it as it is.
    void setLooseHrefs(bool loose) { _looseHrefs = loose; }
    bool looseHrefs() const { return _looseHrefs; }
    // The form in which paths compare loosely: case folded, in Unicode normal form C.
    static QString looseForm(const QString &path);

    // expectedPath: the decoded path of the listed folder; every href must lie at or below it.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // The same with a body handed over: it is let go once read, before the listing's end is
    // reported, so that what the consumers do then does not share the memory with it.
    bool parse(QByteArray &&xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool _looseHrefs = false;
};

} // namespace HKV
