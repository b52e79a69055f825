/*
 * Turns a virtual-file mode into a plug-in file name, vets that plug-in and uses its factory to
 * create a strategy or prepare a folder. Querying, creating and preparing all pass through the
 * same checks, so a mode reported as available is judged by the rules that later apply to its
 * creation. Each call uses a local QPluginLoader; its destructor does not unload the library, so
 * objects made by the factory outlive the loader.
 */
#include "plugin.h"

#include "parvellversion.h"
#include "vfsoff.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

namespace HKV {

namespace {

// The name in the plug-in's file name; "cfapi" differs from the mode's own name on purpose.
QString vfsPluginName(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::WithSuffix:
        return QStringLiteral("suffix");
    case Vfs::WindowsCfApi:
        return QStringLiteral("cfapi");
    case Vfs::XAttr:
        return QStringLiteral("xattr");
    case Vfs::Drasnel:
        return QStringLiteral("drasnel");
    case Vfs::Off:
        break;
    }
    // Off ends here, as does a value outside the enumeration; callers take the empty name to mean
    // that the mode has no plug-in.
    return {};
}

// Loads the plug-in when its metadata matches this build and returns its factory, but only
// when that factory says the strategy can run here: a mode that cannot run must never be
// offered or chosen.
PluginFactory *availableFactory(QPluginLoader &loader)
{
    // Metadata is read without loading the library, so a plug-in with the wrong identifier, type
    // or version is turned away before any of its code runs.
    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QLatin1String("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return nullptr;
    }
    const QString iid = baseMeta.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(qobject_interface_iid<PluginFactory *>())) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << iid;
        return nullptr;
    }
    const QJsonObject metadata = baseMeta.value(QLatin1String("MetaData")).toObject();
    const QString type = metadata.value(QLatin1String("type")).toString();
    if (type != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << type;
        return nullptr;
    }
    const QString version = metadata.value(QLatin1String("version")).toString();
    // The whole version string must be equal: the factory and the strategy are called through C++
    // virtual tables, which both sides must have compiled alike.
    if (version != QLatin1String(PARVELL_VERSION_STRING)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << version;
        return nullptr;
    }
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return nullptr;
    }
    // The root object belongs to the plug-in library and is shared by every loader of the same
    // file, so callers use the factory but never delete it.
    auto factory = qobject_cast<PluginFactory *>(loader.instance());
    if (!factory) {
        qCWarning(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }
    if (!factory->checkAvailability()) {
        qCInfo(lcPlugin) << "Plugin" << loader.fileName() << "cannot run on this machine";
        return nullptr;
    }
    return factory;
}

} // namespace

PluginFactory::~PluginFactory() = default;

bool PluginFactory::checkAvailability() const
{
    return true;
}

QString pluginFileName(const QString &type, const QString &name)
{
    // All three values are substituted in one pass, so a "%1" inside a name would stay as it is.
    // Type "vfs" and name "xattr" give "Parvellsync_vfs_xattr".
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("Parvell"), type, name);
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    const QString name = vfsPluginName(mode);
    if (name.isEmpty())
        return false;
    // This is more than a look at the disk: a plug-in whose metadata matches is loaded, and it
    // stays loaded after the answer.
    QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), name));
    return availableFactory(loader) != nullptr;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the preference and the first mode that passes wins: with both the suffix and
    // the xattr plug-ins usable, the result is WithSuffix and the xattr one is not even tried.
    for (const Vfs::Mode mode : {Vfs::WindowsCfApi, Vfs::Drasnel, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();
    const QString name = vfsPluginName(mode);
    if (name.isEmpty())
        return nullptr;

    const QString pluginPath = pluginFileName(QStringLiteral("vfs"), name);
    QPluginLoader loader(pluginPath);
    PluginFactory *factory = availableFactory(loader);
    if (!factory) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }
    // Without a QObject parent, the unique_ptr below is the only owner; a parent would delete the
    // object a second time.
    QObject *object = factory->create(nullptr);
    std::unique_ptr<Vfs> vfs(qobject_cast<Vfs *>(object));
    if (!vfs) {
        // The failed cast left the unique_ptr empty, so the object is still unowned here; deleting
        // null is harmless if the factory returned nothing.
        delete object;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }
    qCInfo(lcPlugin) << "Created VFS instance from plugin" << pluginPath;
    return vfs;
}

Result<void, QString> prepareVfsFolder(Vfs::Mode mode, const QString &path, const QUuid &accountId)
{
    const QString name = vfsPluginName(mode);
    if (name.isEmpty())
        return {};
    QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), name));
    // The strategy to start came from somewhere else: there is nothing of the plug-in's to clear.
    const PluginFactory *factory = availableFactory(loader);
    // Success here does not show that the mode can be used: createVfsFromPlugin repeats the check
    // and returns null for the same plug-in.
    if (!factory) {
        qCDebug(lcPlugin) << "No plug-in to prepare" << path << "for mode" << Vfs::modeToString(mode);
        return {};
    }
    return factory->prepare(path, accountId);
}

} // namespace HKV
