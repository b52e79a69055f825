#pragma once

#include "qmlwarningguard.h"
#include "svgimageprovider.h"
#include "trayqmltypes.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTest>

#include <memory>
#include <vector>

namespace ParvellTest {

// An engine set up as the tray's: the Style module, the recolouring image provider and the
// program's types. Objects made from snippets live until the fixture is cleared.
class WizardQmlFixture
{
public:
    // The program's own QML types and singletons (Theme, UserModel, ...), as the tray registers
    // them, and the program's style of the controls.
    static void registerTypes()
    {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        HKV::registerTrayQmlTypes();
    }

    QQmlEngine &engine()
    {
        if (!_engine) {
            _engine = std::make_unique<QQmlEngine>();
            _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
            _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new HKV::Ui::SvgImageProvider);
        }
        return *_engine;
    }

    // A snippet as if it lay in the wizard's QML folder, so that its controls resolve.
    QObject *create(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine());
        component.setData(qml, QUrl(QStringLiteral("qrc:/qml/src/gui/wizard/qml/testsnippet.qml")));
        return keep(component, properties);
    }

    QObject *load(const QUrl &url, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine(), url);
        return keep(component, properties);
    }

    // The objects made so far go; the engine stays, since the program's singletons serve one
    // engine only, as in the program.
    void clear() { _objects.clear(); }

    // The value of a QML expression with the object in scope (attached properties included).
    static QVariant evaluate(QObject *object, const QString &expression)
    {
        QQmlExpression e(qmlContext(object), object, expression);
        bool undefined = false;
        const QVariant value = e.evaluate(&undefined);
        if (e.hasError())
            qWarning() << e.error();
        return value;
    }

    template<typename T = QObject>
    static T *child(QObject *root, const QString &objectName)
    {
        return root ? root->findChild<T *>(objectName) : nullptr;
    }

    // The item of that name below an item, through the visual tree: a Repeater's items and a
    // popup's content are not the QObject children of the window.
    static QQuickItem *itemNamed(QQuickItem *root, const QString &objectName)
    {
        for (QQuickItem *item : root->childItems()) {
            if (item->objectName() == objectName)
                return item;
            if (QQuickItem *found = itemNamed(item, objectName))
                return found;
        }
        return nullptr;
    }

    // The items below an item (visual children, as delegates are) that have a property.
    static QList<QQuickItem *> items(QQuickItem *root, const char *property)
    {
        QList<QQuickItem *> found;
        for (QQuickItem *item : root->childItems()) {
            if (item->metaObject()->indexOfProperty(property) >= 0)
                found.append(item);
            found.append(items(item, property));
        }
        return found;
    }

    // Every image below the item with a source has loaded; the popups' images are in the
    // window's overlay, below its content item.
    static void verifyImagesLoaded(QQuickItem *root)
    {
        for (QQuickItem *image : items(root, "sourceSize")) {
            if (image->property("source").toUrl().isEmpty() || !image->isVisible())
                continue;
            // Image.Ready is 1, Image.Error 3.
            QTRY_VERIFY2(image->property("status").toInt() == 1, qPrintable(image->property("source").toString()));
        }
    }

private:
    QObject *keep(QQmlComponent &component, const QVariantMap &properties)
    {
        // Qt 6.4 crashes when a component with errors is asked for its required properties.
        if (component.isError()) {
            qWarning() << component.errors();
            return nullptr;
        }
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        _objects.emplace_back(object);
        return object;
    }

    std::unique_ptr<QQmlEngine> _engine;
    std::vector<std::unique_ptr<QObject>> _objects;
};

} // namespace ParvellTest
