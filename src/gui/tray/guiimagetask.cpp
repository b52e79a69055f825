/*
 * Runs an image task on the GUI thread and delivers its result once: start() connects the handler
 * and queues run(), and finish() emits the image.
 */
#include "guiimagetask.h"

#include <QCoreApplication>
#include <QThread>

namespace HKV {

GuiImageTask::GuiImageTask() = default;

void GuiImageTask::start(QObject *receiver, Handler onReady)
{
    connect(this, &GuiImageTask::ready, receiver,
            [onReady = std::move(onReady)](const QImage &image) { onReady(image); });
    moveToThread(QCoreApplication::instance()->thread());
    QMetaObject::invokeMethod(this, &GuiImageTask::run, Qt::QueuedConnection);
}

void GuiImageTask::finish(const QImage &image)
{
    // deleteLater() takes effect only in the event loop, so a second call can still arrive here.
    if (_finished)
        return;
    _finished = true;
    Q_EMIT ready(image);
    deleteLater();
}

} // namespace HKV
