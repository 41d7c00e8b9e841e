#include "cp932.h"
#include "storedtext.h"

#include <QtTest>

// Text that is all ASCII is converted without the C library's converter;
// next to a kana it goes through the converter. Both must agree on every
// ASCII character, the backslash and the tilde included.
class TestCp932 : public QObject
{
    Q_OBJECT

private slots:
    void asciiAsTheConverterHasIt_data()
    {
        QTest::addColumn<int>("code");
        for (int code = 1; code < 0x80; ++code)
            QTest::addRow("0x%02x", code) << code;
    }

    void asciiAsTheConverterHasIt()
    {
        QFETCH(int, code);
        const QString ascii{QChar(char16_t(code))};
        const QString kana = QStringLiteral("テ");
        const QByteArray kanaBytes("\x83\x65");

        const auto alone = cp932::encode(ascii);
        QVERIFY(alone.has_value());
        QCOMPARE(*alone, QByteArray(1, char(code)));
        QCOMPARE(cp932::encode(ascii + kana).value(), *alone + kanaBytes);
        QCOMPARE(cp932::encode(kana + ascii).value(), kanaBytes + *alone);

        QCOMPARE(cp932::decode(*alone), ascii);
        QCOMPARE(cp932::decode(*alone + kanaBytes), ascii + kana);
        QCOMPARE(cp932::decodeWindows(*alone), ascii);
        QCOMPARE(cp932::byteLength(ascii), std::optional<qsizetype>(1));
    }

    void emptyText()
    {
        QVERIFY(cp932::encode(QString()).value().isEmpty());
        QVERIFY(cp932::decode(QByteArray()).isEmpty());
    }

    // A byte that is no text stands as a lone surrogate, which a literal
    // cannot spell.
    static QString escaped(const QString &text, char16_t unit, qsizetype at)
    {
        return QString(text).insert(at, QChar(unit));
    }

    // Bytes as Windows reads them into UTF-16 and back: every byte string
    // comes back whole, text or not.
    void windowsForm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("Rovuve") << QStringLiteral("Rovuve");
        QTest::newRow("kanji with a backslash trail byte") << QByteArray("\x95\x5c") << QStringLiteral("表");
        QTest::newRow("half-width kana") << QByteArray("\xb6\xc0") << QStringLiteral("ｶﾀ");
        QTest::newRow("Windows' own single bytes") << QByteArray("a\x80\xa0\xfd\xfe\xff")
                                                   << QStringLiteral("a\u0080\uF8F0\uF8F1\uF8F2\uF8F3");
        QTest::newRow("lead byte before a space") << QByteArray("\x81 x") << escaped(QStringLiteral(" x"), 0xDC81, 0);
        QTest::newRow("lead byte at the end") << QByteArray("x\x88") << escaped(QStringLiteral("x"), 0xDC88, 1);
        QTest::newRow("unknown double-byte code") << QByteArray("\xfc\xfc") << escaped(escaped(QString(), 0xDCFC, 0), 0xDCFC, 0);
    }

    void windowsForm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(cp932::decodeWindows(bytes), text);
        QByteArray exact;
        QVERIFY(cp932::encodeWindows(text, exact));
        QCOMPARE(exact, bytes);
        QByteArray lossy;
        QVERIFY(cp932::encodeWindows(text, lossy, true));
        QCOMPARE(lossy, bytes);
        const StoredText stored = StoredText::fromBytes(bytes);
        QCOMPARE(StoredText::fromText(text), stored);
        QVERIFY(!stored.isUnicode());
    }

    // A text code page 932 has no form for is kept as text, with "?" for
    // each such character where bytes are asked for.
    void storedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unicode");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Japanese") << QStringLiteral("山田") << false << QByteArray("\x8e\x52\x93\x63");
        QTest::newRow("accents") << QStringLiteral("Zo\u00EB M\u00FCller") << true << QByteArray("Zo? M?ller");
        QTest::newRow("emoji") << QStringLiteral("a\U0001F600") << true << QByteArray("a?");
        QTest::newRow("a lone surrogate that stands for no byte") << escaped(QStringLiteral("a"), 0xDC20, 1) << true
                                                                  << QByteArray("a?");
        QTest::newRow("empty") << QString() << false << QByteArray();
    }

    void storedText()
    {
        QFETCH(QString, text);
        QFETCH(bool, unicode);
        QFETCH(QByteArray, bytes);
        const StoredText stored = StoredText::fromText(text);
        QCOMPARE(stored.isUnicode(), unicode);
        QCOMPARE(stored.bytes(), bytes);
        QCOMPARE(stored.text(), text);
        QCOMPARE(stored.upToNul(), stored);
        QCOMPARE(StoredText::fromText(text + QChar(0) + QStringLiteral("rest")).upToNul(), stored);
        QVERIFY(unicode || StoredText::fromBytes(bytes) == stored);
    }
};

QTEST_APPLESS_MAIN(TestCp932)
#include "tst_cp932.moc"
