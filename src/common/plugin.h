#pragma once

#include "result.h"
#include "vazerlib.h"
#include "vfs.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QtPlugin>

#include <memory>

namespace HKV {

// The root object of a virtual-file plug-in implements this next to QObject.
class VAZER_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    // A new strategy object (an HKV::Vfs) owned through its parent.
    virtual QObject *create(QObject *parent) = 0;
    // False when the strategy cannot work on this machine (a missing helper, for example).
    virtual bool checkAvailability() const;
    // Whether the folder at path can be started in this mode for the account, clearing what a
    // previous run left in the way; called before every start of a folder's strategy.
    virtual Result<void, QString> prepare(const QString &path, const QUuid &accountId) const = 0;
};

template<class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

// "Parvellsync_<type>_<name>": the plug-in's base file name, without platform prefix and suffix.
VAZER_EXPORT QString pluginFileName(const QString &type, const QString &name);

// Whether the mode's plug-in is installed, matches this build and can run on this machine.
VAZER_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);
// The most capable available mode; Off when no plug-in is.
VAZER_EXPORT Vfs::Mode bestAvailableVfsMode();
// A new, not yet started strategy for the mode, or null; Off gives a VfsOff.
VAZER_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);
// The mode's plug-in prepares the folder at path for the account's strategy to start on it;
// the error text says why it cannot. Off, and a mode without a plug-in here, need nothing.
VAZER_EXPORT Result<void, QString> prepareVfsFolder(Vfs::Mode mode, const QString &path, const QUuid &accountId);

} // namespace HKV

Q_DECLARE_INTERFACE(HKV::PluginFactory, "quenmark.PluginFactory")
