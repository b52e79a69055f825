/*
 * Turns the theme's SVG drawings into images of one colour. createSvgImageWithCustomColor first
 * looks for a ready-made black or white file and otherwise passes the first drawing it finds to
 * drawSvgWithCustomFillColor, which renders it and leaves the colouring to tinted(). The two
 * pixmap functions sit on top: pixmapForBackground picks black or white and goes through the
 * cached variant. Failures travel up as null images.
 */
#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QStringList>
#include <QSvgRenderer>

namespace HKV::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "brackwind.gui.iconutils", QtInfoMsg)

namespace {

const QString iconRootC = QStringLiteral(":/client/theme/");

bool usableSize(const QSize &size)
{
    return size.isValid() && size.width() != 0 && size.height() != 0;
}

QString hexName(const QColor &color)
{
    return color.name(QColor::HexRgb).toLower();
}

QString iconColorName(const QColor &color)
{
    const QString name = hexName(color);
    if (name == QLatin1String("#000000"))
        return QStringLiteral("black");
    if (name == QLatin1String("#ffffff"))
        return QStringLiteral("white");
    return name;
}

QImage loadPrecoloredSvgImage(const QString &fileName, const QColor &color, const QStringList &baseColors,
                              const QSize &size)
{
    const QString name = iconColorName(color);
    const QString path = iconRootC + name + QLatin1Char('/') + fileName;
    // Red, for example, is named "#ff0000", which is not in baseColors, so the null image sends
    // the caller on to recolouring. "colored" is in that list for findSvgFilePath only, since
    // iconColorName never returns it.
    if (!baseColors.contains(name) || !QFile::exists(path))
        return {};
    if (size.width() >= 1 && size.height() >= 1)
        return QIcon(path).pixmap(size, QIcon::Normal, QIcon::Off).toImage();
    return QImage(path);
}

// A drawing of any colour will do, because the caller recolours it; the root folder is tried
// first, then the colour folders in list order.
QString findSvgFilePath(const QString &fileName, const QStringList &baseColors)
{
    const QString atRoot = iconRootC + fileName;
    if (QFile::exists(atRoot))
        return atRoot;
    for (const QString &color : baseColors) {
        const QString path = iconRootC + color + QLatin1Char('/') + fileName;
        if (QFile::exists(path))
            return path;
    }
    return {};
}

} // namespace

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *naturalSize,
                                     const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    // naturalSize is input as well as output: without a valid requested size, the size already in
    // it decides how large to draw. The copy keeps that value when drawSvgWithCustomFillColor
    // overwrites naturalSize.
    const QSize sizeToUse = requestedSize.isValid() || !naturalSize ? requestedSize : *naturalSize;
    const QStringList baseColors{QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored")};

    const QImage precolored = loadPrecoloredSvgImage(fileName, customColor, baseColors, sizeToUse);
    if (!precolored.isNull())
        return precolored;

    const QString basePath = findSvgFilePath(fileName, baseColors);
    if (basePath.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    const QImage result = drawSvgWithCustomFillColor(basePath, customColor, naturalSize, sizeToUse);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage drawSvgWithCustomFillColor(const QString &svgPath, const QColor &fillColor, QSize *naturalSize,
                                  const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(svgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    // A size with a zero or negative side falls back to the SVG's own: 0x32 requested for a 16x16
    // drawing gives 16x16.
    const QSize targetSize = usableSize(requestedSize) ? requestedSize : renderer.defaultSize();
    if (!usableSize(targetSize))
        return {};
    if (naturalSize)
        *naturalSize = renderer.defaultSize();

    QImage source(targetSize, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and leftover alpha would show up as colour in
    // tinted().
    source.fill(Qt::transparent);
    {
        QPainter painter(&source);
        renderer.render(&painter);
    }

    return tinted(source, fillColor);
}

QImage tinted(const QImage &source, const QColor &color, QImage::Format format)
{
    QImage result(source.size(), format);
    result.fill(color);
    QPainter painter(&result);
    // DestinationIn keeps the fill and multiplies its alpha by the source's: opaque red under a
    // source pixel of alpha 128 becomes red with alpha 128, and under alpha 0 it vanishes.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, source);
    return result;
}

QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor, QSize *naturalSize,
                                             const QSize &requestedSize)
{
    const QString key = fileName + QLatin1Char(',') + hexName(customColor);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        if (naturalSize)
            *naturalSize = QSize();
        return cached;
    }
    const QPixmap pixmap
            = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, naturalSize, requestedSize));
    // Failures are not cached, so the next call tries the file again.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    // An invalid background counts as dark and gets the white icon.
    const QColor color
            = backgroundColor.isValid() && !Theme::isDarkColor(backgroundColor) ? QColor(Qt::black) : QColor(Qt::white);
    return createSvgPixmapWithCustomColorCached(fileName, color, nullptr, QSize());
}

} // namespace HKV::Ui::IconUtils
