/*
 * These tests drive the high-score dialog, built from a sample row, and check what the player sees
 * and can do. They cover the label grid, the window's size, and which clicks and keys close the
 * dialog, both while viewing and while a name is being entered. openNameBox(rank) switches the
 * dialog into entry; there Return or keypad Enter closes it, and nameText() returns what the box
 * kept. A name is held to 16 bytes, and the tests follow that limit through nameFits, through
 * pasted, committed and typed input, and through the note shown beside the box in the chosen
 * language. The viewing caption and the brick frame drawn round the grid are checked last.
 */
#include "Fhighscore.h"
#include "highscoretable.h"
#include "namelimit.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QtTest>

#include <limits>

namespace {

// A resource path; brickFrame skips its test when no picture loads from it.
const char *const kBrickPicture = ":/images/renga.png";

// A row as a tablet table might hold it after a hand-edited store.
HighScoreRow sampleRow()
{
    // The values probe the display's edges: a negative time, the smallest int32, an empty name,
    // kanji and half-width kana.
    return {{{-250, StoredText::fromText(u"山田太郎"_qs), 100},
             {10000, StoredText::fromBytes("Rovuve"), 60},
             {12345, StoredText(), 0},
             {16000, StoredText::fromText(u"ｶﾀｶﾅ"_qs), 45},
             {std::numeric_limits<std::int32_t>::min(), StoredText::fromBytes("Rovuve"), 40}}};
}

QLabel *cell(const TfrmHighScore &dialog, int index)
{
    // The grid's labels are Label1 to Label24 in column order, six per column: the header first,
    // then ranks 1 to 5. Label10 is therefore column 1 at rank 3, and Label19 is the name column's
    // header.
    return dialog.findChild<QLabel *>(QStringLiteral("Label%1").arg(index));
}

QLineEdit *nameBox(const TfrmHighScore &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("Edit1"));
}

// What closing() does to the dialog: a click on a rank cell, on a header or on empty black, or a
// single key.
enum class Action { ClickCell, ClickHeader, ClickBlack, Space, Return, Enter, Escape, LetterA };
// How text gets into the name box.
enum class Way { Paste, Commit, Type };

} // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Way)

class tst_HighScoreWindow : public QObject
{
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void windowSize();
    void closing_data();
    void closing();
    void nameEntry_data();
    void nameEntry();
    void openNameBox_data();
    void openNameBox();
    void nameFits_data();
    void nameFits();
    void nameBoxKeeps_data();
    void nameBoxKeeps();
    void nameNoteFollowsTheLanguage_data();
    void nameNoteFollowsTheLanguage();
    void viewingCaption_data();
    void viewingCaption();
    void brickFrame_data();
    void brickFrame();
};

void tst_HighScoreWindow::grid_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts"); // rank, time, score, name

    QTest::newRow("header") << 0 << QStringList{"Rank", "Time(ms)", "Score", "Name"};
    QTest::newRow("negative time, Japanese name") << 1 << QStringList{"1", "-250", "100", u"山田太郎"_qs};
    QTest::newRow("no separator") << 2 << QStringList{"2", "10000", "60", "Rovuve"};
    QTest::newRow("empty name") << 3 << QStringList{"3", "12345", "0", ""};
    QTest::newRow("half-width kana") << 4 << QStringList{"4", "16000", "45", u"ｶﾀｶﾅ"_qs};
    // -2147483648 is the smallest int32 in sampleRow, and it is shown unchanged.
    QTest::newRow("lowest time") << 5 << QStringList{"5", "-2147483648", "40", "Rovuve"};
}

