#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace ParvellTest {

// Turns every QML warning (a type error, a binding loop, an unresolved import, a failed image
// request, console warnings) logged while it lives into a failure of the running test. Make it
// in init() and drop it in cleanup(), so that the failure is the test function's own:
//
//     void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }
//     void cleanup() { _qmlWarnings.reset(); }
//
// Other messages pass on to the previous handler. Only one guard may be active at a time.
class QmlWarningGuard
{
public:
    QmlWarningGuard();
    ~QmlWarningGuard();
    Q_DISABLE_COPY_MOVE(QmlWarningGuard)

    QStringList warnings() const;
    // The warnings so far, which then no longer fail the test: for a test that expects some.
    QStringList takeWarnings();
    // Whether a message is one of QML's warnings.
    static bool isQmlWarning(QtMsgType type, const char *category, const QString &message);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex _mutex;
    QStringList _warnings;
    QtMessageHandler _previous = nullptr;
};

} // namespace ParvellTest
