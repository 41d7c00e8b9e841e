// The store against the forms regedit and its kin give a file: texts a
// quoted string cannot hold, names that are no text, regedit's own UTF-16
// export, escapes and line ends of other writers, comments.
#include "regstore.h"

#include "storefixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTest>

namespace {

// A file as regedit's export writes it: UTF-16, little-endian, with its mark.
QByteArray utf16Export(const QString &text)
{
    // The mark FF FE comes first. Each UTF-16 unit then goes out low byte first, so 'A' (0x41)
    // gives 41 00. A character beyond the basic plane, such as the emoji used below, is walked as
    // its two surrogate units and written as four bytes.
    QByteArray bytes("\xff\xfe");
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// regedit's export of the easy level's key holding `values` (lines ending
// CRLF), put in place as the store; the file's bytes.
QByteArray putEasyLevelExport(const QString &path, const QString &values)
{
    // The header, one blank line and the HighScore1 key line each end in CRLF. The caller's values
    // follow, with one more CRLF after them, so the last value ends its line even when `values`
    // already does.
    const QByteArray bytes = utf16Export(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                                        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n")
                                         + values + QStringLiteral("\r\n"));
    // An empty result stands for a failed write, and callers test for it with isEmpty.
    return putFile(path, bytes) ? bytes : QByteArray();
}

// The entry of one value as it stands in the file, continuation lines and all.
QByteArray entryOf(const QByteArray &file, const QByteArray &name)
{
    // The search requires a CRLF just before the quoted name. An entry counts only at the start of
    // a line, and a name that merely ends with `name` inside another entry is not taken.
    const qsizetype start = file.indexOf("\r\n\"" + name + "\"=");
    if (start < 0)
        return QByteArray();
    // The search starts past the leading CRLF. Otherwise the first indexOf would find that same
    // line end again.
    qsizetype end = start + 2;
    // Each pass moves `end` just past the next CRLF. The loop goes on while the byte before that
    // CR is a backslash, which marks a continuation line, so a wrapped hex entry is taken whole.
    do
        end = file.indexOf("\r\n", end) + 2;
    while (file.at(end - 3) == '\\');
    // The leading and trailing CRLF are dropped. For "\r\n\"N\"=1\r\n" found at s, end is s+9 and
    // the length 9-4 gives the 5 bytes "N"=1 with their quotes.
    return file.mid(start + 2, end - start - 4);
}

} // namespace

// QTest runs every private slot as a test. A slot named X_data feeds its rows to X, and X runs
// once per row.
class tst_RegStoreForms : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void hexStrings_data();
    void hexStrings();
    void namesThatAreNoText_data();
    void namesThatAreNoText();
    void unicodeExport();
    void unicodeExportSingleBytes();
    void unicodeExportKeepsTheMarks();
    void marksAmongOtherLines_data();
    void marksAmongOtherLines();
    void unicodeExportLossyNames();
    void unicodeRoundTrip_data();
    void unicodeRoundTrip();
    void regeditForms_data();
    void regeditForms();
    void commentEndingAKeyStays();

private:
    // Called only by unicodeExport, on the file as it stands after the first save.
    void checkUnicodeExportWritten(const QByteArray &written);
    // Called only by unicodeExport, on the file after the second save.
    void checkUnicodeExportBackInRegedit4(const QByteArray &plain);
};

// QTest calls init before every test function and before every data row, so no row sees a file
// left by another.
void tst_RegStoreForms::init()
{
    // Each row starts from the state freshHome sets up.
    freshHome();
}

