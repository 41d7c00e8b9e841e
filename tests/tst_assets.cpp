#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class tst_Assets : public QObject
{
    Q_OBJECT

private slots:
    void picture_data();
    void picture();
    void rovuveKeepsToSixteenColours();
    void rengaTilesAsABrickBond();
    void themeIcon_data();
    void themeIcon();
    void halfIconTakesEachBlocksOwnColours();
    void toolRebuildsTheCommittedFiles();
};

namespace {

// PNG colour types, as the file's header states them.
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kRgba = 6;

// The application's icon as the desktop's icon theme gets it, drawn from the
// 32-pixel Rovuve picture.
QString themeIconPath(int size)
{
    return QString("%1/hicolor/%2x%2/apps/moxabell.png").arg(QStringLiteral(MOXA_RES_DIR)).arg(size);
}

} // namespace

void tst_Assets::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colourType");

    for (const char *icon : {"rovuve", "syowa", "syowacolored", "syowagrey", "moon", "moonyellow"})
        QTest::newRow(icon) << QString(":/icons/%1.png").arg(icon) << QSize(32, 32) << kRgba;
    QTest::newRow("balloon") << ":/images/balloon.png" << QSize(70, 40) << kPalette;
    QTest::newRow("renga") << ":/images/renga.png" << QSize(32, 32) << kRgb;
}

void tst_Assets::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, colourType);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(png[24]), 8); // bits per sample (per index for the palette)
    QCOMPARE(int(png[25]), colourType);

    const QImage image = QImage::fromData(png);
    QCOMPARE(image.size(), size);
    if (colourType == kPalette)
        QCOMPARE(image.format(), QImage::Format_Indexed8);
    if (colourType != kRgba) {
        QVERIFY(!image.hasAlphaChannel());
        return;
    }

    // Icons: a clean mask, clear corners, and a figure that fills the square.
    const int last = size.width() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            QVERIFY2(alpha == 0 || alpha == 255, qPrintable(QString("half-transparent at %1,%2").arg(x).arg(y)));
            opaque += alpha == 255;
        }
    }
    QVERIFY2(opaque > 250, qPrintable(QString("only %1 pixels drawn").arg(opaque)));
}

void tst_Assets::rovuveKeepsToSixteenColours()
{
    const QImage image(":/icons/rovuve.png");
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() <= 16, qPrintable(QString("%1 colours").arg(colours.size())));
}

// The high-score window repeats the tile in bands, so its joints must meet
// the neighbouring tiles': bed joints along the bottom of each half, a head
// joint at the right edge above and in the middle below.
void tst_Assets::rengaTilesAsABrickBond()
{
    const QImage image(":/images/renga.png");
    const auto isMortar = [&](int x, int y) { return qGray(image.pixel(x, y)) > 190; };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool joint = y == 15 || y == 31 || (y < 15 ? x == 31 : x == 15);
            QVERIFY2(isMortar(x, y) == joint, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            const QColor c = image.pixelColor(x, y);
            QVERIFY2(joint || (c.red() > c.green() && c.green() > c.blue()),
                     qPrintable(QString("brick at %1,%2 is not orange-red").arg(x).arg(y)));
        }
    }
}

// Every size is the picture or its half blown up by a whole number, centred
// on a transparent square when it cannot fill it: no pixel is resampled.
void tst_Assets::themeIcon_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sourceSize"); // 32: the picture, 16: its half
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("border");

    QTest::newRow("16") << 16 << 16 << 1 << 0;
    QTest::newRow("24") << 24 << 16 << 1 << 4;
    QTest::newRow("32") << 32 << 32 << 1 << 0;
    QTest::newRow("48") << 48 << 16 << 3 << 0;
    QTest::newRow("64") << 64 << 32 << 2 << 0;
    QTest::newRow("128") << 128 << 32 << 4 << 0;
    QTest::newRow("256") << 256 << 32 << 8 << 0;
}

