#include "envguard.h"

namespace ParvellTest {

EnvGuard::~EnvGuard()
{
    // Restore in reverse so that a variable set twice ends with its original value.
    for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
        if (it->wasSet)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void EnvGuard::remember(const char *name)
{
    _saved.append({QByteArray(name), qgetenv(name), qEnvironmentVariableIsSet(name)});
}

void EnvGuard::set(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void EnvGuard::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

} // namespace ParvellTest