void tst_HighScoreWindow::grid()
{
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    // Column lefts and widths and row tops, in pixels. Rows are 32 apart and every label is 16
    // high.
    static constexpr int kLeft[] = {20, 58, 176, 256};
    static constexpr int kWidth[] = {40, 105, 57, 129};
    static constexpr int kTop[] = {40, 72, 104, 136, 168, 200}; // the header's row, then rank 1-5

    TfrmHighScore dialog(nullptr, sampleRow());
    for (int column = 0; column < 4; ++column) {
        const QLabel *label = cell(dialog, 6 * column + row + 1);
        QVERIFY(label);
        QCOMPARE(label->text(), texts[column]);
        QCOMPARE(label->geometry(), QRect(kLeft[column], kTop[row], kWidth[column], 16));
        QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::black));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
}

void tst_HighScoreWindow::windowSize()
{
    TfrmHighScore dialog(nullptr, sampleRow());
    QCOMPARE(dialog.size(), QSize(416, 256));
    QCOMPARE(dialog.windowTitle(), "BestTime");
    const auto *spare = dialog.findChild<QLineEdit *>(QStringLiteral("edtDummy"));
    QVERIFY(spare);
    // edtDummy exists but lies wholly outside the window's rect, so it never shows.
    QVERIFY(!spare->geometry().intersects(dialog.rect()));
}

void tst_HighScoreWindow::closing_data()
{
    QTest::addColumn<bool>("entry");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("closes");

    QTest::newRow("viewing, click on a cell") << false << Action::ClickCell << true;
    QTest::newRow("viewing, click on a header") << false << Action::ClickHeader << true;
    QTest::newRow("viewing, click on the black") << false << Action::ClickBlack << true;
    QTest::newRow("viewing, Space") << false << Action::Space << true;
    // While viewing, only a click or Space closes the dialog. Return, keypad Enter, Escape and a
    // letter leave it open.
    QTest::newRow("viewing, Return") << false << Action::Return << false;
    QTest::newRow("viewing, keypad Enter") << false << Action::Enter << false;
    QTest::newRow("viewing, Escape") << false << Action::Escape << false;
    QTest::newRow("viewing, a letter") << false << Action::LetterA << false;
    // Once the name box is open, neither a click, Space nor Escape closes the dialog; only the
    // keys tested in nameEntry do.
    QTest::newRow("entry, click on a cell") << true << Action::ClickCell << false;
    QTest::newRow("entry, click on the black") << true << Action::ClickBlack << false;
    QTest::newRow("entry, Space") << true << Action::Space << false;
    QTest::newRow("entry, Escape") << true << Action::Escape << false;
}

void tst_HighScoreWindow::closing()
{
    QFETCH(bool, entry);
    QFETCH(Action, action);
    QFETCH(bool, closes);

    TfrmHighScore dialog(nullptr, sampleRow());
    if (entry)
        dialog.openNameBox(2);
    dialog.show();
    // The test waits until the dialog is active so the synthetic keys and clicks reach it.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWindow *window = dialog.windowHandle();

    switch (action) {
    case Action::ClickCell:
        // Label10 is the time cell of rank 3.
        QTest::mouseClick(window, Qt::LeftButton, {}, cell(dialog, 10)->geometry().center());
        break;
    case Action::ClickHeader:
        // Label19 is the Name header.
        QTest::mouseClick(window, Qt::LeftButton, {}, cell(dialog, 19)->geometry().center());
        break;
    case Action::ClickBlack:
        // At (240, 64) the point lies below the header row (40 to 56) and above rank 1 (72). It
        // also lies between the score column's right edge at 233 and the name column at 256, so it
        // hits no label.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(240, 64));
        break;
    case Action::Space:
        QTest::keyClick(window, Qt::Key_Space);
        break;
    case Action::Return:
        QTest::keyClick(window, Qt::Key_Return);
        break;
    case Action::Enter:
        QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Action::Escape:
        QTest::keyClick(window, Qt::Key_Escape);
        break;
    case Action::LetterA:
        QTest::keyClick(window, 'a');
        break;
    }
    // Closing hides the dialog, so its visibility tells whether the action closed it.
    QCOMPARE(dialog.isVisible(), !closes);
}