void tst_Assets::themeIcon()
{
    QFETCH(int, size);
    QFETCH(int, sourceSize);
    QFETCH(int, factor);
    QFETCH(int, border);

    QFile file(themeIconPath(size));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray png = file.readAll();
    QCOMPARE(int(png[25]), kRgba);
    const QImage icon = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(size, size));
    const QImage source = sourceSize == 32 ? QImage(":/icons/rovuve.png").convertToFormat(QImage::Format_ARGB32)
                                           : QImage(themeIconPath(16)).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(source.size(), QSize(sourceSize, sourceSize));

    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QPoint inSource((x - border) / factor, (y - border) / factor);
            const bool inside = x >= border && y >= border && x < border + sourceSize * factor
                                && y < border + sourceSize * factor;
            const QRgb expected = inside ? source.pixel(inSource) : qRgba(0, 0, 0, 0);
            const QRgb actual = icon.pixel(x, y);
            QVERIFY2(actual == expected || (qAlpha(actual) == 0 && qAlpha(expected) == 0),
                     qPrintable(QString("pixel %1,%2 is %3, not %4").arg(x).arg(y).arg(actual, 8, 16).arg(expected, 8, 16)));
        }
    }
}

// The 16-pixel icon halves the picture without mixing colours: each pixel
// is a colour of its own 2 x 2 block, clear only where most of the block is,
// and the dark outline wins a tie, so that the figure keeps its edge.
void tst_Assets::halfIconTakesEachBlocksOwnColours()
{
    const QImage art = QImage(":/icons/rovuve.png").convertToFormat(QImage::Format_ARGB32);
    const QImage half = QImage(themeIconPath(16)).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(half.size(), QSize(16, 16));
    int outline = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            QList<QRgb> block;
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
                if (const QRgb p = art.pixel(2 * x + d.x(), 2 * y + d.y()); qAlpha(p) == 255)
                    block << p;
            const QRgb p = half.pixel(x, y);
            const QString where = QString("pixel %1,%2").arg(x).arg(y);
            QVERIFY2((qAlpha(p) == 0) == (block.size() < 2), qPrintable(where));
            if (qAlpha(p) == 0)
                continue;
            QVERIFY2(block.contains(p), qPrintable(where + " is not from its block"));
            for (const QRgb other : block)
                QVERIFY2(block.count(other) < block.count(p) || (block.count(other) == block.count(p) && qGray(other) >= qGray(p)),
                         qPrintable(where + " is not its block's most frequent, darkest colour"));
            outline += p == qRgb(0x14, 0x21, 0x3d);
        }
    }
    QVERIFY2(outline > 20, qPrintable(QString("only %1 outline pixels").arg(outline)));
}

// The committed pictures and sounds must be exactly what the maps and the
// recipes make, and the resource list with the theme's icons must hold
// exactly those files.
void tst_Assets::toolRebuildsTheCommittedFiles()
{
    const QString resDir = QStringLiteral(MOXA_RES_DIR);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess tool;
    tool.start(QStringLiteral(MOXA_MAKEASSETS), {resDir + "/art", out.path()});
    QVERIFY(tool.waitForFinished(60000));
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAllStandardError().constData());

    QFile qrc(resDir + "/moxabell.qrc");
    QVERIFY(qrc.open(QIODevice::ReadOnly));
    QStringList listed;
    static const QRegularExpression fileEntry(QStringLiteral("<file[^>]*>([^<]+)</file>"));
    for (const auto &match : fileEntry.globalMatch(QString::fromUtf8(qrc.readAll())))
        listed << match.captured(1);
    // The theme's icons are installed, not built into the program.
    for (QDirIterator it(resDir + "/hicolor", QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        listed << QDir(resDir).relativeFilePath(it.next());
    QStringList made;
    for (QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        made << QDir(out.path()).relativeFilePath(it.next());
    listed.sort();
    made.sort();
    QCOMPARE(made, listed);

    for (const QString &name : made) {
        QFile fresh(out.filePath(name));
        QFile committed(resDir + '/' + name);
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY2(committed.open(QIODevice::ReadOnly), qPrintable(name + " is not committed"));
        QVERIFY2(fresh.readAll() == committed.readAll(), qPrintable(name + " differs: run the make_assets target"));
    }
}

QTEST_MAIN(tst_Assets)
#include "tst_assets.moc"
