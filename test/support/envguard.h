#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace ParvellTest {

// Sets or unsets environment variables for one scope and restores the old values afterwards.
class EnvGuard
{
public:
    EnvGuard() = default;
    EnvGuard(const char *name, const QByteArray &value) { set(name, value); }
    ~EnvGuard();
    Q_DISABLE_COPY_MOVE(EnvGuard)

    void set(const char *name, const QByteArray &value);
    void unset(const char *name);

private:
    void remember(const char *name);

    struct Saved
    {
        QByteArray name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> _saved;
};

} // namespace ParvellTest