void tst_HighScoreWindow::nameEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("Return") << "Bob Lee" << Qt::Key_Return << QByteArray("Bob Lee");
    QTest::newRow("keypad Enter") << "x" << Qt::Key_Enter << QByteArray("x");
    // An empty box still closes on Return and stores an empty name.
    QTest::newRow("empty box") << "" << Qt::Key_Return << QByteArray();
}

void tst_HighScoreWindow::nameEntry()
{
    QFETCH(QString, typed);
    QFETCH(Qt::Key, key);
    QFETCH(QByteArray, name);

    TfrmHighScore dialog(nullptr, sampleRow());
    dialog.openNameBox(3);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWindow *window = dialog.windowHandle();

    // toLatin1 is enough here because every typed text in the rows is ASCII.
    for (QChar c : typed)
        QTest::keyClick(window, c.toLatin1());
    QVERIFY(dialog.isVisible());
    QTest::keyClick(window, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.nameText(), StoredText::fromBytes(name));
}

void tst_HighScoreWindow::openNameBox_data()
{
    QTest::addColumn<int>("rank");
    QTest::addColumn<int>("top"); // the rank's row in the grid
    QTest::newRow("rank 1") << 1 << 72;
    QTest::newRow("rank 5") << 5 << 200;
}

void tst_HighScoreWindow::openNameBox()
{
    QFETCH(int, rank);
    QFETCH(int, top);

    TfrmHighScore dialog(nullptr, sampleRow());
    QLineEdit *box = nameBox(dialog);
    QVERIFY(box->isHidden());
    dialog.openNameBox(rank);

    QVERIFY(!box->isHidden());
    // The box takes the name column's left edge (256) and the rank's row top, and it starts empty.
    QCOMPARE(box->geometry(), QRect(256, top, 121, 20));
    QVERIFY(box->text().isEmpty());
    // The rank's own name label, Label19 + rank, is hidden under the box.
    QVERIFY(cell(dialog, 19 + rank)->isHidden());
}

void tst_HighScoreWindow::nameFits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");

    QTest::newRow("empty") << "" << true;
    // The limit is 16 bytes. A plain letter or half-width kana counts 1 byte and a kanji 2, so 16
    // letters or 8 kanji fit, and one more does not.
    QTest::newRow("16 ASCII") << QString(16, u'a') << true;
    QTest::newRow("17 ASCII") << QString(17, u'a') << false;
    QTest::newRow("8 kanji") << QString(8, u'漢') << true;
    QTest::newRow("9 kanji") << QString(9, u'漢') << false;
    QTest::newRow("16 half-width kana") << QString(16, u'ｱ') << true;
    QTest::newRow("4 ASCII and 6 kana, 16 bytes") << u"ABCDテストです"_qs << true;
    QTest::newRow("15 ASCII and a kanji") << QString(15, u'a') + u'漢' << false;
    // A letter code page 932 has no form for counts 2 a UTF-16 unit.
    QTest::newRow("accented letter") << u"José"_qs << true;
    QTest::newRow("14 ASCII and an accented letter") << QString(14, u'a') + u'ü' << true;
    // An accented letter counts 2 bytes: 14 + 2 = 16 fits, but 15 + 2 = 17 does not.
    QTest::newRow("15 ASCII and an accented letter") << QString(15, u'a') + u'ü' << false;
    QTest::newRow("8 accented letters") << QString(8, u'ë') << true;
    QTest::newRow("9 accented letters") << QString(9, u'ë') << false;
    QTest::newRow("4 emoji") << u"😀😀😀😀"_qs << true;
    QTest::newRow("12 ASCII and an emoji") << QString(12, u'a') + u"😀"_qs << true;
    // An emoji counts 4 bytes: 12 + 4 = 16 fits, but 13 + 4 = 17 does not.
    QTest::newRow("13 ASCII and an emoji") << QString(13, u'a') + u"😀"_qs << false;
}