void tst_RegStoreForms::hexStrings_data()
{
    QTest::addColumn<QByteArray>("text");
    // Both the written entry and the read-back text are checked for every row. The exact entry is
    // checked only where one is given.
    QTest::addColumn<QByteArray>("entry"); // as written, or empty where only hex(1) itself matters
    // True where the text must be stored as hex(1) rather than as a quoted string.
    QTest::addColumn<bool>("hex");

    // Each hex(1) entry in this table ends in a 00 byte after the text's own bytes.
    QTest::newRow("line feed") << QByteArray("Bo\nb") << QByteArray("\"Name1\"=hex(1):42,6f,0a,62,00") << true;
    QTest::newRow("carriage return and line feed") << QByteArray("a\r\nb") << QByteArray() << true;
    QTest::newRow("tab") << QByteArray("a\tb") << QByteArray("\"Name1\"=hex(1):61,09,62,00") << true;
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("\"Name1\"=hex(1):61,7f,00") << true;
    // The row is named for a lead byte at the end, with no trail byte after it; the store writes
    // it as hex.
    QTest::newRow("lead byte at the end") << QByteArray("ab\x83") << QByteArray("\"Name1\"=hex(1):61,62,83,00")
                                          << true;
    QTest::newRow("lead byte before a quote") << QByteArray("\x83\"x") << QByteArray() << true;
    // The bytes are 83 5C 5C. This row expects the quoted form, not hex.
    QTest::newRow("backslash after a character ending in one") << QByteArray("\x83\\\\") << QByteArray()
                                                               << false;
    QTest::newRow("unassigned pair") << QByteArray("\x85\x40") << QByteArray() << true;
    QTest::newRow("pair that shares its character") << QByteArray("\xed\x40") << QByteArray() << true;
    QTest::newRow("byte outside code page 932") << QByteArray("\xff\xa0\x80") << QByteArray() << true;
    // Three characters per byte ("01,") cannot fit 100 bytes on one 80-column line. This row
    // checks the wrapping with backslash continuation lines.
    QTest::newRow("long, over several lines") << QByteArray(100, '\x01') << QByteArray() << true;
    // The row is named for backslash bytes inside Japanese text, and it expects the quoted form,
    // not hex.
    QTest::newRow("Japanese with backslash bytes") << sjis(QStringLiteral("ソ表示ｶﾅ")) << QByteArray() << false;
    // A quoted string is expected here, with the backslash doubled and the quote escaped.
    QTest::newRow("quote and backslash") << QByteArray("a\\b\"c") << QByteArray("\"Name1\"=\"a\\\\b\\\"c\"")
                                         << false;
}

void tst_RegStoreForms::hexStrings()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, entry);
    QFETCH(bool, hex);

    {
        RegIniFile store(kBase);
        store.WriteString(kLevel1, QStringLiteral("Name1"), text);
        // A plain value written after Name1 shows that the entry following a hex one is still well
        // formed; the check below confirms it.
        store.WriteString(kLevel1, QStringLiteral("Name2"), "after");
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    const QByteArray name1 = entryOf(written, "Name1");
    // The entry's form must match the row's hex flag, whichever way that flag points.
    QCOMPARE(name1.startsWith("\"Name1\"=hex(1):"), hex);
    if (!entry.isEmpty())
        QCOMPARE(name1, entry);
    for (const QByteArray &line : written.split('\n'))
        QVERIFY2(line.size() <= 81, line.constData()); // 80 and the CR
    QVERIFY(written.contains("\r\n\"Name2\"=\"after\"\r\n"));

    {
        RegIniFile store(kBase);
        // Whatever form was written, the exact bytes must come back.
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), text);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("after"));
        // Another value changes: this one comes back as it was.
        store.WriteInteger(kLevel1, QStringLiteral("Time1"), 9000);
        store.close();
    }
    // The second save must reproduce Name1's entry byte for byte, continuation lines included.
    QCOMPARE(entryOf(fileBytes(m_path), "Name1"), name1);
    // No .bad file next to the store means nothing was set aside as damaged.
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

void tst_RegStoreForms::namesThatAreNoText_data()
{
    QTest::addColumn<QByteArray>("first");  // a value line, or a key line
    QTest::addColumn<QByteArray>("second");
    // When merged is true, only the later line survives the rewrite.
    QTest::addColumn<bool>("merged"); // the registry takes them for one name

    QTest::newRow("values with different bytes outside code page 932")
        << QByteArray("\"N\xff\"=\"1\"") << QByteArray("\"N\xfe\"=\"2\"") << false;
    QTest::newRow("values with different unassigned pairs")
        << QByteArray("\"N\x85\x85\"=\"1\"") << QByteArray("\"N\x86\x86\"=\"2\"") << false;
    // 41 and 61 are trail bytes of double-byte characters. Differing only in ASCII case there does
    // not make the names equal.
    QTest::newRow("values whose trail bytes differ in case")
        << QByteArray("\"\x83\x41\xff\"=\"1\"") << QByteArray("\"\x83\x61\xff\"=\"2\"") << false;
    // A name holding a byte with no character still folds its ASCII letters, so the two lines
    // count as one name.
    QTest::newRow("values that differ in ASCII case only") << QByteArray("\"ab\xff\"=\"1\"")
                                                          << QByteArray("\"AB\xff\"=\"2\"") << true;
    // Full-width letters differing only in case are also taken for one name.
    QTest::newRow("values in full-width letters of either case")
        << "\"" + sjis(QStringLiteral("Ｎａｍｅ")) + "\"=\"1\"" << "\"" + sjis(QStringLiteral("ｎＡＭＥ")) + "\"=\"2\""
        << true;
    QTest::newRow("keys with different bytes outside code page 932")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K\xff]\r\n\"V\"=\"1\"")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K\xfe]\r\n\"V\"=\"2\"") << false;
}

