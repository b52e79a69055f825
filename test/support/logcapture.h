#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace ParvellTest {

// Records every message logged while it exists (from any thread), then puts the previous
// message handler back. Only one capture may be active at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    // With passThrough the messages also reach the previous handler (the test's output).
    explicit LogCapture(bool passThrough = false);
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    QList<Entry> entries() const;
    // Messages whose text contains the fragment (and, when given, of that type).
    int count(const QString &fragment) const;
    int count(QtMsgType type, const QString &fragment) const;
    bool contains(const QString &fragment) const { return count(fragment) > 0; }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex _mutex;
    QList<Entry> _entries;
    QtMessageHandler _previous = nullptr;
    bool _passThrough;
};

} // namespace ParvellTest
