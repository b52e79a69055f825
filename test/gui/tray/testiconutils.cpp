/*
 * Checks how an icon's file name and a colour become an image, a cached pixmap or the answer of a
 * QML image provider. The probe icons have known colours in their left and right halves, so
 * sampling a pixel in each half tells which file was drawn and whether it was repainted. A
 * function ending in _data fills a table, and its namesake runs once per row, fetching the cells
 * by column name. Failing input has to give a null image together with the expected log messages.
 */
#include "iconutils.h"
#include "logcapture.h"
#include "svgimageprovider.h"

#include <QGuiApplication>
#include <QPixmapCache>
#include <QTest>

#include <algorithm>

using namespace HKV::Ui;

// The fixtures lie below ":/client/theme/" beside the program's own icons, all 20 x 10:
// black/probe-dual.svg red left, green right; white/probe-dual.svg all blue;
// colored/probe-colored.svg green left, blue right; probe-root.svg (#123456) left half only and
// black/probe-root.svg right half only; probe-broken.svg no SVG at all.
class TestIconUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each table row as well as each plain test, so a pixmap cached by
    // one cannot answer the request of another.
    void init() { QPixmapCache::clear(); }

    // Black and white pick a ready-made drawing from their own folder and keep its colours.
    // Another colour takes a drawing as a mere shape and paints that shape.
    void coloredImage_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<QColor>("left"); // at a quarter of the width, mid-height
        QTest::addColumn<QColor>("right"); // at three quarters

        const QColor red(Qt::red);
        // Alpha 0 marks a half where nothing may be drawn; coloredImage() then skips the
        // comparison of its RGB.
        const QColor none(0, 0, 0, 0);
        QTest::newRow("black keeps its drawing")
                << "probe-dual.svg" << QColor(Qt::black) << QSize(40, 20) << QSize(40, 20) << red << QColor(Qt::green);
        QTest::newRow("white keeps its drawing") << "probe-dual.svg" << QColor(Qt::white) << QSize(40, 20)
                                                 << QSize(40, 20) << QColor(Qt::blue) << QColor(Qt::blue);
        // The alpha of 128 does not reach the image: both halves are expected opaque.
        QTest::newRow("half transparent black still the ready-made one")
                << "probe-dual.svg" << QColor(0, 0, 0, 128) << QSize(40, 20) << QSize(40, 20) << red
                << QColor(Qt::green);
        // Green left and blue right both come out red, so the shape survives and the drawing's own
        // colours do not.
        QTest::newRow("other colour: silhouette of a coloured icon")
                << "probe-colored.svg" << red << QSize(40, 20) << QSize(40, 20) << red << red;
        // The root drawing fills the left half and black's the right, so red left with nothing
        // right can only come from the root file.
        QTest::newRow("recoloured from the root file, not black's")
                << "probe-root.svg" << red << QSize(40, 20) << QSize(40, 20) << red << none;
        // When recolouring, the colour's alpha does count: 128 goes in and both samples must have
        // 128.
        QTest::newRow("half transparent red") << "probe-colored.svg" << QColor(255, 0, 0, 128) << QSize(40, 20)
                                              << QSize(40, 20) << QColor(255, 0, 0, 128) << QColor(255, 0, 0, 128);
        // QSize(0, 0) passes QSize::isValid(), yet here it has to count as no size given.
        QTest::newRow("no size: the SVG's own")
                << "probe-colored.svg" << red << QSize(0, 0) << QSize(20, 10) << red << red;
        // Keeping the 2:1 shape of the drawing would give 40 x 20 in this square; the full 40 x 40
        // is expected.
        QTest::newRow("stretched, not fitted")
                << "probe-root.svg" << red << QSize(40, 40) << QSize(40, 40) << red << none;
    }

    void coloredImage()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QSize, requestedSize);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, left);
        QFETCH(QColor, right);

        const QImage image = IconUtils::createSvgImageWithCustomColor(fileName, color, nullptr, requestedSize);
        QCOMPARE(image.size(), expectedSize);
        // A 40 x 20 image is sampled at (10, 10) and (30, 10), well away from the border between
        // the halves at x = 20, where smoothing could mix colours.
        const int y = image.height() / 2;
        const QColor atLeft = image.pixelColor(image.width() / 4, y);
        const QColor atRight = image.pixelColor(image.width() * 3 / 4, y);
        // QColor::rgb() leaves the alpha out, so alpha needs a comparison of its own.
        QCOMPARE(atLeft.alpha(), left.alpha());
        QCOMPARE(atRight.alpha(), right.alpha());
        // A fully transparent pixel has no meaningful colour, so its RGB is not looked at.
        if (left.alpha() > 0)
            QCOMPARE(atLeft.rgb(), left.rgb());
        if (right.alpha() > 0)
            QCOMPARE(atRight.rgb(), right.rgb());
    }

    // The size behind the third argument works both ways: it can be read as the size to draw and
    // overwritten with the SVG's own size.
    void naturalSize()
    {
        // Recolouring reports the SVG's own size; a ready-made variant leaves it alone.
        QSize natural(5, 5);
        QVERIFY(!IconUtils::createSvgImageWithCustomColor(QStringLiteral("probe-colored.svg"), Qt::red, &natural,
                                                          QSize(8, 8))
                         .isNull());
        QCOMPARE(natural, QSize(20, 10));

        // The call before has overwritten the value with 20 x 10, so it is set again to show that
        // this call does not touch it.
        natural = QSize(5, 5);
        QVERIFY(!IconUtils::createSvgImageWithCustomColor(QStringLiteral("probe-dual.svg"), Qt::black, &natural,
                                                          QSize(8, 8))
                         .isNull());
        QCOMPARE(natural, QSize(5, 5));

        // Without a requested size the size held on entry is drawn.
        natural = QSize(12, 6);
        // The last argument is left out, so 12 x 6, different from the SVG's 20 x 10, can only
        // come from the variable.
        QCOMPARE(
                IconUtils::createSvgImageWithCustomColor(QStringLiteral("probe-colored.svg"), Qt::red, &natural).size(),
                QSize(12, 6));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        // One text for each warning expected; failures() uses the length of the list as well as
        // its texts.
        QTest::addColumn<QStringList>("warnings");

        QTest::newRow("empty name") << "" << QColor(Qt::red) << QStringList{"invalid fileName or customColor"};
        QTest::newRow("invalid colour") << "probe-colored.svg" << QColor()
                                        << QStringList{"invalid fileName or customColor"};
        QTest::newRow("no such icon") << "nothing-here.svg" << QColor(Qt::red)
                                      << QStringList{"Failed to find base SVG file for"};
        // Two steps complain about this file, first the loading of the SVG and then the making of
        // the pixmap, so two warnings are due.
        QTest::newRow("not an SVG") << "probe-broken.svg" << QColor(Qt::red)
                                    << QStringList{"Could no load initial SVG image", "Failed to load pixmap for"};
    }

    void failures()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QStringList, warnings);

        // The capture has to exist before the call, or the warnings would be missed.
        ParvellTest::LogCapture log;
        QVERIFY(IconUtils::createSvgImageWithCustomColor(fileName, color, nullptr, QSize(16, 16)).isNull());
        // Qt's own SVG parser may add its complaint under its category.
        const auto entries = log.entries();
        // Comparing the total in this category makes a further warning that the row does not list
        // fail the test too.
        QCOMPARE(std::count_if(
                         entries.cbegin(), entries.cend(),
                         [](const auto &entry) { return entry.category == QLatin1String("brackwind.gui.iconutils"); }),
                 warnings.size());
        for (const QString &warning : warnings)
            QCOMPARE(log.count(QtWarningMsg, warning), 1);
    }

    // The size takes no part in finding a cached pixmap: what was made at 16 x 16 is also handed
    // out when 32 x 32 is asked for.
    void cachedPixmapIgnoresSize()
    {
        QSize natural;
        const QPixmap first = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("probe-colored.svg"),
                                                                              Qt::red, &natural, QSize(16, 16));
        QCOMPARE(first.size(), QSize(16, 16));
        QCOMPARE(natural, QSize(20, 10));

        const QPixmap second = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("probe-colored.svg"),
                                                                               Qt::red, &natural, QSize(32, 32));
        QCOMPARE(second.size(), QSize(16, 16));
        // The first call left 20 x 10 here. A cached answer makes the size invalid, so a caller
        // has to check it before use.
        QVERIFY(!natural.isValid());

        // Another colour is another entry.
        QCOMPARE(IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("probe-colored.svg"), Qt::blue, nullptr,
                                                                 QSize(32, 32))
                         .size(),
                 QSize(32, 32));
    }

    void pixmapForBackground_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expectedLeft");

        QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::red); // black's own drawing
        QTest::newRow("dark") << QColor(Qt::darkBlue) << QColor(Qt::blue); // white's own drawing
        // An invalid colour gets the same drawing as a dark background.
        QTest::newRow("invalid") << QColor() << QColor(Qt::blue);
    }

    void pixmapForBackground()
    {
        QFETCH(QColor, background);
        QFETCH(QColor, expectedLeft);

        // With no size to pass, the pixmap has the SVG's own 20 x 10, and (5, 5) lies in the left
        // half, red in black's drawing and blue in white's.
        const QImage image = IconUtils::pixmapForBackground(QStringLiteral("probe-dual.svg"), background).toImage();
        QCOMPARE(image.size(), QSize(20, 10));
        QCOMPARE(image.pixelColor(5, 5).rgb(), expectedLeft.rgb());
    }

    // An id is a file name, optionally followed by a slash and a colour.
    void svgProvider_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QSize>("expectedSize"); // invalid: no image
        QTest::addColumn<QColor>("expectedLeft");
        QTest::addColumn<QString>("warning");

        // Leaving out both parts shows the defaults: black as the colour and 64 x 64 as the size.
        QTest::newRow("no colour: black") << "probe-colored.svg" << QSize() << QSize(64, 64) << QColor(Qt::black) << "";
        QTest::newRow("named colour") << "probe-colored.svg/red" << QSize(10, 10) << QSize(10, 10) << QColor(Qt::red)
                                      << "";
        // Eight hex digits are read alpha first: 80 is 128, and 0000ff is blue.
        QTest::newRow("colour as QML writes it")
                << "probe-colored.svg/#800000ff" << QSize(10, 10) << QSize(10, 10) << QColor(0, 0, 255, 128) << "";
        QTest::newRow("further parts ignored")
                << "probe-colored.svg/red/blue" << QSize(10, 10) << QSize(10, 10) << QColor(Qt::red) << "";
        QTest::newRow("no colour word") << "probe-colored.svg/notacolour" << QSize(10, 10) << QSize() << QColor()
                                        << "Image id is incorrect!";
        // Without a slash the whole id is taken as a file name, so the complaint is about a file
        // not found and not about the id.
        QTest::newRow("only a colour") << "#ff0000" << QSize(10, 10) << QSize() << QColor()
                                       << "Failed to find base SVG file for";
        QTest::newRow("empty") << "" << QSize(10, 10) << QSize() << QColor() << "Image id is incorrect!";
        QTest::newRow("only slashes") << "//" << QSize(10, 10) << QSize() << QColor() << "Image id is incorrect!";
    }

    void svgProvider()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, expectedLeft);
        QFETCH(QString, warning);

        ParvellTest::LogCapture log;
        SvgImageProvider provider;
        // The type Image makes the QML engine call requestImage() and not the pixmap or texture
        // variant.
        QCOMPARE(provider.imageType(), QQmlImageProviderBase::Image);
        QCOMPARE(provider.flags(), QQmlImageProviderBase::Flags());
        QSize size;
        const QImage image = provider.requestImage(id, &size, requestedSize);
        // An invalid expected size stands for failure: a null image and exactly one message.
        // Returning here keeps the pixel checks below from reading a null image.
        if (!expectedSize.isValid()) {
            QVERIFY(image.isNull());
            QCOMPARE(log.entries().size(), 1);
            QCOMPARE(log.count(QtWarningMsg, warning), 1);
            return;
        }
        // Success has to be silent; even a stray message from Qt would fail the row.
        QCOMPARE(log.entries().size(), 0);
        QCOMPARE(image.size(), expectedSize);
        QCOMPARE(size, QSize(20, 10)); // the SVG's own size comes back
        const QColor left = image.pixelColor(image.width() / 4, image.height() / 2);
        QCOMPARE(left.alpha(), expectedLeft.alpha());
        QCOMPARE(left.rgb(), expectedLeft.rgb());
    }
};

// Pixmaps need a running QGuiApplication, which the main function generated here creates before
// the tests. The moc file after it supplies the meta-object code of the class declared in this
// source file.
QTEST_MAIN(TestIconUtils)
#include "testiconutils.moc"
