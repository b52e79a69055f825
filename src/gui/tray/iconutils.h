#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace HKV::Ui::IconUtils {

// The theme SVG named fileName (below ":/client/theme/", directly or in a colour folder) in one
// colour: the ready-made black or white drawing where there is one, else the shape recoloured.
// naturalSize, when given, receives the SVG's own size when it is drawn; a null image on failure.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *naturalSize = nullptr,
                                     const QSize &requestedSize = {});

// Every visible pixel of the SVG at svgPath in fillColor, keeping the drawing's alpha.
QImage drawSvgWithCustomFillColor(const QString &svgPath, const QColor &fillColor, QSize *naturalSize = nullptr,
                                  const QSize &requestedSize = {});

// An image of source's size in color wherever source has coverage, with source's alpha (times
// the colour's own).
QImage tinted(const QImage &source, const QColor &color, QImage::Format format = QImage::Format_ARGB32);

// As createSvgImageWithCustomColor, kept in the process-wide pixmap cache by file and colour (not
// size); a hit reports an invalid natural size. GUI thread only.
QPixmap createSvgPixmapWithCustomColorCached(const QString &fileName, const QColor &customColor,
                                             QSize *naturalSize = nullptr, const QSize &requestedSize = {});

// The icon in black or white, whichever stands out on the background. GUI thread only.
QPixmap pixmapForBackground(const QString &fileName, const QColor &backgroundColor);

} // namespace HKV::Ui::IconUtils