void tst_RegStoreForms::namesThatAreNoText()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, merged);

    // The file holds a settings key and a level 1 key. The row's two lines sit one after the other
    // under the level 1 key.
    QVERIFY(putFile(m_path, kBaseOnly + kSettingsKey + "\"Sound\"=\"1\"\r\n\r\n" + kLevel1Key + first
                                + "\r\n" + second + "\r\n\r\n"));
    {
        RegIniFile store(kBase);
        // Changing Sound forces a rewrite. The row's lines are only carried through, not written
        // by the store.
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    QVERIFY(written.contains("\"Sound\"=\"0\"\r\n"));
    // The later line survives in every row.
    QVERIFY2(written.contains(second + "\r\n"), written.constData());
    // The first line is gone exactly when the row says the names merge.
    QCOMPARE(!written.contains(first + "\r\n"), merged);
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

// The UTF-16 export written back in its own form, every value and comment
// kept, and nothing after them: the store has no games of its own to mark.
void tst_RegStoreForms::checkUnicodeExportWritten(const QByteArray &written)
{
    // The file must still begin with the UTF-16 mark.
    QVERIFY(written.startsWith("\xFF\xFE"));
    // The mark is cut off before decoding, so the text starts at the header.
    const QString unicode = QStringDecoder(QStringDecoder::Utf16LE)(written.mid(2));
    // The base key comes first, then the settings key with Sound already changed to 0.
    QVERIFY2(unicode.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
                                               "\"Sound\"=\"0\"\r\n")),
             qPrintable(unicode));
    // Both hex(1) values of the 設定 key are expected back as quoted strings. Score1, written as an
    // integer, is expected as the quoted "77".
    for (const QString &line : {QStringLiteral("\"Name1\"=\"日本語の\\\"名前\\\"\""),
                                QStringLiteral("\"Name2\"=\"A\U0001F600B\""),
                                QStringLiteral("\"Name3\"=\"Zo\u00EB\\\\M\u00FCller\""),
                                QStringLiteral("\"Time1\"=hex(2):35,00,30,00,30,00,30,00,00,00"),
                                QStringLiteral("\"Multi\"=hex(7):e5,65,2c,67,00,00,41,00,00,00,00,00"),
                                QStringLiteral("\"Flag\"=dword:00000001"), QStringLiteral("\"Bin\"=hex:01,02,\\\r\n  03"),
                                QStringLiteral("\"Score1\"=\"77\""),
                                QStringLiteral("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\設定]"),
                                QStringLiteral("\"名\"=\"AB\""), QStringLiteral("\"J\"=\"\u00FCr\""),
                                QStringLiteral("; mark 7")}) {
        QVERIFY2(unicode.contains(line + QStringLiteral("\r\n")), qPrintable(line));
    }
    // The hand comment is the last line. No identity block follows it, as the comment above this
    // function says.
    QVERIFY2(unicode.endsWith(QStringLiteral("\r\n; mark 7\r\n")), qPrintable(unicode));
}

// The same written once more in REGEDIT4, code page 932.
void tst_RegStoreForms::checkUnicodeExportBackInRegedit4(const QByteArray &plain)
{
    // The REGEDIT4 start comes from the same fixture constants the other tests build files with.
    QVERIFY2(plain.startsWith(kBaseOnly + kSettingsKey + "\"Sound\"=\"0\"\r\n"), plain.constData());
    // Each character is one byte now. Time1's hex(2) pairs 35,00 30,00 become 35,30,30,30,00, and
    // Multi's hex(7) is given in code page 932 bytes.
    for (const QByteArray &line : {"\"Name1\"=\"" + sjis(QStringLiteral("日本語の\\\"名前\\\"")) + "\"",
                                   QByteArray("\"Name2\"=\"A B\""),
                                   QByteArray("\"Time1\"=hex(2):35,30,30,30,00"),
                                   "\"Multi\"=hex(7):" + QByteArray("93,fa,96,7b,00,41,00,00"),
                                   QByteArray("\"Flag\"=dword:00000001"), QByteArray("\"Bin\"=hex:01,02,\\\r\n  03"),
                                   QByteArray("\"Score1\"=\"77\""),
                                   "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\" + sjis(QStringLiteral("設定")) + "]",
                                   QByteArray("; mark 7")}) {
        QVERIFY2(plain.contains(line + "\r\n"), line.constData());
    }
}

