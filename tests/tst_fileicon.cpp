// The icon drawn from one file a size: the sizes the files have, the picture
// chosen for a size asked for, and its pixels exactly as the file holds them.

#include "fileiconengine.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A picture of the given size, its own colour, with a half-transparent
// corner: premultiplying and back would change that corner's colour.
QImage picture(int size, QRgb colour)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    image.setPixel(0, 0, qRgba(201, 77, 13, 91));
    return image;
}

QRgb colourOf(int size)
{
    return qRgb(size, 255 - size, 128);
}

} // namespace

class TestFileIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizesAreTheFiles();
    void noReadableFileIsNoIcon();
    void pictureForSize_data();
    void pictureForSize();
    void pixelsAreTheFiles();

private:
    QString file(int size) const { return folder.filePath(QStringLiteral("%1.png").arg(size)); }
    QStringList files() const { return {file(16), file(48), folder.filePath(QStringLiteral("broken.png")), file(24)}; }

    QTemporaryDir folder;
};

void TestFileIcon::initTestCase()
{
    QVERIFY(folder.isValid());
    for (const int size : {16, 24, 48})
        QVERIFY(picture(size, colourOf(size)).save(file(size)));
    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    QVERIFY(broken.write("not a picture") > 0);
}

// Largest first, the unreadable file left out.
void TestFileIcon::sizesAreTheFiles()
{
    const QIcon icon = platform::FileIconEngine::icon(files());
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(48, 48), QSize(24, 24), QSize(16, 16)}));
}

void TestFileIcon::noReadableFileIsNoIcon()
{
    QVERIFY(platform::FileIconEngine::icon({folder.filePath(QStringLiteral("broken.png"))}).isNull());
    QVERIFY(platform::FileIconEngine::icon({folder.filePath(QStringLiteral("missing.png"))}).isNull());
}

void TestFileIcon::pictureForSize_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("from");
    QTest::newRow("a size of its own") << 24 << 24 << 24;
    QTest::newRow("the smallest") << 16 << 16 << 16;
    QTest::newRow("between two: the larger, scaled down") << 20 << 20 << 24;
    QTest::newRow("below the smallest: scaled down") << 8 << 8 << 16;
    QTest::newRow("past the largest: never scaled up") << 100 << 48 << 48;
}

void TestFileIcon::pictureForSize()
{
    QFETCH(int, asked);
    QFETCH(int, given);
    QFETCH(int, from);
    const QIcon icon = platform::FileIconEngine::icon(files());
    QCOMPARE(icon.actualSize(QSize(asked, asked)), QSize(given, given));
    const QImage image = icon.pixmap(QSize(asked, asked)).toImage();
    QCOMPARE(image.size(), QSize(given, given));
    QCOMPARE(image.pixel(given / 2, given / 2), colourOf(from));
}

// Sent to X11 as ARGB, each size is the file's very picture.
void TestFileIcon::pixelsAreTheFiles()
{
    const QIcon icon = platform::FileIconEngine::icon(files());
    for (const int size : {16, 24, 48}) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image, picture(size, colourOf(size)));
    }
}

QTEST_MAIN(TestFileIcon)

#include "tst_fileicon.moc"
