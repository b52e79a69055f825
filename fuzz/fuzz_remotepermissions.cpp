// Remote permissions: the server's permission letters with its "share-attributes" and
// "is-mount-root" properties (three lines of input), and the journal's stored form. Whatever the
// server sends, the stored form reads back as the same set, and both property map types agree.

#include "fuzzsupport.h"
#include "remotepermissions.h"

using namespace HKV;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> lines = input.split('\n');
    const QString value = QString::fromUtf8(lines.value(0));

    QMap<QString, QString> texts;
    QMap<QString, QVariant> variants;
    const char *const keys[] = {"share-attributes", "is-mount-root"};
    for (int i = 0; i < 2; ++i) {
        if (lines.size() > i + 1) {
            texts.insert(QLatin1String(keys[i]), QString::fromUtf8(lines.at(i + 1)));
            variants.insert(QLatin1String(keys[i]), QString::fromUtf8(lines.at(i + 1)));
        }
    }

    for (const auto algorithm : {Algorithm::UseMountRootProperty, Algorithm::IgnoreMountRootProperty}) {
        const RemotePermissions permissions = RemotePermissions::fromServerString(value, algorithm, texts);
        FUZZ_CHECK(!permissions.isNull());
        FUZZ_CHECK(RemotePermissions::fromServerString(value, algorithm, variants) == permissions);
        FUZZ_CHECK(RemotePermissions::fromDbValue(permissions.toDbValue()) == permissions);
        FUZZ_CHECK(permissions.toString().toUtf8() == permissions.toDbValue());
    }

    const RemotePermissions stored = RemotePermissions::fromDbValue(input);
    FUZZ_CHECK(stored.isNull() == input.isEmpty());
    FUZZ_CHECK(RemotePermissions::fromDbValue(stored.toDbValue()) == stored);
    return 0;
}
