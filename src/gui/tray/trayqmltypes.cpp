#include "trayqmltypes.h"

#include "activity.h"
#include "activitylistmodel.h"
#include "clientsideencryptiontokenselector.h"
#include "fileactionsmodel.h"
#include "sortedactivitylistmodel.h"
#include "systray.h"
#include "theme.h"
#include "userstatus.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

// The tray's other parts join as they become part of the program.
#if __has_include("syncstatussummary.h")
#include "syncstatussummary.h"
#define PARVELL_HAVE_SYNCSTATUSSUMMARY 1
#endif
#if __has_include("callstatechecker.h")
#include "callstatechecker.h"
#define PARVELL_HAVE_CALLSTATECHECKER 1
#endif
#if __has_include("notificationsoundplayer.h")
#include "notificationsoundplayer.h"
#define PARVELL_HAVE_NOTIFICATIONSOUNDPLAYER 1
#endif
#if __has_include("usermodel.h")
#include "usermodel.h"
#define PARVELL_HAVE_USERMODEL 1
#endif
#if __has_include("trayaccountappsmodel.h")
#include "trayaccountappsmodel.h"
#define PARVELL_HAVE_TRAYACCOUNTAPPSMODEL 1
#endif

namespace HKV {

namespace {
const char uriC[] = "brackwind.desktopclient";

template<typename T>
void registerSingleton(const char *name, T *object)
{
    // The object belongs to the program, not to the engine that reads it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance(uriC, 1, 0, name, object);
}
} // namespace

void registerTrayQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

#ifdef PARVELL_HAVE_SYNCSTATUSSUMMARY
    qmlRegisterType<SyncStatusSummary>(uriC, 1, 0, "SyncStatusSummary");
#endif
    qmlRegisterType<ActivityListModel>(uriC, 1, 0, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(uriC, 1, 0, "SortedActivityListModel");
#ifdef PARVELL_HAVE_CALLSTATECHECKER
    qmlRegisterType<CallStateChecker>(uriC, 1, 0, "CallStateChecker");
#endif
#ifdef PARVELL_HAVE_NOTIFICATIONSOUNDPLAYER
    qmlRegisterType<NotificationSoundPlayer>(uriC, 1, 0, "NotificationSoundPlayer");
#endif
    qmlRegisterType<FileActionsModel>(uriC, 1, 0, "FileActionsModel");

    qmlRegisterUncreatableType<QAbstractItemModel>(uriC, 1, 0, "QAbstractItemModel",
                                                   QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<Activity>(uriC, 1, 0, "activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableType<VarloNotificationData>(uriC, 1, 0, "varloNotificationData",
                                                      QStringLiteral("VarloNotificationData"));
    qmlRegisterUncreatableType<UserStatus>(uriC, 1, 0, "userStatus", QStringLiteral("Access to Status enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(uriC, 1, 0, "ClientSideEncryptionTokenSelector",
                                                                  QStringLiteral("Access to the certificate selector"));

    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<ActivityList>("ActivityList");
#ifdef PARVELL_HAVE_SYNCSTATUSSUMMARY
    qRegisterMetaType<SyncStatusSummary *>("SyncStatusSummary*");
#endif

#ifdef PARVELL_HAVE_USERMODEL
    registerSingleton("UserModel", UserModel::instance());
#endif
#ifdef PARVELL_HAVE_TRAYACCOUNTAPPSMODEL
    registerSingleton("TrayAccountAppsModel", TrayAccountAppsModel::instance());
#endif
    registerSingleton("Theme", Theme::instance());
    registerSingleton("Systray", Systray::instance());
}

} // namespace HKV
