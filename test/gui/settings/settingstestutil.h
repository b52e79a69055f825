#pragma once

#include "configfile.h"

#include <QObject>
#include <QSettings>

namespace ParvellTest {

// A control of a settings page by its object name; a missing one ends the test, naming it.
template<class T>
T *child(QObject *parent, const char *name)
{
    auto *object = parent->findChild<T *>(QLatin1String(name));
    if (!object)
        qFatal("no %s under %s", name, qPrintable(parent->objectName()));
    return object;
}

// What the settings file holds under the key, as written (invalid when absent).
inline QVariant storedSetting(const QString &key)
{
    QSettings settings(HKV::ConfigFile().configFile(), QSettings::IniFormat);
    return settings.value(key);
}

} // namespace ParvellTest
