// Linked into every test program. A program's event loop delivers what is posted to it; a test
// program may end before its loop runs again, and then queued calls and deferred deletions
// posted last are never delivered: Qt's D-Bus connects the session bus with a queued call to a
// helper that deletes itself, and the leak check at exit reported that helper from test
// processes that ended quickly, the more often the busier the machine. The application
// delivers them as it ends, before its objects are destroyed, as one more pass of its loop.

#include <QCoreApplication>
#include <QEvent>

namespace {

void deliverPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void registerDelivery()
{
    qAddPostRoutine(deliverPostedEvents);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerDelivery)
