#include "imagebox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace platform {

ImageBox::ImageBox(QWidget *parent)
    : QLabel(parent)
{
}

void ImageBox::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit mouseDown(event->button());
}

void ImageBox::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ImageBox::paintEvent(QPaintEvent *event)
{
    const qreal scale = devicePixelRatio();
    if (scale == 1 || pixmap().isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    const QPixmap picture = scaledPicture(scale);
    QPainter painter(this);
    drawFrame(&painter);
    const QRect place = QStyle::alignedRect(layoutDirection(), alignment(),
                                            picture.deviceIndependentSize().toSize(), contentsRect());
    painter.drawPixmap(place.topLeft(), picture);
}

// Each source pixel becomes a square of device pixels. Where the scale is a
// fraction (1.25, 1.5) the squares cannot all be the same size: the picture
// is taken up to the next whole multiple that way and then smoothed down,
// which keeps every pixel the same size with only its edges softened,
// instead of rows of one width beside rows of another (jagged and uneven
// under the eye) or the whole picture blurred.
QPixmap ImageBox::scaledPicture(qreal scale)
{
    const QPixmap source = pixmap();
    if (source.cacheKey() == scaledFrom && scale == scaledAt)
        return scaled;
    const int whole = int(std::ceil(scale));
    QImage image = source.toImage().scaled(source.size() * whole, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (whole != scale)
        image = image.scaled((QSizeF(source.size()) * scale).toSize(), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    scaled = QPixmap::fromImage(image);
    scaled.setDevicePixelRatio(scale);
    scaledFrom = source.cacheKey();
    scaledAt = scale;
    return scaled;
}

} // namespace platform
