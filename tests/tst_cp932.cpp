#include "cp932.h"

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
        QCOMPARE(cp932::decodeExact(*alone), std::optional<QString>(ascii));
        QCOMPARE(cp932::byteLength(ascii), std::optional<qsizetype>(1));
    }

    void emptyText()
    {
        QVERIFY(cp932::encode(QString()).value().isEmpty());
        QVERIFY(cp932::decode(QByteArray()).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestCp932)
#include "tst_cp932.moc"