void tst_RegStoreForms::unicodeExport()
{
    // Every key, line end and escape is laid out as regedit's UTF-16 export has it. The file has
    // values in each type, two lines continued with a backslash, a Japanese key name and a final
    // comment.
    const QString text = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
        "\"Sound\"=\"0\"\r\n"
        "\"LastDifficulty\"=\"3\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
        "\"Name1\"=\"日本語の\\\"名前\\\"\"\r\n"
        "\"Name2\"=\"A\U0001F600B\"\r\n"
        "\"Name3\"=\"Zo\u00EB\\\\M\u00FCller\"\r\n"
        "\"Time1\"=hex(2):35,00,30,00,30,00,30,00,00,00\r\n"
        "\"Multi\"=hex(7):e5,65,2c,67,00,00,41,00,00,00,00,00\r\n"
        "\"Flag\"=dword:00000001\r\n"
        "\"Bin\"=hex:01,02,\\\r\n"
        "  03\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\設定]\r\n"
        "\"名\"=hex(1):41,00,42,00,\\\r\n"
        "  00,00\r\n"
        "\"J\"=hex(1):fc,00,72,00,00,00\r\n"
        "\r\n"
        "; mark 7\r\n");
    const QByteArray bytes = utf16Export(text);
    QVERIFY(putFile(m_path, bytes));
    // The same checks run on the export and on the file after its first save, so that save must
    // lose nothing the reads see.
    const auto check = [](const RegIniFile &store) {
        QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
        QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), sjis(QStringLiteral("日本語の\"名前\"")));
        // Japanese text that code page 932 can hold is not marked as needing Unicode.
        QVERIFY(!store.ReadText(kLevel1, QStringLiteral("Name1"), {}).isUnicode());
        // Every letter, whatever the code page; the 8-bit view has "?" for
        // what code page 932 cannot hold.
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}).text(), QStringLiteral("A\U0001F600B"));
        // The emoji's surrogate pair becomes a single "?".
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("A?B"));
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name3"), {}).text(), QStringLiteral("Zo\u00EB\\M\u00FCller"));
        // The hex(2) Time1 is read as an integer; 5000 shows it was found over the fallback of
        // 10000.
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), 5000);
        // The hex(1) value under the Japanese key name is read as a string.
        QCOMPARE(store.ReadString(QStringLiteral("設定"), QStringLiteral("名"), ""), QByteArray("AB"));
        QCOMPARE(store.ReadText(QStringLiteral("設定"), QStringLiteral("J"), {}).text(), QStringLiteral("\u00FCr"));
    };
    {
        RegIniFile store(kBase);
        check(store);
        // A write is needed so that close saves the file.
        store.WriteInteger(kLevel1, QStringLiteral("Score1"), 77);
        store.close();
    }
    // Nothing was lost, so nothing is kept aside, and the file stays in the
    // form that holds every letter.
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
    checkUnicodeExportWritten(fileBytes(m_path));
    // A broken first save would make the REGEDIT4 checks below fail for the wrong reason, so they
    // are skipped.
    if (QTest::currentTestFailed())
        return;

    // Once no value needs it, the file is REGEDIT4 again, in code page 932.
    {
        RegIniFile store(kBase);
        check(store);
        // Name2, Name3 and J were the only values code page 932 could not hold. Once all three are
        // replaced, the file no longer needs UTF-16.
        store.WriteString(kLevel1, QStringLiteral("Name2"), "A B");
        store.WriteString(kLevel1, QStringLiteral("Name3"), "Zoe");
        store.WriteString(QStringLiteral("設定"), QStringLiteral("J"), "ur");
        store.close();
    }
    checkUnicodeExportBackInRegedit4(fileBytes(m_path));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

