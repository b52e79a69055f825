#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QString>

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