void tst_HighScoreWindow::nameFits()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QCOMPARE(::nameFits(text), fits);
}

// The rule holds for every way text gets into the box: a control character
// is never taken, and of what is put in at once only the longest beginning
// that fits stays, cut between characters.
void tst_HighScoreWindow::nameBoxKeeps_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor"); // where the text goes in; -1 selects all first
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("note"); // said beside the box at once; empty: nothing

    // The English note, which names the first character that did not fit.
    const auto full = [](const QString &c) {
        return QStringLiteral("\u201C%1\u201D does not fit: a name holds 16 bytes; a plain letter takes 1, "
                              "a Japanese or accented letter 2, an emoji 4.").arg(c);
    };
    const QString jp8 = u"漢字かなカナ名前"_qs; // 16 bytes
    // A control character ends the input where it appears. Only what comes before it is kept, and
    // no note is shown.
    QTest::newRow("pasted line feed") << "" << 0 << Way::Paste << "Bob\nLee" << "Bob" << QString();
    QTest::newRow("pasted line with its line end") << "" << 0 << Way::Paste << "Bob\r\n" << "Bob" << QString();
    QTest::newRow("pasted tab") << "" << 0 << Way::Paste << "Ann\tBee" << "Ann" << QString();
    QTest::newRow("pasted delete character") << "ab" << 2 << Way::Paste << "c\x7f" << "abc" << QString();
    QTest::newRow("paste starting with a line feed") << "Al" << 2 << Way::Paste << "\nX" << "Al" << QString();
    QTest::newRow("long paste") << "" << 0 << Way::Paste << "abcdefghijklmnopqrstu" << "abcdefghijklmnop" << full(u"q"_qs);
    // "AB" takes 2 bytes, leaving 14. The letters a to n go in at the cursor, and o, the first
    // that no longer fits, is named in the note.
    QTest::newRow("long paste between letters") << "AB" << 1 << Way::Paste << "abcdefghijklmnopq"
                                                << "AabcdefghijklmnB" << full(u"o"_qs);
    // With everything selected the paste replaces the old text, so all 16 bytes are free.
    QTest::newRow("long paste over a selection") << "Hello" << -1 << Way::Paste << QString(20, u'x')
                                                 << QString(16, u'x') << full(u"x"_qs);
    // After abc (3 bytes), 13 remain. Six 2-byte characters take 12, and 名 would need 2 more, so
    // the cut falls between characters.
    QTest::newRow("Japanese paste cut at a character") << "abc" << 3 << Way::Paste << jp8
                                                       << u"abc漢字かなカナ"_qs << full(u"名"_qs);
    QTest::newRow("half-width kana paste") << "" << 0 << Way::Paste << QString(20, u'ｱ') << QString(16, u'ｱ') << full(u"ｱ"_qs);
    QTest::newRow("accented letters pasted whole") << "" << 0 << Way::Paste << u"Zoë Müller"_qs << u"Zoë Müller"_qs
                                                   << QString();
    // 15 + 2 = 17 bytes, so the accented letter is refused whole.
    QTest::newRow("accented letter past 16 bytes") << QString(15, u'a') << 15 << Way::Paste << u"ü"_qs
                                                   << QString(15, u'a') << full(u"ü"_qs);
    QTest::newRow("committed line feed") << "" << 0 << Way::Commit << "\n" << "" << QString();
    QTest::newRow("committed name with line feed") << "" << 0 << Way::Commit << u"名前\n"_qs << u"名前"_qs << QString();
    QTest::newRow("long commit") << "" << 0 << Way::Commit << u"あいうえおかきくけ"_qs << u"あいうえおかきく"_qs << full(u"け"_qs);
    QTest::newRow("commit into a nearly full box") << QString(15, u'a') << 15 << Way::Commit << u"漢"_qs
                                                   << QString(15, u'a') << full(u"漢"_qs);
    // Tab and escape are control characters; when typed they are refused without a note.
    QTest::newRow("typed tab") << "Al" << 2 << Way::Type << "\t" << "Al" << QString();
    QTest::newRow("typed escape character") << "Al" << 2 << Way::Type << "\x1b" << "Al" << QString();
    QTest::newRow("typed letter past 16 bytes") << QString(16, u'a') << 16 << Way::Type << "b" << QString(16, u'a') << full(u"b"_qs);
    QTest::newRow("committed emoji") << "Al" << 2 << Way::Commit << u"😀"_qs << u"Al😀"_qs << QString();
    // 13 + 4 = 17 bytes, so the emoji is refused and named in the note.
    QTest::newRow("emoji past 16 bytes") << QString(13, u'a') << 13 << Way::Commit << u"😀"_qs << QString(13, u'a')
                                         << full(u"😀"_qs);
}

