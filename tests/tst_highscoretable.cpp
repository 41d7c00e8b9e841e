// Ranking a finished game into a level's table of five.

#include "highscoretable.h"

#include <QTest>

#include <vector>

namespace {

// One rank of a table written as plain values; rowOf turns five of these into a HighScoreRow.
struct Entry {
    std::int32_t time;
    const char *name;
    std::int32_t score;
    std::uint64_t id; // 0: the defaults, or a game not named yet
};

// Only the first kRankCount entries are read, so every list passed in must hold at least that
// many.
HighScoreRow rowOf(const std::vector<Entry> &entries)
{
    HighScoreRow row;
    for (int i = 0; i < kRankCount; ++i)
        row[i] = {entries[i].time, StoredText::fromBytes(entries[i].name), entries[i].score, entries[i].id};
    return row;
}

// Times rise by 2000 from 10000 to 18000 while scores fall by 5, so the defaults are already in
// order by time.
const std::vector<Entry> kDefaults{
    {10000, "Rovuve", 60, 0}, {12000, "Rovuve", 55, 0}, {14000, "Rovuve", 50, 0}, {16000, "Rovuve", 45, 0},
    {18000, "Rovuve", 40, 0}};
// Games played and named, each with an identity of its own.
const std::vector<Entry> kNamed{
    {10000, "A", 60, 11}, {12000, "B", 55, 12}, {14000, "C", 50, 13}, {16000, "D", 45, 14}, {18000, "E", 40, 15}};

} // namespace

// This makes HighScoreRow usable as a column type in insert_data and readable with QFETCH.
Q_DECLARE_METATYPE(HighScoreRow)

class TestHighScoreTable : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void insert_data();
    void insert();
};

void TestHighScoreTable::defaults()
{
    const HighScoreRow row = defaultHighScoreRow();
    for (int rank = 0; rank < kRankCount; ++rank) {
        QCOMPARE(row[rank].time, kDefaults[rank].time);
        QCOMPARE(row[rank].score, kDefaults[rank].score);
        QCOMPARE(row[rank].name, StoredText::fromBytes(kDefaults[rank].name));
        QCOMPARE(row[rank].id, std::uint64_t(0));
    }
}

void TestHighScoreTable::insert_data()
{
    QTest::addColumn<HighScoreRow>("before");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("score");
    // rank is the 1-based place that insertHighScore reports; 0 means the game did not enter the
    // table.
    QTest::addColumn<int>("rank");
    QTest::addColumn<HighScoreRow>("after");

    // The new entry carries the name its rank had until the player types one,
    // and no identity; the games it passes keep theirs as they move down.
    QTest::newRow("17999 enters at 5, the old fifth dropped")
        << rowOf(kNamed) << 17999 << 41 << 5
        << rowOf({{10000, "A", 60, 11}, {12000, "B", 55, 12}, {14000, "C", 50, 13}, {16000, "D", 45, 14},
                  {17999, "E", 41, 0}});
    // A new time must be strictly less than an entry's time to pass it. 18000 against the fifth's
    // 18000 does not enter, whatever its score.
    QTest::newRow("a tie with the fifth does not enter")
        << rowOf(kNamed) << 18000 << 99 << 0 << rowOf(kNamed);
    QTest::newRow("slower than all does not enter")
        << rowOf(kDefaults) << 50000 << 0 << 0 << rowOf(kDefaults);
    // Equal times keep the older game above, so 10000 stops under A's 10000.
    QTest::newRow("a tie with the first lands second")
        << rowOf(kNamed) << 10000 << 70 << 2
        << rowOf({{10000, "A", 60, 11}, {10000, "B", 70, 0}, {12000, "B", 55, 12}, {14000, "C", 50, 13},
                  {16000, "D", 45, 14}});
    QTest::newRow("faster than all: everyone moves down")
        << rowOf(kNamed) << 9999 << 80 << 1
        << rowOf({{9999, "A", 80, 0}, {10000, "A", 60, 11}, {12000, "B", 55, 12}, {14000, "C", 50, 13},
                  {16000, "D", 45, 14}});
    // Only time decides the place: a score of 5 at 11000 still passes B's 12000.
    QTest::newRow("faster with a lower score still ranks above")
        << rowOf(kNamed) << 11000 << 5 << 2
        << rowOf({{10000, "A", 60, 11}, {11000, "B", 5, 0}, {12000, "B", 55, 12}, {14000, "C", 50, 13},
                  {16000, "D", 45, 14}});
    // Placement works up from the bottom. 7500 passes 20000 and 8000, then stops under 7000 and
    // lands fourth, even though 9000 above it is slower.
    QTest::newRow("a table out of order is not re-sorted")
        << rowOf({{5000, "A", 90, 21}, {9000, "B", 80, 22}, {7000, "C", 85, 23}, {8000, "D", 82, 24},
                  {20000, "E", 10, 25}})
        << 7500 << 84 << 4
        << rowOf({{5000, "A", 90, 21}, {9000, "B", 80, 22}, {7000, "C", 85, 23}, {7500, "D", 84, 0},
                  {8000, "D", 82, 24}});
    // -5 is faster than 0, so the new game stops below it at rank 2.
    QTest::newRow("no game passes a negative time")
        << rowOf({{-5, "A", 60, 31}, {12000, "B", 55, 32}, {14000, "C", 50, 33}, {16000, "D", 45, 34},
                  {18000, "E", 40, 35}})
        << 0 << 100 << 2
        << rowOf({{-5, "A", 60, 31}, {0, "B", 100, 0}, {12000, "B", 55, 32}, {14000, "C", 50, 33},
                  {16000, "D", 45, 34}});
}

void TestHighScoreTable::insert()
{
    QFETCH(HighScoreRow, before);
    QFETCH(int, time);
    QFETCH(int, score);
    QFETCH(int, rank);
    QFETCH(HighScoreRow, after);

    HighScoreRow row = before;
    // insertHighScore changes the row in place and returns the rank.
    QCOMPARE(insertHighScore(row, time, score), rank);
    // Each field is compared on its own, so a failure shows the values of the one field that
    // differs.
    for (int i = 0; i < kRankCount; ++i) {
        QCOMPARE(row[i].time, after[i].time);
        QCOMPARE(row[i].score, after[i].score);
        QCOMPARE(row[i].name, after[i].name);
        QCOMPARE(row[i].id, after[i].id);
    }
}

QTEST_GUILESS_MAIN(TestHighScoreTable)
#include "tst_highscoretable.moc"
