#pragma once

// What every fuzz target shares: checks that end the run. fuzzsupport.cpp sets up a quiet
// application object before the first input.

#include <cstdio>
#include <cstdlib>

class QCoreApplication;
class QString;

// Makes the application object before the first input; a plain QCoreApplication unless the
// target defines its own (a target whose code needs widgets or the clipboard makes a
// QApplication, after what it must set in the environment first).
QCoreApplication *makeFuzzApplication(int &argc, char **argv);

// For such a target, before its application object: HOME and the XDG folders in a private
// temporary folder (removed at exit), and the offscreen platform. The folder's path.
QString makePrivateHome();

// A broken expectation ends the process like a crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
