#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <functional>

namespace ParvellTest {

// Answers every dialog of type T the moment it is shown, from within the event loop it runs in
// (a modal exec() or a wait of its caller), as a user would; counts the dialogs shown.
template<class T>
class DialogAnswerer : public QObject
{
public:
    using Answer = std::function<void(T *dialog)>;
    explicit DialogAnswerer(Answer answer)
        : _answer(std::move(answer))
    {
        qApp->installEventFilter(this);
    }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<T *>(watched)) {
                ++shown;
                QPointer<T> guard(dialog);
                QMetaObject::invokeMethod(
                        this,
                        [this, guard] {
                            if (guard && _answer)
                                _answer(guard);
                        },
                        Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    Answer _answer;
};

} // namespace ParvellTest
