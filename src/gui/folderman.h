#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace HKV {

// The folder manager: owns the sync folders and runs one sync at a time.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    // The settings group name of a folder alias, and back. Aliases without "__" use the
    // historical token escaping; the others a lossless form the historical one never wrote.
    static QString aliasToSettingsKey(const QString &alias);
    static QString settingsKeyToAlias(const QString &key);
    // Every group name the alias may be stored under, written by this version or an older one;
    // removing a folder's entry removes them all.
    static QStringList settingsKeysOfAlias(const QString &alias);
};

} // namespace HKV
