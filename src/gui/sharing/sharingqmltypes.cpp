// The sharing types of the module "brackwind.desktopclient.sharing", registered when an engine
// first imports it.
#include "permissionmodel.h"
#include "propertymodel.h"
#include "recipientmodel.h"
#include "recipientsearchmodel.h"
#include "shareaccountnames.h"
#include "sharingcontroller.h"
#include "unifiedshare.h"
#include "unifiedsharelistmodel.h"

#include <QQmlEngine>
#include <QtQml/qqmlmoduleregistration.h>

using namespace HKV::Gui::Sharing;

namespace {
// Every registration below uses this one name and major version; an import of another major
// version does not find these types.
const char uriC[] = "brackwind.desktopclient.sharing";
constexpr int majorC = 254;
constexpr int minorC = 0;
} // namespace

void qml_register_types_brackwind_desktopclient_sharing()
{
    qmlRegisterModule(uriC, majorC, minorC);
    // Anonymous types get no QML name: QML cannot create them, but can read their properties from
    // objects it receives.
    qmlRegisterAnonymousType<Permission>(uriC, majorC);
    qmlRegisterAnonymousType<Property>(uriC, majorC);
    qmlRegisterType<PermissionModel>(uriC, majorC, minorC, "PermissionModel");
    qmlRegisterType<PropertyModel>(uriC, majorC, minorC, "PropertyModel");
    // An uncreatable type still has a name that QML code can refer to; the text is the error
    // reported when QML tries to instantiate it.
    qmlRegisterUncreatableType<Recipient>(uriC, majorC, minorC, "Recipient",
                                          QStringLiteral("created by SharingController"));
    qmlRegisterType<RecipientModel>(uriC, majorC, minorC, "RecipientModel");
    qmlRegisterType<RecipientSearchModel>(uriC, majorC, minorC, "RecipientSearchModel");
    qmlRegisterUncreatableType<Share>(uriC, majorC, minorC, "Share", QStringLiteral("created via SharingController"));
    qmlRegisterType<SharingController>(uriC, majorC, minorC, "SharingController");
    qmlRegisterType<UnifiedShareListModel>(uriC, majorC, minorC, "UnifiedShareListModel");
    // The factory runs once per engine, and the engine owns and deletes the object it returns.
    qmlRegisterSingletonType<ShareAccountNames>(uriC, majorC, minorC, "ShareAccountNames",
                                                [](QQmlEngine *, QJSEngine *) { return new ShareAccountNames; });
}

// Needs static lifetime: its constructor announces the function under the module name before any
// import, and its destructor withdraws it.
static const QQmlModuleRegistration sharingModuleRegistration(uriC, qml_register_types_brackwind_desktopclient_sharing);
