// Linked into every test program: a test writes settings, accounts, journals and logs into the
// configuration, data and cache folders, and run by hand once it removed a user's accounts.
// Before main() this refuses to start unless all three lie in a scratch folder: the homes
// CTest gives each test (test/CMakeLists.txt) or the temporary folder, as when XDG_CONFIG_HOME,
// XDG_DATA_HOME and XDG_CACHE_HOME point there.

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

bool isInside(const QString &path, const QString &folder)
{
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

bool isScratch(const QString &path)
{
    return isInside(path, QStringLiteral(PARVELL_TEST_HOMES)) || isInside(path, QDir::tempPath());
}

const bool guarded = [] {
    const struct
    {
        QStandardPaths::StandardLocation location;
        const char *variable;
    } folders[] = {
            {QStandardPaths::GenericConfigLocation, "XDG_CONFIG_HOME"},
            {QStandardPaths::GenericDataLocation, "XDG_DATA_HOME"},
            {QStandardPaths::GenericCacheLocation, "XDG_CACHE_HOME"},
    };
    for (const auto &folder : folders) {
        const QString path = QStandardPaths::writableLocation(folder.location);
        if (path.isEmpty() || !isScratch(path)) {
            std::fprintf(stderr,
                         "Refusing to run: the test would use %s, which is no scratch folder. Run it through ctest, "
                         "or point XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME into the temporary folder "
                         "(%s is %s now).\n",
                         qPrintable(path.isEmpty() ? QStringLiteral("no folder") : path), folder.variable,
                         qgetenv(folder.variable).isNull() ? "unset" : qgetenv(folder.variable).constData());
            std::exit(EXIT_FAILURE);
        }
    }
    return true;
}();

} // namespace
