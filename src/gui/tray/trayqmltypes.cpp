/*
 * Makes C++ classes and program-wide objects known to QML under one module name and version, so
 * that a QML file importing the module can use them. A static flag lets the work run once per
 * process. Creatable types, types that QML may only refer to, meta types and singletons are
 * registered in turn, with three helper functions adding their own groups. The call belongs before
 * the loading of any QML that imports the module.
 */
#include "trayqmltypes.h"

#include "accountwizardcontroller.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "assistantcontroller.h"
#include "callstatechecker.h"
#include "clientsideencryptiontokenselector.h"
#include "emojigridmodel.h"
#include "emojimodel.h"
#include "fileactionsmodel.h"
#include "filedetailsqmltypes.h"
#include "governanceqmltypes.h"
#include "notificationsoundplayer.h"
#include "shareqmltypes.h"
#include "sortedactivitylistmodel.h"
#include "syncconflictsmodel.h"
#include "syncstatussummary.h"
#include "systray.h"
#include "theme.h"
#include "trayaccountappsmodel.h"
#include "usermodel.h"
#include "userstatus.h"
#include "userstatusselectormodel.h"
#include "wheelhandler.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

namespace HKV {

namespace {
const char uriC[] = "brackwind.desktopclient";

template<typename T>
void registerSingleton(const char *name, T *object)
{
    // The object belongs to the program, not to the engine that reads it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    // The instance is registered as it stands, so it must exist by now and outlive the engine that
    // uses it.
    qmlRegisterSingletonInstance(uriC, 1, 0, name, object);
}
} // namespace

void registerTrayQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the registrations rather than after, so that a call made from within one of them
    // returns at once.
    registered = true;
    registerShareQmlTypes();

    qmlRegisterType<SyncStatusSummary>(uriC, 1, 0, "SyncStatusSummary");
    qmlRegisterType<ActivityListModel>(uriC, 1, 0, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(uriC, 1, 0, "SortedActivityListModel");
    qmlRegisterType<WheelHandler>(uriC, 1, 0, "WheelHandler");
    qmlRegisterType<CallStateChecker>(uriC, 1, 0, "CallStateChecker");
    qmlRegisterType<NotificationSoundPlayer>(uriC, 1, 0, "NotificationSoundPlayer");
    qmlRegisterType<FileActionsModel>(uriC, 1, 0, "FileActionsModel");
    qmlRegisterType<AccountWizardController>(uriC, 1, 0, "AccountWizardController");
    qmlRegisterType<SyncConflictsModel>(uriC, 1, 0, "SyncConflictsModel");
    qmlRegisterType<UserStatusSelectorModel>(uriC, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<EmojiModel>(uriC, 1, 0, "EmojiModel");
    qmlRegisterType<EmojiGridModel>(uriC, 1, 0, "EmojiGridModel");
    registerFileDetailsQmlTypes();
    registerGovernanceQmlTypes();

    // QML may name these types, for instance to reach their enums or to type a property, but it
    // cannot create them: an attempt fails with the text given last.
    qmlRegisterUncreatableType<AssistantController>(uriC, 1, 0, "AssistantController",
                                                    QStringLiteral("Owned by the Assistant window"));
    qmlRegisterUncreatableType<QAbstractItemModel>(uriC, 1, 0, "QAbstractItemModel",
                                                   QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<Activity>(uriC, 1, 0, "activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableType<VarloNotificationData>(uriC, 1, 0, "varloNotificationData",
                                                      QStringLiteral("VarloNotificationData"));
    qmlRegisterUncreatableType<UserStatus>(uriC, 1, 0, "userStatus", QStringLiteral("Access to Status enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(uriC, 1, 0, "ClientSideEncryptionTokenSelector",
                                                                  QStringLiteral("Access to the certificate selector"));

    // The names given are the spellings under which the types are looked up by name, so they must
    // match the text used there.
    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<SyncStatusSummary *>("SyncStatusSummary*");
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<ActivityList>("ActivityList");

    // instance() is called here, during registration, and not at the first use in QML.
    registerSingleton("UserModel", UserModel::instance());
    registerSingleton("TrayAccountAppsModel", TrayAccountAppsModel::instance());
    registerSingleton("Theme", Theme::instance());
    registerSingleton("Systray", Systray::instance());
}

} // namespace HKV