// The games' identity marks ride along in regedit's UTF-16 form as in
// REGEDIT4: a later copy reads them back, and each save writes one block of
// them. An earlier version's generation, erase and end lines are read, and
// never written again.
void tst_RegStoreForms::unicodeExportKeepsTheMarks()
{
    // The emoji cannot be held in code page 932, so writing it forces the UTF-16 form.
    const StoredText emoji = StoredText::fromText(QStringLiteral("A\U0001F600B"));
    // The file starts with an earlier version's marks around a REGEDIT4 document, holding one
    // identity.
    QVERIFY(putFile(m_path, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n", 7, 4,
                                   {{"game.1.1", "00000000000000a1.1a2b3c4d"}})));
    // Run 1 reads the identity from the earlier marks. Run 2 reads it from the UTF-16 file that
    // run 1 wrote.
    for (const int run : {1, 2}) {
        RegIniFile store(kBase);
        QCOMPARE(store.note("game.1.1"),
                 run == 1 ? QByteArray("00000000000000a1.1a2b3c4d") : QByteArray("00000000000000b2.1a2b3c4d"));
        store.setNote("game.1.1", "00000000000000b2.1a2b3c4d");
        store.WriteText(kLevel1, QStringLiteral("Name2"), emoji);
        // The run number is written, so the 2 read at the end shows the second save took effect.
        store.WriteInteger(kLevel1, QStringLiteral("Time2"), run);
        store.close();
    }
    const QByteArray file = fileBytes(m_path);
    QVERIFY(file.startsWith("\xff\xfe"));
    // The earlier version's lines were dropped when the file was first saved.
    QVERIFY(!holdsEarlierMarks(file));
    const QString text = QStringDecoder(QStringDecoder::Utf16LE).decode(file.mid(2));
    // Two saves still leave one block header, not one per save.
    QCOMPARE(text.count(QStringLiteral(";moxabell game identities")), 1);
    // The identity line is the file's last line, holding the note set by the runs.
    QVERIFY2(text.endsWith(QStringLiteral("\r\n;moxabell id game.1.1 00000000000000b2.1a2b3c4d\r\n")), qPrintable(text));
    RegIniFile store(kBase);
    QCOMPARE(store.note("game.1.1"), QByteArray("00000000000000b2.1a2b3c4d"));
    QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}), emoji);
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time2"), 0), 2);
    // Name1 from the first REGEDIT4 file came through both saves and the change of form.
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), ""), QByteArray("Ours"));
    store.close();
}

void tst_RegStoreForms::marksAmongOtherLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An empty entry means the row checks only the marks and the value.
    QTest::addColumn<QByteArray>("kept"); // a line the rewrite keeps, if any

    // These are the identities for the rows built with marked, the same ones the plain rows carry.
    const QMap<QByteArray, QByteArray> ids{{"game.1.1", "9f8e7d6c5b4a3210.1a2b3c4d"}};
    const QByteArray document = kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n";
    const QByteArray identities = ";moxabell game identities (the game's own)\r\n"
                                  ";moxabell id game.1.1 9f8e7d6c5b4a3210.1a2b3c4d\r\n";
    const QByteArray file = document + identities;
    // Every CRLF becomes the given ending, including those inside the marks.
    const auto lineEnds = [](QByteArray bytes, const char *end) { return bytes.replace("\r\n", end); };
    // fromLatin1 widens each byte to one character. The header swap makes the text a UTF-16
    // export, not a REGEDIT4 one written in UTF-16.
    const auto regedit5 = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes).replace(QStringLiteral("REGEDIT4"),
                                                  QStringLiteral("Windows Registry Editor Version 5.00"));
    };
    QTest::newRow("CR LF") << file << QByteArray();
    QTest::newRow("LF only, as a tool converting line ends leaves it") << lineEnds(file, "\n") << QByteArray();
    QTest::newRow("CR only") << lineEnds(file, "\r") << QByteArray();
    QTest::newRow("UTF-16, CR only") << utf16Export(regedit5(lineEnds(file, "\r"))) << QByteArray();
    // It begins like a mark, but is not one of the game's own lines; it must stay where it is.
    const QByteArray comment = ";moxabell records from my old computer";
    QTest::newRow("a comment of the player's just above the marks")
        << document + comment + "\r\n" + identities << comment;
    QTest::newRow("a comment added by hand after the marks") << file + "; added by hand\r\n"
                                                             << QByteArray("; added by hand");
    QTest::newRow("UTF-16, a comment added by hand after the marks")
        << utf16Export(regedit5(file) + QStringLiteral("; added by hand\r\n")) << QByteArray("; added by hand");
    // A key after the marks must keep its value rather than being swallowed into the mark block.
    QTest::newRow("a key added by hand after the marks")
        << file + "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"X\"=\"1\"\r\n" << QByteArray("\"X\"=\"1\"");
    QTest::newRow("an earlier version's marks") << marked(document, 7, 4, ids) << QByteArray();
    QTest::newRow("an earlier version's marks, LF only") << lineEnds(marked(document, 7, 4, ids), "\n")
                                                         << QByteArray();
    QTest::newRow("an earlier version's marks, UTF-16")
        << marked(utf16Export(regedit5(document)), 7, 4, ids) << QByteArray();
}

