// One source for all test plug-ins; the build picks the variant by its definitions.
#include "plugin.h"
#include "vfsoff.h"

#ifdef TEST_PLUGIN_NEEDS_MISSING_LIBRARY
int parvellTestMissingDependency();
#endif

namespace ParvellTest {

class TestVfs : public HKV::VfsOff
{
    Q_OBJECT

public:
    using VfsOff::VfsOff;
    Mode mode() const override { return TEST_PLUGIN_MODE; }
};

#ifdef TEST_PLUGIN_NO_FACTORY
// Has the same metadata as the regular factory but declares no interface, so qobject_cast to
// HKV::PluginFactory gives null for its instance.
class TestVfsPluginFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "quenmark.PluginFactory" FILE "testvfsplugin.json")
};
#else
class TestVfsPluginFactory : public QObject, public HKV::DefaultPluginFactory<TestVfs>
{
    Q_OBJECT
#ifdef TEST_PLUGIN_WRONG_IID
    Q_PLUGIN_METADATA(IID "quenmark.OtherFactory" FILE "testvfsplugin.json")
#else
    Q_PLUGIN_METADATA(IID "quenmark.PluginFactory" FILE "testvfsplugin.json")
#endif
    Q_INTERFACES(HKV::PluginFactory)

public:
    TestVfsPluginFactory()
    {
#ifdef TEST_PLUGIN_NEEDS_MISSING_LIBRARY
        // Refers to a symbol that the other library defines. Without such a use, a linker that
        // drops unneeded libraries could leave the dependency out, and the plug-in would load.
        parvellTestMissingDependency();
#endif
    }

#ifdef TEST_PLUGIN_CREATES_PLAIN_OBJECT
    // Hands back a bare QObject: creation succeeds, but a cast of the result to a Vfs type gives
    // null.
    QObject *create(QObject *parent) override
    {
        return new QObject(parent);
    }
#endif
#ifdef TEST_PLUGIN_UNAVAILABLE
    bool checkAvailability() const override
    {
        return false;
    }
#endif
    HKV::Result<void, QString> prepare(const QString &, const QUuid &) const override
    {
        return {};
    }
};
#endif

} // namespace ParvellTest

#include "testvfsplugin.moc"
