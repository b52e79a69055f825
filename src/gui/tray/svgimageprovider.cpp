/*
 * Turns an image id from QML into a recoloured SVG: the id is split into a file name and an
 * optional colour, both are checked, and IconUtils does the drawing. A bad id logs a warning and
 * yields a null image.
 */
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace HKV::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "brackwind.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Empty parts are dropped, so "a.svg//red" still gives "a.svg" and "red"; parts after the
    // second are ignored.
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QString fileName = parts.first();
    const QColor color = parts.size() > 1 ? QColor(parts.at(1)) : QColor(Qt::black);
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    if (size && (size->width() <= 0 || size->height() <= 0))
        *size = QSize(64, 64);
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace HKV::Ui
