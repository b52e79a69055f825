/*
 * Creates an assistant window from QML and ties a controller to it. The account's display data and
 * the controller are passed as initial properties, so the controller has to exist before the QML
 * object does. Until the object is created a unique_ptr owns the controller; afterwards the object
 * becomes its parent and they are destroyed together.
 */
#include "assistantwindow.h"

#include "account.h"
#include "assistantcontroller.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace HKV::Assistant {

Q_LOGGING_CATEGORY(lcAssistantWindow, "brackwind.gui.assistant.window", QtInfoMsg)

QVariantMap accountDisplayData(const AccountPtr &account)
{
    // A copy, so dropping the user name for a public share link leaves the account's own URL as it
    // is.
    QUrl url = account->url();
    if (account->isPublicShareLink())
        url.setUserName({});
    QString server = url.toString();
    server.remove(QStringLiteral("https://"));
    server.remove(QStringLiteral("http://"));
    // The account id in the URL selects the picture at the image provider; the empty string tells
    // the window there is none.
    const QString avatar = account->avatar().isNull() ? QString() : QStringLiteral("image://avatars/") + account->id();
    return {{QStringLiteral("name"), account->prettyName()},
            {QStringLiteral("server"), server},
            {QStringLiteral("avatar"), avatar}};
}

QQuickWindow *createWindow(QQmlEngine *engine, const AccountStatePtr &accountState)
{
    if (!engine || !accountState || !accountState->account()) {
        qCWarning(lcAssistantWindow) << "Cannot create an Assistant window without an engine and account.";
        return nullptr;
    }
    // Loading synchronously lets the error check and the creation follow directly, with no wait
    // for a status change.
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/src/gui/assistant/qml/AssistantWindow.qml")),
                            QQmlComponent::PreferSynchronous);
    if (component.isError()) {
        qCWarning(lcAssistantWindow) << component.errorString();
        qCWarning(lcAssistantWindow) << component.errors();
        return nullptr;
    }
    auto controller = std::make_unique<AssistantController>(accountState);
    const QVariantMap display = accountDisplayData(accountState->account());
    // Initial properties are set before creation completes, so bindings in the QML find the
    // controller from the start.
    QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("accountName"), display.value(QStringLiteral("name"))},
             {QStringLiteral("accountServer"), display.value(QStringLiteral("server"))},
             {QStringLiteral("accountAvatar"), display.value(QStringLiteral("avatar"))},
             {QStringLiteral("assistantController"), QVariant::fromValue(controller.get())}});
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        // Ownership moves from the unique_ptr to the window; keeping both would delete the
        // controller twice.
        controller.release()->setParent(window);
        window->setIcon(Theme::instance()->applicationIcon());
        return window;
    }
    qCWarning(lcAssistantWindow) << "Assistant component did not create a window.";
    // The root object exists but is not a window. It still refers to the controller, so it takes
    // it over and both go in the deferred deletion. With no object, the unique_ptr deletes the
    // controller on return.
    if (object) {
        controller.release()->setParent(object);
        object->deleteLater();
    }
    return nullptr;
}

} // namespace HKV::Assistant
