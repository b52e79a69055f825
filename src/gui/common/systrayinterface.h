#pragma once

#include <QList>
#include <QString>

class QQmlApplicationEngine;

namespace HKV {

class Activity;

// What the parts below the tray ask of it: its QML engine, some of its windows and its messages.
// The tray derives from this and registers itself; until then, and once it is gone, instance()
// is null.
class SystrayInterface
{
public:
    static SystrayInterface *instance() { return _instance; }
    static void setInstance(SystrayInterface *tray) { _instance = tray; }

    // The one engine in which every QML window of the program is made; null until created.
    virtual QQmlApplicationEngine *trayEngine() const = 0;
    // Whether a window that lists activities is shown.
    virtual bool activitiesVisible() const = 0;
    virtual void setIsOpen(bool isOpen) = 0;
    virtual void showMessage(const QString &title, const QString &message) = 0;
    // Shows the error in a message box of its own.
    virtual void showErrorMessage(const QString &error) = 0;
    virtual void createResolveConflictsDialog(const QList<HKV::Activity> &allConflicts) = 0;
    virtual void createEncryptionTokenDiscoveryDialog() = 0;
    virtual void destroyEncryptionTokenDiscoveryDialog() = 0;

protected:
    ~SystrayInterface() = default;

private:
    static inline SystrayInterface *_instance = nullptr;
};

} // namespace HKV
