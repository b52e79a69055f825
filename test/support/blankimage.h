#pragma once

#include <QImage>

namespace ParvellTest {

// Whether a picture of a window shows nothing: null, or at least 99 % of its pixels have the
// colour of the top left one (a window drawn all black or all background).
inline bool isBlank(const QImage &image)
{
    if (image.isNull())
        return true;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QRgb background = pixels.pixel(0, 0);
    qint64 other = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            other += line[x] != background;
    }
    return other * 100 < qint64(pixels.width()) * pixels.height();
}

} // namespace ParvellTest
