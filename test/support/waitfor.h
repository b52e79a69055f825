#pragma once

#include <QTest>

namespace ParvellTest {

// QTest::qWaitFor for the places QVERIFY cannot return from: fixtures' constructors and
// destructors, helpers that return a value. A wait that ends unmet fails the running test, so
// that what follows on an unready state (removing a folder still syncing, an account still
// checking its server) is not taken for the fault.
// What a fixture waits for (an account's first check of its server, a folder's run) takes
// seconds on a loaded machine, past QTest's 5 s; a wait ends as soon as it is met, so a longer
// bound costs nothing when it works.
constexpr int waitTimeoutMs = 30000;

template<typename Predicate>
bool waitFor(Predicate predicate, const char *what, const char *file, int line, int timeoutMs = waitTimeoutMs)
{
    if (QTest::qWaitFor(predicate, timeoutMs))
        return true;
    if (QTest::currentTestFunction())
        QTest::qFail(what, file, line);
    else
        qFatal("%s:%d: the wait for %s ended unmet", file, line, what);
    return false;
}

// Showing a window takes seconds on a loaded machine or under the sanitizer, past QTest's 5 s;
// the wait ends as soon as the window is shown, so a longer bound costs nothing when it works.
constexpr int windowShownTimeoutMs = 60000;

// Window: a QWindow or QWidget pointer, or what converts to one (a QPointer).
template<typename Window>
bool waitForWindowExposed(Window &&window)
{
    return QTest::qWaitForWindowExposed(window, windowShownTimeoutMs);
}

template<typename Window>
bool waitForWindowActive(Window &&window)
{
    return QTest::qWaitForWindowActive(window, windowShownTimeoutMs);
}

} // namespace ParvellTest

#define PARVELL_WAIT_FOR(predicate, ...)                                                                               \
    ParvellTest::waitFor(predicate, #predicate, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
