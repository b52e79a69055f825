#pragma once

#include <QImage>
#include <QObject>

#include <functional>

namespace HKV {

// The part of an image request that touches accounts and the network. QML asks for images on
// its loading thread, while accounts, users and their access managers belong to the GUI thread
// and may go away there at any time; so a task runs on the GUI thread and hands its image back
// through a queued signal, which Qt drops when the receiving response is already gone.
class GuiImageTask : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QImage &image)>;

    // Moves the task to the GUI thread and runs it there on the next pass of its event loop;
    // onReady then runs once, in receiver's thread, unless receiver was deleted meanwhile.
    void start(QObject *receiver, Handler onReady);

Q_SIGNALS:
    void ready(const QImage &image);

protected:
    explicit GuiImageTask();

    // Runs on the GUI thread; must end in finish(), at once or later.
    virtual void run() = 0;
    // Reports the image (null for every failure) and deletes the task.
    void finish(const QImage &image);

private:
    bool _finished = false;
};

} // namespace HKV
