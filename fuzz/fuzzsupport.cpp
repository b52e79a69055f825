#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
int argc = 1;
char name[] = "parvell-fuzz";
char *argv[] = {name, nullptr};
// Never destroyed: libFuzzer ends the process from inside a run.
QCoreApplication *application = nullptr;
} // namespace

__attribute__((weak)) QCoreApplication *makeFuzzApplication(int &count, char **arguments)
{
    return new QCoreApplication(count, arguments);
}

QString makePrivateHome()
{
    // Never destroyed either; only its files go at exit.
    static QTemporaryDir *home = new QTemporaryDir;
    std::atexit([] { QDir(home->path()).removeRecursively(); });
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home->path() + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return home->path();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    application = makeFuzzApplication(argc, argv);
    // The libraries log every refused input, which only slows the run down: fatal messages alone
    // are printed.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::abort();
        }
    });
    return 0;
}