// The marks are read whatever line ends the file has, and only the game's
// own lines are taken for them: a comment above them keeps its place. The
// save writes one block of identities, and nothing else of them.
void tst_RegStoreForms::marksAmongOtherLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, kept);

    QVERIFY(putFile(m_path, bytes));
    {
        RegIniFile store(kBase);
        QCOMPARE(store.note("game.1.1"), QByteArray("9f8e7d6c5b4a3210.1a2b3c4d"));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), ""), QByteArray("Ours"));
        // The write forces a save, so the marks are written anew.
        store.WriteInteger(kLevel1, QStringLiteral("Time1"), 9000);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    // However the marks arrived, the save leaves one block header and one identity line.
    QCOMPARE(written.count(";moxabell game identities"), 1);
    QCOMPARE(written.count(";moxabell id "), 1);
    QVERIFY2(!holdsEarlierMarks(written), written.constData());
    if (!kept.isEmpty())
        QVERIFY2(withoutMarks(written).contains("\r\n" + kept + "\r\n"), written.constData());
    RegIniFile store(kBase);
    // The identity survives the rewrite unchanged.
    QCOMPARE(store.note("game.1.1"), QByteArray("9f8e7d6c5b4a3210.1a2b3c4d"));
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 0), 9000);
    store.close();
}

// A UTF-16 file whose key names, value names or comments hold what code page
// 932 cannot is read and written back in its own form, every letter kept:
// nothing is lost, so nothing is kept aside.
void tst_RegStoreForms::unicodeExportLossyNames()
{
    // A comment and a value name hold letters code page 932 cannot hold. Name1 is the only value
    // the runs change.
    const QByteArray bytes = putEasyLevelExport(m_path, QStringLiteral("; f\u00FCr J\u00FCrgen\r\n"
                                                                       "\"N\u00E4me\"=\"x\"\r\n"
                                                                       "\"Name1\"=\"J\u00FCrgen\"\r\n"));
    QVERIFY(!bytes.isEmpty());
    // The second run reads the UTF-16 file that the first run wrote.
    for (const int run : {1, 2}) {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name1"), {}).text(),
                 run == 1 ? QStringLiteral("J\u00FCrgen") : QStringLiteral("Al"));
        // The file's name is "Näme". A lookup in capitals finds it, so case folding reaches beyond
        // ASCII.
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("N\u00C4ME"), ""), QByteArray("x"));
        // The name was not narrowed to a "?" form on reading.
        QVERIFY(!store.holds(kLevel1, QStringLiteral("N?me")));
        // Only Name1 changes, and it is written as plain bytes; the other lines must come through
        // as they were.
        store.WriteText(kLevel1, QStringLiteral("Name1"), StoredText::fromBytes(run == 1 ? "Al" : "Bo"));
        store.close();
    }
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
    const QByteArray written = fileBytes(m_path);
    QVERIFY(written.startsWith("\xFF\xFE"));
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(written.mid(2));
    // The comment and the odd value name must come through in UTF-16 as they were, with Name1
    // holding the second run's value.
    for (const QString &line : {QStringLiteral("; f\u00FCr J\u00FCrgen\r\n"), QStringLiteral("\"N\u00E4me\"=\"x\"\r\n"),
                                QStringLiteral("\"Name1\"=\"Bo\"\r\n")})
        QVERIFY2(text.contains(line), qPrintable(text));
}

