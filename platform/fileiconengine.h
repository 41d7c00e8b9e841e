#pragma once

#include <QIconEngine>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// An icon drawn from image files, one picture a size, each decoded only when
// a size is asked for and let go at once. A window icon at many sizes is
// asked for each size only while it is sent to the window system; keeping
// every size decoded (a 256 px picture is 256 KiB) would hold memory the
// program never draws with again.
class FileIconEngine : public QIconEngine
{
public:
    // Only each file's header is read here, for its size.
    explicit FileIconEngine(const QStringList &files);

    // The icon of those files; empty when none of them can be read.
    static QIcon icon(const QStringList &files);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    bool isNull() override;

private:
    struct Picture {
        QString file;
        QSize size;
    };

    const Picture *bestFor(const QSize &size) const;

    // Largest first: X11 gathers every size into one buffer, which then
    // holds no other size while the largest is decoded.
    std::vector<Picture> m_pictures;
};

} // namespace platform
