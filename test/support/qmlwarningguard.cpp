/*
 * Collects QML warnings from Qt's log while a guard lives. The constructor installs a static
 * message handler that finds the guard through activeGuard; the handler stores matching messages
 * under a mutex and passes everything on. The destructor puts the previous handler back, then
 * fails the running test if any stored warning was not taken.
 */
#include "qmlwarningguard.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QTest>

#include <utility>

namespace ParvellTest {

namespace {
QmlWarningGuard *activeGuard = nullptr;
}

QmlWarningGuard::QmlWarningGuard()
{
    Q_ASSERT(!activeGuard);
    activeGuard = this;
    _previous = qInstallMessageHandler(&QmlWarningGuard::handler);
}

QmlWarningGuard::~QmlWarningGuard()
{
    qInstallMessageHandler(_previous);
    activeGuard = nullptr;
    const auto found = warnings();
    if (!found.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("QML warnings:\n") + found.join(QLatin1Char('\n'))), __FILE__, __LINE__);
    }
}

bool QmlWarningGuard::isQmlWarning(QtMsgType type, const char *category, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    // A missing category gives an empty name, so the message can still match by its text below.
    const QByteArray name(category ? category : "");
    if (name == "qml" || name == "js" || name.startsWith("qt.qml") || name.startsWith("qt.quick"))
        return true;
    // The engine reports errors of a document with its location: "qrc:/x/Y.qml:12:5: ...".
    static const QRegularExpression located(QStringLiteral(R"(^(qrc|file|data):[^ ]*\.qml(:\d+)?)"));
    // The line number is optional: "file:/a/B.qml: ..." matches as well as "qrc:/x/Y.qml:12:5:
    // ...".
    return located.match(message).hasMatch() || message.startsWith(QLatin1String("QQmlComponent:"))
            || message.startsWith(QLatin1String("QQmlApplicationEngine"));
}

void QmlWarningGuard::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QmlWarningGuard *self = activeGuard;
    if (self && isQmlWarning(type, context.category, message)) {
        QMutexLocker lock(&self->_mutex);
        self->_warnings.append(message);
    }
    // The lock has been released by now, so the previous handler runs without it. Recorded
    // warnings are passed on too.
    if (self && self->_previous)
        self->_previous(type, context, message);
}

QStringList QmlWarningGuard::warnings() const
{
    QMutexLocker lock(&_mutex);
    return _warnings;
}

QStringList QmlWarningGuard::takeWarnings()
{
    QMutexLocker lock(&_mutex);
    return std::exchange(_warnings, {});
}

} // namespace ParvellTest
