#pragma once

#include "configfile.h"

#include <QObject>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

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

// The characters a tool tip shows: Qt draws one that looks like markup as markup.
inline QString shownToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Server folder names a tool tip would garble: one that looks like markup, one with an "&".
inline void addFolderNameRows()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("markup") << QStringLiteral("<b>Ann &amp; <img src=\"x.png\">");
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry");
}

} // namespace ParvellTest