// regedit's UTF-16 export of names a Japanese Windows wrote as the single
// bytes 0x80, 0xA0 and 0xFD-0xFF: code page 932 gives them characters of
// their own, and they come back as the same bytes.
void tst_RegStoreForms::unicodeExportSingleBytes()
{
    // Name1's characters map onto the bytes in the read check below: U+0080 to 80, U+F8F0 to A0,
    // and U+F8F1-F8F3 to FD, FE, FF.
    QVERIFY(!putEasyLevelExport(m_path, QStringLiteral("\"Name1\"=\"a\u0080b\uF8F0c\uF8F1\uF8F2\uF8F3\"\r\n"
                                                       "\"Name2\"=\"x\u00A0y\"\r\n"))
                 .isEmpty());
    RegIniFile store(kBase);
    // The string literal is split so that a hex escape does not swallow the letter after it.
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), QByteArray("a\x80" "b\xa0" "c\xfd\xfe\xff"));
    QVERIFY(!store.ReadText(kLevel1, QStringLiteral("Name1"), {}).isUnicode());
    // U+00A0 is not one of them: code page 932 has no form for it, so it is
    // kept as text.
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("x?y"));
    // The Unicode view keeps the no-break space, while the 8-bit view above has "?".
    QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}).text(), QStringLiteral("x\u00A0y"));
    store.close();
}

// Writing a name code page 932 cannot hold turns a REGEDIT4 file into the
// UTF-16 form and back, and everything else in it comes through the trip
// exactly: bytes that are no text, comments (the last one after every key),
// other value types, a value's spelling.
void tst_RegStoreForms::unicodeRoundTrip_data()
{
    // Every name here holds a character code page 932 cannot.
    QTest::addColumn<QString>("name");
    QTest::newRow("accented letters") << QStringLiteral("Zo\u00EB M\u00FCller");
    QTest::newRow("umlaut") << QStringLiteral("J\u00FCrgen");
    QTest::newRow("emoji") << QStringLiteral("\U0001F600!");
    QTest::newRow("Polish") << QStringLiteral("\u0141ukasz");
    QTest::newRow("Japanese and an accent") << QStringLiteral("山田 Ren\u00E9");
}

void tst_RegStoreForms::unicodeRoundTrip()
{
    QFETCH(QString, name);
    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n";
    // Only Name1's entry differs between calls. The rest holds hex(1) bytes that are no text,
    // Japanese text, comments in three places, other types and the lowercase spelling "time1".
    const auto file = [&](const QByteArray &name1) {
        return kBaseOnly + "; above the key\r\n" + key + "\"Name1\"=" + name1 + "\r\n"
            + "\"Name2\"=hex(1):81,20,fc,fc,41,00\r\n"
            + "\"Name3\"=\"" + sjis(QStringLiteral("表示")) + "\"\r\n"
            + "; among the values\r\n"
            + "\"Multi\"=hex(7):93,fa,96,7b,00,41,00,00\r\n"
            + "\"Flag\"=dword:0000002a\r\n"
            + "\"time1\"=\"-5\"\r\n\r\n"
            + "; generation 12\r\n";
    };
    // This is the file to which everything must return once Name1 is written back.
    const QByteArray before = file("\"Al\"");
    QVERIFY(putFile(m_path, before));
    {
        RegIniFile store(kBase);
        store.WriteText(kLevel1, QStringLiteral("Name1"), StoredText::fromText(name));
        store.close();
    }
    // Writing a name code page 932 cannot hold turned the file into UTF-16.
    QVERIFY(fileBytes(m_path).startsWith("\xFF\xFE"));
    // The save wrote no identity lines into the UTF-16 file.
    QVERIFY(!fileBytes(m_path).contains(widened(";moxabell")));
    {
        RegIniFile store(kBase);
        const StoredText stored = store.ReadText(kLevel1, QStringLiteral("Name1"), {});
        QVERIFY(stored.isUnicode());
        QCOMPARE(stored.text(), name);
        // The hex(1) bytes read back exactly, a byte with no character included.
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), ""), QByteArray("\x81\x20\xfc\xfc" "A"));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name3"), ""), sjis(QStringLiteral("表示")));
        // The file spells it "time1", so names are matched regardless of case; -5 shows it was
        // found.
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 0), -5);
        // With the last value needing Unicode replaced, the next save writes REGEDIT4.
        store.WriteString(kLevel1, QStringLiteral("Name1"), "Al");
        store.close();
    }
    // The whole file must match the original byte for byte: comments, hex entries, spelling and
    // the final comment.
    QCOMPARE(fileBytes(m_path), before);
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

