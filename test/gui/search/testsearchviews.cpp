#include "qmlwarningguard.h"
#include "quickitems.h"
#include "svgimageprovider.h"
#include "trayimageprovider.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(brackwind_desktopclient_searchPlugin)

using namespace HKV;
using namespace ParvellTest;

// The search module's list views on rows of their own, in a window of the test.
class TestSearchViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    std::unique_ptr<QQuickWindow> _window;

    // A window holding the component's root item.
    QQuickItem *show(QQmlComponent &component, const QVariantMap &properties)
    {
        if (component.isError()) {
            qWarning() << component.errorString();
            return nullptr;
        }
        auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!root) {
            qWarning() << component.errorString();
            return nullptr;
        }
        _window = std::make_unique<QQuickWindow>();
        _window->resize(480, 400);
        root->setParentItem(_window->contentItem());
        root->setParent(_window.get());
        _window->show();
        if (!ParvellTest::waitForWindowExposed(_window.get()))
            return nullptr;
        return root;
    }
    // One of the test's documents.
    QQuickItem *show(const char *document, const QVariantMap &properties = {})
    {
        QQmlComponent component(_engine.get(),
                                QUrl(QStringLiteral("qrc:/test/search/%1.qml").arg(QLatin1String(document))));
        return show(component, properties);
    }
    // A type of the module as it is.
    QQuickItem *showType(const char *type, const QVariantMap &properties)
    {
        QQmlComponent component(_engine.get());
        component.setData(QByteArray("import QtQuick\nimport brackwind.desktopclient.search\n") + type + " {}\n",
                          QUrl(QStringLiteral("qrc:/test/search/Type.qml")));
        return show(component, properties);
    }

    QQuickItem *item(const QString &name) const
    {
        const auto found = drawnItems(_window.get(), name);
        return found.isEmpty() ? nullptr : found.first();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The Style module reads the program's theme, through singletons of one engine.
        registerTrayQmlTypes();
        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    }

    void init() { _qmlWarnings = std::make_unique<QmlWarningGuard>(); }
    void cleanup()
    {
        _window.reset();
        _engine->clearComponentCache();
        _qmlWarnings.reset();
    }
    void cleanupTestCase() { _engine.reset(); }

    // Which rows of the compact list are paging rows, and which count as being fetched: no
    // fetch running is an empty id, which matches no row, not even one without a provider.
    void listItemRowKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("fetching");
        QTest::addColumn<bool>("paging");
        QTest::addColumn<bool>("inProgress");
        QTest::newRow("result") << "Default"
                                << "files"
                                << "" << false << false;
        QTest::newRow("paging") << "FetchMoreTrigger"
                                << "files"
                                << "" << true << false;
        QTest::newRow("retry is paging") << "RetryFetchMoreTrigger"
                                         << "files"
                                         << "" << true << false;
        QTest::newRow("paging, fetching") << "FetchMoreTrigger"
                                          << "files"
                                          << "files" << true << true;
        QTest::newRow("paging, another fetching") << "FetchMoreTrigger"
                                                  << "files"
                                                  << "mail" << true << false;
        QTest::newRow("no provider, none fetching") << "FetchMoreTrigger"
                                                    << ""
                                                    << "" << true << false;
    }
    void listItemRowKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, providerId);
        QFETCH(QString, fetching);
        QFETCH(bool, paging);
        QFETCH(bool, inProgress);
        QQuickItem *root
                = show("CompactList", {{"rowType", type}, {"rowProviderId", providerId}, {"fetching", fetching}});
        QVERIFY(root);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = item(QStringLiteral("listItem"))));
        QCOMPARE(row->property("isFetchMoreTrigger").toBool(), paging);
        QCOMPARE(row->property("isFetchMoreInProgress").toBool(), inProgress);
        QCOMPARE(bool(item(QStringLiteral("fetchMoreText"))), paging && !inProgress);
        QCOMPARE(bool(item(QStringLiteral("fetchMoreBusyIndicator"))), inProgress);
        QCOMPARE(bool(item(QStringLiteral("searchResultTitle"))), !paging);

        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centre.toPoint());
        const QString expected = paging ? QStringLiteral("more:") + providerId
                                        : QStringLiteral("open:files https://parvell.test/index.php/report/1");
        QCOMPARE(root->property("clicks").toStringList(), QStringList({expected}));
    }

    // A server title with markup is shown in the tool tip as it is: nothing drawn, nothing fetched.
    void toolTipShowsPlainText()
    {
        QQuickItem *root
                = show("CompactList",
                       {{"rowTitle", QStringLiteral("<img src=\"https://elsewhere.test/track.png\"><b>report</b>")},
                        {"rowSubline", QString()}});
        QVERIFY(root);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = item(QStringLiteral("listItem"))));
        QTest::mouseMove(_window.get(), row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
        QTRY_VERIFY(row->property("containsMouse").toBool());
        auto *toolTip = row->findChild<QObject *>(QStringLiteral("searchResultToolTip"));
        QVERIFY(toolTip);
        QTRY_VERIFY(toolTip->property("visible").toBool());
        auto *text = toolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(text);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        // An empty subline leaves the title and an empty line.
        QCOMPARE(text->property("text").toString(),
                 QStringLiteral("<img src=\"https://elsewhere.test/track.png\"><b>report</b>\n\n"));
    }

    // The shimmer bands of a skeleton row start at the row's left edge wherever the layout puts
    // their shapes, also after the layout has moved them.
    void skeletonBandsFollowTheLayout()
    {
        QQuickItem *row = show("SkeletonRow");
        QVERIFY(row);
        const QStringList bands{QStringLiteral("skeletonThumbnailBand"), QStringLiteral("skeletonTitleBand"),
                                QStringLiteral("skeletonSublineBand")};
        const auto originsOnTheRow = [&] {
            for (const QString &name : bands) {
                const auto found = namedItems(row, name);
                if (found.size() != 1 || !qFuzzyIsNull(found.first()->mapToItem(row, QPointF(0, 0)).x()))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(originsOnTheRow());
        const qreal before = namedItems(row, bands.first()).first()->x();
        QVERIFY(before < 0);

        // A smaller square moves to the right within its slot; its band goes with it.
        row->setProperty("iconWidth", 20);
        QTRY_VERIFY(namedItems(row, bands.first()).first()->x() < before);
        QVERIFY(originsOnTheRow());
    }

    // A result's texts in one line each, as plain text; an empty subline takes no line.
    void resultItemText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subline");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownSubline");
        QTest::newRow("line breaks") << "one\r\ntwo\r\n\r\nthree"
                                     << "in\nDocuments"
                                     << "one two three"
                                     << "in Documents";
        QTest::newRow("empty subline") << "Plan.odt"
                                       << ""
                                       << "Plan.odt"
                                       << "";
        QTest::newRow("markup") << "<b>Plan</b><img src=\"https://elsewhere.test/x.png\">"
                                << "<i>a</i>"
                                << "<b>Plan</b><img src=\"https://elsewhere.test/x.png\">"
                                << "<i>a</i>";
    }
    void resultItemText()
    {
        QFETCH(QString, title);
        QFETCH(QString, subline);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownSubline);
        QQuickItem *row = showType("UnifiedSearchResultItem", {{"width", 400}, {"title", title}, {"subline", subline}});
        QVERIFY(row);
        QQuickItem *titleLabel = item(QStringLiteral("searchResultTitle"));
        QVERIFY(titleLabel);
        QCOMPARE(titleLabel->property("text").toString(), shownTitle);
        QCOMPARE(titleLabel->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *sublineLabel = item(QStringLiteral("searchResultSubline"));
        QCOMPARE(bool(sublineLabel), !shownSubline.isEmpty());
        if (sublineLabel)
            QCOMPARE(sublineLabel->property("text").toString(), shownSubline);
    }

    // The field's busy indicator stands at the right edge, or beside the clear button while
    // there is text; the walking keys become signals and never reach the text.
    void inputField()
    {
        QQuickItem *field = showType("UnifiedSearchInputContainer",
                                     {{"width", 400}, {"height", 40}, {"isSearchInProgress", true}});
        QVERIFY(field);
        QCOMPARE(field->property("controlSize").toInt(), 40);
        QQuickItem *busy = item(QStringLiteral("searchProgressIndicator"));
        QVERIFY(busy);
        QVERIFY(!item(QStringLiteral("clearSearchButton")));
        QTRY_COMPARE(busy->x() + busy->width(), 400.0 - 8);

        QSignalSpy moved(field, SIGNAL(moveSelection(int)));
        QSignalSpy activated(field, SIGNAL(activateSelection()));
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(_window.get(), Qt::Key_A);
        QTest::keyClick(_window.get(), Qt::Key_Down);
        QTest::keyClick(_window.get(), Qt::Key_Up);
        QTest::keyClick(_window.get(), Qt::Key_Return);
        QTest::keyClick(_window.get(), Qt::Key_Enter);
        QCOMPARE(field->property("text").toString(), QStringLiteral("a"));
        QCOMPARE(moved.size(), 2);
        QCOMPARE(moved.at(0).at(0).toInt(), 1); // Next
        QCOMPARE(moved.at(1).at(0).toInt(), 0); // Previous
        QCOMPARE(activated.size(), 2);

        QQuickItem *clear = nullptr;
        QTRY_VERIFY((clear = item(QStringLiteral("clearSearchButton"))));
        QTRY_COMPARE(busy->x() + busy->width(), clear->x());
        QSignalSpy cleared(field, SIGNAL(clearText()));
        const QPointF centre = clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(cleared.size(), 1);
        // The window empties the term; the field itself keeps its text until then.
        QCOMPARE(field->property("text").toString(), QStringLiteral("a"));
    }

    void detailHeaderDirection_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QString>("arrow");
        QTest::newRow("left to right") << false << "arrow-left.svg";
        QTest::newRow("right to left") << true << "arrow-right.svg";
    }
    void detailHeaderDirection()
    {
        QFETCH(bool, mirrored);
        QFETCH(QString, arrow);
        QQuickItem *header = show("DetailHeader", {{"mirrored", mirrored}});
        QVERIFY(header);
        QQuickItem *back = item(QStringLiteral("searchDetailBackButton"));
        QVERIFY(back);
        // The icon's source as the button's own bindings see it.
        QQmlExpression source(qmlContext(back), back, QStringLiteral("icon.source.toString()"));
        const QString icon = source.evaluate().toString();
        QVERIFY2(icon.startsWith(QStringLiteral("image://svgimage-custom-color/") + arrow + QLatin1Char('/')),
                 qPrintable(icon));
        QCOMPARE(back->x() > header->width() / 2, mirrored);
        QCOMPARE(item(QStringLiteral("searchDetailProviderTitle"))->property("text").toString(), QString());
    }

    // As many skeleton rows as the column's height needs, and no more.
    void skeletonColumnRows_data()
    {
        QTest::addColumn<qreal>("rowHeights");
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("two exactly") << 2.0 << 2;
        QTest::newRow("a little more than two") << 2.1 << 3;
        QTest::newRow("three exactly") << 3.0 << 3;
    }
    void skeletonColumnRows()
    {
        QFETCH(qreal, rowHeights);
        QFETCH(int, rows);
        QQuickItem *column = show("SkeletonColumn");
        QVERIFY(column);
        column->setProperty("rowHeights", rowHeights);
        auto *repeater = column->findChild<QObject *>(QStringLiteral("skeletonRows"));
        QVERIFY(repeater);
        QTRY_COMPARE(repeater->property("count").toInt(), rows);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSearchViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsearchviews.moc"
