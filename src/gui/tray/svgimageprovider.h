#pragma once

#include <QQuickImageProvider>

namespace HKV::Ui {

// "image://svgimage-custom-color/<file>.svg/<colour>": a theme SVG in one colour (black when the
// colour is left out), drawn at 64 x 64 unless QML asks for a size.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace HKV::Ui
