/*
 * Lets a test read and change the encrypted folders of one user directly in the model, without a
 * request. Calls find the folder in the user's tree under the model's mutex and return copies,
 * except state(), which points into the tree. Names and contents are reported relative to the
 * folder, and the search for readable text also covers the trash bin. The writing calls bypass the
 * lock and counter rules of the folder endpoints.
 */
#include "e2eefolders.h"

#include "e2eefolderendpoints.h"
#include "servermodel.h"

#include <QJsonDocument>
#include <QMutexLocker>

namespace HKV::TestServer {

namespace {

// Cuts by length, so path must be the folder or lie below it, in the tree's normalized form: for
// "a/b", "a/b/c/d" gives "c/d". Paths below the root have no leading slash to cut and stay whole.
QString relativeTo(const QString &folder, const QString &path)
{
    if (path == folder)
        return QStringLiteral(".");
    return folder.isEmpty() ? path : path.mid(folder.size() + 1);
}

// The slash keeps "ab/c" from counting as below "a". The folder itself is not below itself.
bool isBelow(const QString &folder, const QString &path)
{
    return folder.isEmpty() ? !path.isEmpty() : path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

E2eeFolders::E2eeFolders(ServerModel &model, const QString &user)
    : _model(model)
    , _user(user.isEmpty() ? model.defaultUserId : user)
{ }

const RemoteE2eeState *E2eeFolders::state(const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    const RemoteItem *item = std::as_const(_model.files(_user)).find(folderPath);
    return item && item->isDirectory && item->encrypted ? &item->e2ee : nullptr;
}

// Calls state() with the mutex already held, and state() takes it again, so the model's mutex has
// to be a recursive one.
QByteArray E2eeFolders::metadata(const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    const RemoteE2eeState *s = state(folderPath);
    return s ? s->metadata : QByteArray();
}

QByteArray E2eeFolders::signature(const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    const RemoteE2eeState *s = state(folderPath);
    return s ? s->signature : QByteArray();
}

// Changes only the current document and signature. If a lock is held meanwhile, its abort or
// expiry puts back the copies made at the lock and this document is gone.
bool E2eeFolders::setMetadata(const QString &folderPath, const QByteArray &document, const QByteArray &signature)
{
    QMutexLocker lock(&_model.mutex());
    RemoteItem *item = _model.files(_user).find(folderPath);
    if (!item || !item->isDirectory || !item->encrypted)
        return false;
    item->e2ee.metadata = document;
    item->e2ee.signature = signature;
    return true;
}

bool E2eeFolders::addFileDrop(const QString &folderPath, const QString &encryptedName, const QJsonObject &entry)
{
    QMutexLocker lock(&_model.mutex());
    RemoteItem *item = _model.files(_user).find(folderPath);
    if (!item || !item->isDirectory || !item->encrypted)
        return false;
    // Empty or malformed metadata parses to a null document, which the next test turns into false.
    QJsonDocument document = QJsonDocument::fromJson(item->e2ee.metadata);
    if (!document.isObject())
        return false;
    QJsonObject object = document.object();
    // A missing "filedrop" gives an empty object, so the first drop creates it. Both objects are
    // copies and must be inserted back, and an entry of the same name is replaced.
    QJsonObject drops = object.value(QLatin1String("filedrop")).toObject();
    drops.insert(encryptedName, entry);
    object.insert(QLatin1String("filedrop"), drops);
    item->e2ee.metadata = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return true;
}

QStringList E2eeFolders::storedNames(const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    const QString folder = RemoteTree::normalize(folderPath);
    QStringList names;
    for (const QString &path : _model.files(_user).descendants(folder))
        names.append(relativeTo(folder, path));
    return names;
}

QMap<QString, QByteArray> E2eeFolders::storedContents(const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    const QString folder = RemoteTree::normalize(folderPath);
    const RemoteTree &tree = _model.files(_user);
    QMap<QString, QByteArray> contents;
    for (const QString &path : tree.descendants(folder)) {
        // Folders are left out, so storedNames() can list more paths than this map has. The find
        // cannot fail, as the path comes from the same tree under the same mutex.
        if (const RemoteItem *item = tree.find(path); !item->isDirectory)
            contents.insert(relativeTo(folder, path), item->content);
    }
    return contents;
}

// One helper tests every text against one piece of data, another applies it to all that is kept of
// an item. A text found in several places gives a line for each.
QStringList E2eeFolders::findInClear(const QString &folderPath, const QList<QByteArray> &texts) const
{
    QMutexLocker lock(&_model.mutex());
    const QString folder = RemoteTree::normalize(folderPath);
    const RemoteTree &tree = _model.files(_user);
    QStringList found;
    auto look = [&](const QString &where, const QString &path, const QByteArray &haystack) {
        for (const QByteArray &text : texts) {
            if (!text.isEmpty() && haystack.contains(text))
                found.append(QStringLiteral("%1 %2: %3").arg(where, relativeTo(folder, path), QString::fromUtf8(text)));
        }
    };
    auto lookAtItem = [&](const QString &path, const RemoteItem &item, const QString &prefix) {
        // The relative path includes the folders between, so a readable folder name is reported
        // again for each item under it.
        look(prefix + QStringLiteral("name"), path, relativeTo(folder, path).toUtf8());
        look(prefix + QStringLiteral("content"), path, item.content);
        look(prefix + QStringLiteral("metadata"), path, item.e2ee.metadata);
        look(prefix + QStringLiteral("signature"), path, item.e2ee.signature);
    };
    // The folder's own name is no secret.
    if (const RemoteItem *own = tree.find(folder)) {
        look(QStringLiteral("metadata"), folder, own->e2ee.metadata);
        look(QStringLiteral("signature"), folder, own->e2ee.signature);
    }
    for (const QString &path : tree.descendants(folder))
        lookAtItem(path, *tree.find(path), QString());
    for (const auto &[path, item] : std::as_const(_model.user(_user)->trashBin)) {
        // The first test covers the folder itself lying in the trash; its path is then shown as
        // ".".
        if (path == folder || isBelow(folder, path))
            lookAtItem(path, item, QStringLiteral("trash "));
    }
    return found;
}

QString E2eeFolders::faultPath(const QString &endpoint, const QString &folderPath) const
{
    QMutexLocker lock(&_model.mutex());
    QString id = QStringLiteral("*");
    // Null and empty differ here: a null path gives "*" for any folder, while an empty one looks
    // up the root.
    if (!folderPath.isNull()) {
        const RemoteItem *item = std::as_const(_model.files(_user)).find(folderPath);
        // An id that is not made of digits fits no real folder, so a wrong path in a test yields a
        // fault that hits no existing folder.
        id = item ? QString::number(item->fileId) : QStringLiteral("no such folder");
    }
    return _model.basePath + QStringLiteral("/ocs/*/apps/end_to_end_encryption/api/*/") + endpoint + QLatin1Char('/')
            + id;
}

} // namespace HKV::TestServer
