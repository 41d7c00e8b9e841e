/*
 * Reads only image headers at construction and keeps the readable files sorted largest area first.
 * For each request, bestFor picks a file and actualSize shrinks its size to fit. pixmap then
 * decodes that file and scales it to that size, and paint asks pixmap for device pixels.
 */
#include "fileiconengine.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <memory>

namespace platform {

FileIconEngine::FileIconEngine(const QStringList &files)
{
    for (const QString &file : files) {
        const QSize size = QImageReader(file).size();
        if (size.isValid())
            m_pictures.push_back({file, size});
    }
    // bestFor's early break depends on this largest-first order; std::sort is not stable, so
    // pictures of equal area keep no set order.
    std::sort(m_pictures.begin(), m_pictures.end(), [](const Picture &a, const Picture &b) {
        return a.size.width() * a.size.height() > b.size.width() * b.size.height();
    });
}

QIcon FileIconEngine::icon(const QStringList &files)
{
    auto engine = std::make_unique<FileIconEngine>(files);
    if (engine->isNull())
        return {};
    return QIcon(engine.release());
}

void FileIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    const QPixmap picture = pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state);
    painter->drawPixmap(rect, picture);
}

// As Qt's own file icons: the picture is scaled down to fit, never up.
QSize FileIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    const Picture *picture = bestFor(size);
    if (!picture)
        return {};
    QSize actual = picture->size;
    // With pictures of 48x48 and 32x32, a 40x40 request gets 48x48 scaled down to 40x40. A 64x64
    // request also gets 48x48, left unscaled.
    if (actual.width() > size.width() || actual.height() > size.height())
        actual.scale(size, Qt::KeepAspectRatio);
    return actual;
}

QPixmap FileIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    const Picture *picture = bestFor(size);
    if (!picture)
        return {};
    QImage image(picture->file);
    const QSize actual = actualSize(size, mode, state);
    if (image.size() != actual)
        image = image.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Kept as decoded: X11 sends window icons unpremultiplied, and converting
    // to the screen's premultiplied form here would only be converted back.
    QPixmap result = QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
    // Disabled and selected looks come from the application style only when a QApplication exists;
    // otherwise every mode gets the normal pixmap.
    if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance()))
        result = QApplication::style()->generatedIconPixmap(mode, result, nullptr);
    return result;
}

QList<QSize> FileIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    QList<QSize> sizes;
    for (const Picture &picture : m_pictures)
        sizes.append(picture.size);
    return sizes;
}

QIconEngine *FileIconEngine::clone() const
{
    return new FileIconEngine(*this);
}

bool FileIconEngine::isNull()
{
    return m_pictures.empty();
}

// The smallest picture that covers the size asked for, else the largest.
const FileIconEngine::Picture *FileIconEngine::bestFor(const QSize &size) const
{
    const Picture *best = nullptr;
    for (const Picture &picture : m_pictures) {
        // The walk stops at the first picture smaller than asked in either dimension and keeps the
        // one before it. The first, largest picture is kept even if it is too small.
        if (best && (picture.size.width() < size.width() || picture.size.height() < size.height()))
            break;
        best = &picture;
    }
    return best;
}

} // namespace platform