void tst_HighScoreWindow::nameBoxKeeps()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(Way, way);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(QString, note);

    TfrmHighScore dialog(nullptr, sampleRow());
    dialog.setLanguage(Language::English);
    dialog.openNameBox(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QLineEdit *box = nameBox(dialog);
    // The starting text is typed in first and must arrive unchanged before the input under test is
    // applied.
    QTest::keyClicks(box, before);
    QCOMPARE(box->text(), before);
    // A cursor of -1 selects everything, so the input replaces the text; otherwise the input goes
    // in at the given position.
    if (cursor < 0)
        box->selectAll();
    else
        box->setCursorPosition(cursor);

    switch (way) {
    case Way::Paste:
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        break;
    case Way::Commit: {
        // An input method commit delivers the whole string in one event.
        QInputMethodEvent commit;
        commit.setCommitString(input);
        QApplication::sendEvent(box, &commit);
        break;
    }
    case Way::Type:
        for (QChar c : input) {
            // Tab gets its own key code; every other character is sent as Key_unknown carrying its
            // text.
            QKeyEvent press(QEvent::KeyPress, c == u'\t' ? Qt::Key_Tab : Qt::Key_unknown, Qt::NoModifier, c);
            QApplication::sendEvent(box, &press);
        }
        break;
    }
    QCOMPARE(box->text(), kept);
    // Said beside the box, and still there once the key is released.
    if (way == Way::Type)
        QTest::keyRelease(box, Qt::Key_A);
    const QLabel *shown = dialog.findChild<QLabel *>(QStringLiteral("nameNote"));
    // A note that is missing or hidden counts as empty, which matches the rows that expect no
    // note.
    QCOMPARE(shown && shown->isVisible() ? shown->text() : QString(), note);
    if (shown && shown->isVisible())
        QVERIFY(shown->geometry().top() >= box->mapToGlobal(QPoint(0, box->height())).y());
    QVERIFY(dialog.isVisible());
    QTest::keyClick(box, Qt::Key_Return);
    // Return ends entry, and the stored name matches the kept text both as stored and as read back
    // through text().
    QCOMPARE(dialog.nameText(), StoredText::fromText(kept));
    QCOMPARE(dialog.nameText().text(), kept);
}

void tst_HighScoreWindow::nameNoteFollowsTheLanguage_data()
{
    QTest::addColumn<bool>("english"); // set as the menus' language; otherwise the window's own default
    QTest::addColumn<QString>("note");

    // Without setLanguage the dialog shows the Japanese note.
    QTest::newRow("Japanese, the default")
        << false << u"「b」は入りません。名前は16バイトまでで、半角の英数字は1バイト、"
                    u"日本語の文字やアクセント付きの文字は2バイト、絵文字は4バイトです。"_qs;
    QTest::newRow("English") << true << u"\u201Cb\u201D does not fit: a name holds 16 bytes; a plain letter takes 1, "
                                        u"a Japanese or accented letter 2, an emoji 4."_qs;
}