void tst_RegStoreForms::regeditForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A row whose Name2 is the same word passed as ReadString's last argument has no Name2 in its
    // file.
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");

    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]";
    QTest::newRow("line feed escaped") << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"two\\nlines\"\r\n"
                                       << QByteArray("two\nlines") << QByteArray("Rovuve");
    QTest::newRow("carriage return and line feed escaped")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"a\\r\\nb\"\r\n\"Name2\"=\"\\\\\\\"\"\r\n"
        << QByteArray("a\r\nb") << QByteArray("\\\"");
    // The text stops at the escaped NUL, and the rest of the quoted string is not read.
    QTest::newRow("escaped NUL ends the string")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"cut\\0here\"\r\n" << QByteArray("cut") << QByteArray("Rovuve");
    // The escaped line feed in a name must not stop Name1 on the next line from being read.
    QTest::newRow("escaped line feed in a value's name")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Na\\nme\"=\"x\"\r\n\"Name1\"=\"Al\"\r\n" << QByteArray("Al")
        << QByteArray("Rovuve");
    QTest::newRow("CR-only line ends") << "REGEDIT4\r\r" + key + "\r\"Name1\"=\"Al\"\r\"Name2\"=\"Bo\"\r\r"
                                       << QByteArray("Al") << QByteArray("Bo");
    QTest::newRow("LF-only line ends") << "REGEDIT4\n\n" + key + "\n\"Name1\"=\"Al\"\n\"Name2\"=\"Bo\"\n"
                                       << QByteArray("Al") << QByteArray("Bo");
    // The brackets inside the other key's name must not end it early, and its Path value must
    // survive the rewrite.
    QTest::newRow("another program's key with brackets in its name")
        << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tool [x86]]\r\n\"Path\"=\"C:\\\\Tool\"\r\n\r\n" + key
               + "\r\n\"Name1\"=\"Al\"\r\n\"Name2\"=\"Bo\"\r\n"
        << QByteArray("Al") << QByteArray("Bo");
    // The second header repeats the key, and its lowercase name2 replaces Name2, so "Bo" is read
    // rather than "Xy".
    QTest::newRow("a key named twice, a later value winning")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"Al\"\r\n\"Name2\"=\"Xy\"\r\n\r\n" + key
               + "\r\n\"name2\"=\"Bo\"\r\n"
        << QByteArray("Al") << QByteArray("Bo");
    // CRLF, CR and LF are mixed, and the last value has no line end at all.
    QTest::newRow("mixed line ends, no end at the end")
        << "REGEDIT4\r\n\r" + key + "\n\"Name1\"=\"Al\"\r\"Name2\"=\"Bo\"" << QByteArray("Al") << QByteArray("Bo");
}

// Files as regedit-format writers make them read whole: nothing kept aside
// as damaged, and the values come back after the game's own re-save.
void tst_RegStoreForms::regeditForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);

    QVERIFY(putFile(m_path, bytes));
    // The second run reads the file that the game's own first save wrote.
    for (int run = 0; run < 2; ++run) {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), name1);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), name2);
        // The score differs per run, so each run changes the file.
        store.WriteInteger(kLevel1, QStringLiteral("Score1"), 70 + run);
        store.close();
    }
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
    // After a save the file starts with the store's own header, whatever header the input had.
    QVERIFY(fileBytes(m_path).startsWith(kHeader));
    // Every key of the file is kept, with its values.
    for (const QByteArray &line : bytes.split('\n')) {
        // Key lines and the other program's Path line must be found in the saved file, trimmed of
        // any CR and ended with CRLF.
        if (line.startsWith('[') || line.startsWith("\"Path\""))
            QVERIFY2(fileBytes(m_path).contains(line.trimmed() + "\r\n"), line.constData());
    }
}

void tst_RegStoreForms::commentEndingAKeyStays()
{
    // Comments end each key, one heads level 2, and a last one follows every key. Each must keep
    // its place relative to the keys.
    const QByteArray original = kBaseOnly + kLevel1Key + "\"Time1\"=\"1\"\r\n; ends level 1\r\n\r\n"
        + "; heads level 2\r\n" + kLevel2Key + "\"Time1\"=\"2\"\r\n; ends level 2\r\n\r\n; the end\r\n";
    QVERIFY(putFile(m_path, original));
    // Each run writes the file anew; the last puts the value back as it was.
    for (int run = 1; run <= 4; ++run) {
        RegIniFile store(kBase);
        // Runs 1 to 3 write 3, 4 and 5; run 4 writes 2, the original value.
        store.WriteInteger(kLevel2, QStringLiteral("Time1"), run == 4 ? 2 : 2 + run);
        store.close();
    }
    // Identity marks a save may add are removed first. The rest must equal the original exactly.
    QCOMPARE(withoutMarks(fileBytes(m_path)), original);
}

// The test runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(tst_RegStoreForms)
#include "tst_regstore_forms.moc"