// The note beside a full name box is in the menus' language, Japanese
// unless the player chose English.
void tst_HighScoreWindow::nameNoteFollowsTheLanguage()
{
    QFETCH(bool, english);
    QFETCH(QString, note);

    TfrmHighScore dialog(nullptr, sampleRow());
    if (english)
        dialog.setLanguage(Language::English);
    dialog.openNameBox(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QLineEdit *box = nameBox(dialog);
    QTest::keyClicks(box, QString(16, u'a'));
    // Sixteen a's fill the box, so the b is refused and named in the note.
    QTest::keyClicks(box, QStringLiteral("b"));
    QCOMPARE(box->text(), QString(16, u'a'));
    const QLabel *shown = dialog.findChild<QLabel *>(QStringLiteral("nameNote"));
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shown->text(), note);
    QTest::keyClick(box, Qt::Key_Return);
}

void tst_HighScoreWindow::viewingCaption_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("caption");

    QTest::newRow("easy") << 0 << u"BestTime(初級)"_qs;
    QTest::newRow("normal") << 1 << u"BestTime(中級)"_qs;
    QTest::newRow("difficult") << 2 << u"BestTime(上級)"_qs;
    QTest::newRow("tablet") << 3 << u"BestTime(縦画面)"_qs;
    QTest::newRow("full screen") << 4 << u"BestTime(全画面)"_qs;
    QTest::newRow("below range") << -1 << u"BestTime"_qs;
    // Levels 0 to 4 each have a caption, while -1 and kLevelCount get the plain title.
    QTest::newRow("above range") << kLevelCount << u"BestTime"_qs;
}

void tst_HighScoreWindow::viewingCaption()
{
    QFETCH(int, level);
    QFETCH(QString, caption);
    QCOMPARE(TfrmHighScore::viewingCaption(level), caption);
}

void tst_HighScoreWindow::brickFrame_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("from"); // in the brick picture; empty for black

    // The frame is 16 pixels thick on each side of the 416 by 256 window, so the right band starts
    // at 400 and the bottom band at 240.
    QTest::newRow("top band") << QRect(32, 0, 32, 16) << QRect(0, 0, 32, 16);
    // Areas starting at x 32 and x 192 are both expected to show the picture's top-left 32 by 16
    // piece.
    QTest::newRow("bottom band") << QRect(192, 240, 32, 16) << QRect(0, 0, 32, 16);
    QTest::newRow("left band") << QRect(0, 96, 16, 32) << QRect(0, 0, 16, 32);
    QTest::newRow("right band") << QRect(400, 96, 16, 32) << QRect(0, 0, 16, 32);
    // Where the right and bottom bands meet, the area matches the picture at (0, 16), not its
    // top-left corner.
    QTest::newRow("side over bottom corner") << QRect(400, 240, 16, 16) << QRect(0, 16, 16, 16);
    QTest::newRow("inside the frame") << QRect(16, 16, 4, 224) << QRect();
    // Inside the frame, including the gap between the header (ending at 56) and rank 1 (starting
    // at 72), the dialog is plain black.
    QTest::newRow("between the rows") << QRect(20, 56, 365, 16) << QRect();
}

void tst_HighScoreWindow::brickFrame()
{
    QFETCH(QRect, area);
    QFETCH(QRect, from);

    // Both images are put into RGB32 so that the comparison sees only their pixels.
    const QImage brick = QPixmap(kBrickPicture).toImage().convertToFormat(QImage::Format_RGB32);
    if (brick.isNull())
        QSKIP("the brick picture :/images/renga.png is not in the resources");

    TfrmHighScore dialog(nullptr, sampleRow());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);

    QImage expected(area.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    // An empty source rect means the area is expected to be plain black.
    if (!from.isEmpty())
        expected = brick.copy(from);
    QCOMPARE(shown, expected);
}

QTEST_MAIN(tst_HighScoreWindow)
#include "tst_highscorewindow.moc"
