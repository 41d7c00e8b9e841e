// Each game kept exactly once, and an erase that stays erased, when copies of
// the game are killed, stopped or held inside a system call (strace) in the
// middle of their saves and erases: on the test's own folder, and on a FUSE
// folder (bindfs) that has neither O_TMPFILE nor RENAME_EXCHANGE. Each
// copy is the test binary run again as a process of its own, keeping its
// records through the game's own record book.

#include "faultcopies.h"

class tst_RecordFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eraseKilledInItsSwap_data() { folders(); }
    void eraseKilledInItsSwap();
    void leftoverOlderThanAnErase_data();
    void leftoverOlderThanAnErase();
    void stalledSaveTakenOver_data();
    void stalledSaveTakenOver();
    void eraseWhileASaveIsStopped_data();
    void eraseWhileASaveIsStopped();
    void settingsOnlyAsChanged_data();
    void settingsOnlyAsChanged();
    void leftoverWithStoreInTheFuture_data() { folders(); }
    void leftoverWithStoreInTheFuture();
    void cutLeftoverKeptAside_data() { folders(); }
    void cutLeftoverKeptAside();
    void signalAtTheExitQuestion_data();
    void signalAtTheExitQuestion();
    void unreadableValuesKept_data() { folders(); }
    void unreadableValuesKept();
    void oversizedStores_data();
    void oversizedStores();

private:
    static void folders();
    // The peak memory of a copy run with args on a store of these bytes, or
    // -1 when it failed otherwise than a file of its size should.
    static qint64 peakKb(const QByteArray &bytes, const QStringList &args);
    // By what the copy does: its peak on the smallest store.
    std::map<QString, qint64> m_baselineKb;
    // The folder of the test's current row; fails the test when it cannot be made.
    std::unique_ptr<Folder> makeFolder();
};

void tst_RecordFaults::initTestCase()
{
    for (const char *tool : {"strace", "bindfs", "faketime"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run tools/install-deps").arg(QLatin1String(tool))));
}

void tst_RecordFaults::folders()
{
    QTest::addColumn<bool>("fuse");
    QTest::newRow("own folder") << false;
    QTest::newRow("bindfs") << true;
}

std::unique_ptr<Folder> tst_RecordFaults::makeFolder()
{
    QFETCH(bool, fuse);
    auto folder = std::make_unique<Folder>(fuse);
    if (!folder->error().isEmpty()) {
        QTest::qFail(folder->error().constData(), __FILE__, __LINE__);
        return nullptr;
    }
    return folder;
}

// Killed while the erase's swap has put the empty store in place and the old
// file, under a leftover's name, is on its way out: the next start must not
// take the old file in.
void tst_RecordFaults::eraseKilledInItsSwap()
{
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", "Alice", "9000"}));
    {
        Copy eraser({"erase"}, stracing(QStringLiteral("unlinkat:delay_enter=30s:when=1")));
        // A folder without RENAME_EXCHANGE replaces the old file outright:
        // nothing is on its way out there, and the erase finishes.
        if (eraser.heldIn(SYS_unlinkat))
            QVERIFY(eraser.killed());
        else
            QVERIFY(eraser.succeeded());
    }
    QCOMPARE(countStore().count("Alice"), 0);
    QVERIFY(run({"load"}));
    QCOMPARE(countStore().count("Alice"), 0);
    QVERIFY(run({"save", "Bob", "9500"}));
    const Counted after = countStore();
    QCOMPARE(after.count("Alice"), 0);
    QCOMPARE(after.count("Bob"), 1);
    QCOMPARE(folder->leftovers(), QStringList());
}

// A copy killed between naming its new file and renaming it leaves a
// leftover; another copy then erases. Even when the leftover comes back
// afterwards (a backup of the folder restored, its mode changed), it was
// written before the erase and stays erased. With names code page 932
// lacks, every file is in regedit's UTF-16 form.
void tst_RecordFaults::leftoverOlderThanAnErase_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<QString>("suffix"); // to every name
    QTest::newRow("own folder") << false << QString();
    QTest::newRow("bindfs") << true << QString();
    QTest::newRow("own folder, UTF-16") << false << QStringLiteral("\u00E5");
    QTest::newRow("bindfs, UTF-16") << true << QStringLiteral("\u00E5");
}

void tst_RecordFaults::leftoverOlderThanAnErase()
{
    QFETCH(QString, suffix);
    const QString alice = QStringLiteral("Alice") + suffix;
    const QString bob = QStringLiteral("Bob") + suffix;
    const QString cy = QStringLiteral("Cy") + suffix;
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", alice, "9000"}));
    {
        Copy saver({"save", bob, "9500"}, stracing(QStringLiteral("renameat2:delay_enter=30s:when=1")));
        QVERIFY(saver.heldIn(SYS_renameat2));
        QVERIFY(saver.killed());
    }
    const QStringList left = folder->leftovers();
    QCOMPARE(left.size(), 1);
    const QString leftover = folder->folder() + QLatin1Char('/') + left.first();
    QCOMPARE(fileBytes(leftover).startsWith("\xff\xfe"), !suffix.isEmpty());
    const QString backup = QDir(folder->folder()).filePath(QStringLiteral("../backup"));
    QVERIFY(QFile::copy(leftover, backup));

    QVERIFY(run({"erase"}));
    QCOMPARE(folder->leftovers(), QStringList());
    // Restored as a backup restores it, and its mode changed.
    QVERIFY(QFile::copy(backup, leftover));
    QVERIFY(QFile::setPermissions(leftover, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(run({"load"}));
    Counted after = countStore();
    QCOMPARE(after.count(alice), 0);
    QCOMPARE(after.count(bob), 0);
    QVERIFY(run({"save", cy, "9900"}));
    after = countStore();
    QCOMPARE(after.count(alice), 0);
    QCOMPARE(after.count(bob), 0);
    QCOMPARE(after.count(cy), 1);
    QCOMPARE(folder->leftovers(), QStringList());
}

void tst_RecordFaults::stalledSaveTakenOver_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("clockAhead");
    QTest::newRow("own folder") << false << false;
    QTest::newRow("bindfs") << true << false;
    QTest::newRow("bindfs, the other copy's clock 120 s ahead") << true << true;
}

// Copy A's save is held in its sync; copy B takes the lock over and saves,
// taking in A's new file where the folder made it a named one. When A goes
// on it saves again: its game must not come twice.
void tst_RecordFaults::stalledSaveTakenOver()
{
    QFETCH(bool, clockAhead);
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", "Zed", "8000"}));
    Copy a({"save", "Alice", "9000"}, stracing(QStringLiteral("fdatasync:delay_enter=6s:when=1")));
    QVERIFY(a.heldIn(SYS_fdatasync));
    const QStringList faked = clockAhead ? QStringList{QStringLiteral("faketime"), QStringLiteral("-f"),
                                                       QStringLiteral("+120s")}
                                         : QStringList();
    Copy b({"save", "Bob", "9500"}, faked);
    QVERIFY(b.succeeded());
    QVERIFY2(a.inSystemCall(SYS_fdatasync), "the stalled copy went on before the other had saved");
    QVERIFY(a.succeeded());
    const Counted after = countStore();
    QCOMPARE(after.count("Alice"), 1);
    QCOMPARE(after.count("Bob"), 1);
    QCOMPARE(after.count("Zed"), 1);
    QVERIFY(run({"load"}));
    QCOMPARE(countStore().count("Alice"), 1);
    QCOMPARE(folder->leftovers(), QStringList());
}

void tst_RecordFaults::eraseWhileASaveIsStopped_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("eraserHeld");
    QTest::newRow("own folder") << false << false;
    QTest::newRow("bindfs") << true << false;
    QTest::newRow("own folder, A goes on while the erase is landing") << false << true;
    QTest::newRow("bindfs, A goes on while the erase is landing") << true << true;
}

// Copy A is stopped just before it renames its new file into place; copy B
// erases; A goes on: before B is done, or while B is held right after its
// erase landed (before it removes what A left). Without RENAME_EXCHANGE A's
// rename would put back the file from before the erase.
void tst_RecordFaults::eraseWhileASaveIsStopped()
{
    QFETCH(bool, eraserHeld);
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", "Zed", "8000"}));
    if (eraserHeld) {
        // B's unlinks: the lock let go after its load, the lock taken over
        // from A, then what A left, once the erase is in place.
        Copy b({"erasing"}, stracing(QStringLiteral("unlink:delay_enter=8s:when=3")));
        QCOMPARE(b.nextLine(), QByteArray("loaded"));
        Copy a({"save", "Alice", "9000"}, stracing(QStringLiteral("renameat2:delay_enter=5s:when=1")));
        QVERIFY(a.heldIn(SYS_renameat2));
        b.process.write("go\n");
        QVERIFY(b.heldIn(SYS_unlink));
        QVERIFY2(a.inSystemCall(SYS_renameat2), "the stopped copy went on before the erase");
        QVERIFY(a.succeeded());
        QVERIFY(b.succeeded());
    } else {
        Copy a({"save", "Alice", "9000"}, stracing(QStringLiteral("renameat2:delay_enter=5s:when=1")));
        QVERIFY(a.heldIn(SYS_renameat2));
        QVERIFY(run({"erase"}));
        QVERIFY2(a.inSystemCall(SYS_renameat2), "the stopped copy went on before the erase");
        QVERIFY(a.succeeded());
    }
    Counted after = countStore();
    QCOMPARE(after.count("Zed"), 0);
    QCOMPARE(after.count("Alice"), 0);
    QVERIFY(!after.holdsSettings);
    QVERIFY(run({"load"}));
    after = countStore();
    QCOMPARE(after.count("Zed"), 0);
    QCOMPARE(after.count("Alice"), 0);
    QCOMPARE(folder->leftovers(), QStringList());
}

void tst_RecordFaults::settingsOnlyAsChanged_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("erase");
    QTest::newRow("own folder, B turns the sound off") << false << false;
    QTest::newRow("bindfs, B turns the sound off") << true << false;
    QTest::newRow("own folder, B erases") << false << true;
    QTest::newRow("bindfs, B erases") << true << true;
}

// Copies A and B; B turns the sound off (or erases) and leaves; A, which
// changed nothing, leaves after it: B's settings stay.
void tst_RecordFaults::settingsOnlyAsChanged()
{
    QFETCH(bool, erase);
    const auto folder = makeFolder();
    if (!folder)
        return;
    {
        Copy first({"session", "1", "3"});
        QCOMPARE(first.nextLine(), QByteArray("loaded"));
        first.process.write("go\n");
        QVERIFY(first.succeeded());
    }
    Copy a({"session", "-", "-"});
    QCOMPARE(a.nextLine(), QByteArray("loaded"));
    if (erase) {
        QVERIFY(run({"erase"}));
    } else {
        Copy b({"session", "0", "-"});
        QCOMPARE(b.nextLine(), QByteArray("loaded"));
        b.process.write("go\n");
        QVERIFY(b.succeeded());
    }
    a.process.write("go\n");
    QVERIFY(a.succeeded());
    const Counted after = countStore();
    if (erase) {
        const QByteArray bytes = fileBytes(folder->store());
        QVERIFY2(!after.holdsSettings, bytes.constData());
        QCOMPARE(storedValueCount(bytes), 0);
    } else {
        QCOMPARE(after.settings.soundOn, false);
        QCOMPARE(after.settings.level, 3);
    }
}

// The store's time in the future, as a clock set back leaves it; then a save
// is killed before its rename. Its game is taken in at the next start.
void tst_RecordFaults::leftoverWithStoreInTheFuture()
{
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", "Zed", "8000"}));
    const timespec future[2] = {{time(nullptr) + 7200, 0}, {time(nullptr) + 7200, 0}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(folder->store()).constData(), future, 0), 0);
    {
        Copy saver({"save", "Alice", "9000"}, stracing(QStringLiteral("renameat2:delay_enter=30s:when=1")));
        QVERIFY(saver.heldIn(SYS_renameat2));
        QVERIFY(saver.killed());
    }
    QCOMPARE(folder->leftovers().size(), 1);
    QVERIFY(run({"load"}));
    const Counted after = countStore();
    QCOMPARE(after.count("Alice"), 1);
    QCOMPARE(after.count("Zed"), 1);
    QCOMPARE(folder->leftovers(), QStringList());
}

// A leftover cut at a line's end reads as a store, but misses values and its
// end mark: nothing of it is taken in, it is kept as .bad and the player is
// told.
void tst_RecordFaults::cutLeftoverKeptAside()
{
    const auto folder = makeFolder();
    if (!folder)
        return;
    QVERIFY(run({"save", "Zed", "8000"}));
    {
        Copy saver({"save", "Alice", "9000"}, stracing(QStringLiteral("renameat2:delay_enter=30s:when=1")));
        QVERIFY(saver.heldIn(SYS_renameat2));
        QVERIFY(saver.killed());
    }
    const Counted before = countStore();
    QCOMPARE(folder->leftovers().size(), 1);
    const QString leftover = folder->folder() + QLatin1Char('/') + folder->leftovers().first();
    QByteArray bytes = fileBytes(leftover);
    const qsizetype cutAt = bytes.indexOf("\"Score1\"");
    QVERIFY(cutAt > 0);
    bytes.truncate(cutAt);
    QVERIFY(putFile(leftover, bytes));

    Copy next({"load"});
    QVERIFY(next.succeeded());
    const QByteArray said = next.output();
    QVERIFY2(said.contains("notice: ") && said.contains(QFile::encodeName(leftover)), said.constData());
    const Counted after = countStore();
    QCOMPARE(after.names, before.names);
    QCOMPARE(after.count("Alice"), 0);
    QCOMPARE(fileBytes(folder->store() + QStringLiteral(".bad")), bytes);
    QCOMPARE(folder->leftovers(), QStringList());
}

// The disk is full at exit and the Retry/Cancel question is up when the
// session ends (SIGTERM): the run's games are kept beside the store, and the
// next start takes them in. Killed while it keeps them, the copy leaves
// nothing half written that stays: on a folder that makes unnamed files
// nothing at all, elsewhere a part file that the next start removes.
void tst_RecordFaults::signalAtTheExitQuestion_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("killedWhileKeeping");
    QTest::newRow("own folder") << false << false;
    QTest::newRow("bindfs") << true << false;
    QTest::newRow("own folder, killed while keeping") << false << true;
    QTest::newRow("bindfs, killed while keeping") << true << true;
}

void tst_RecordFaults::signalAtTheExitQuestion()
{
    QFETCH(bool, fuse);
    QFETCH(bool, killedWhileKeeping);
    const auto folder = makeFolder();
    if (!folder)
        return;
    QStringList strace = stracing(QStringLiteral("fdatasync:error=ENOSPC")).mid(1);
    if (killedWhileKeeping) // the kept file's own sync is the run's first fsync
        strace += QStringList{QStringLiteral("-e"), QStringLiteral("inject=fsync:delay_enter=30s:when=1")};
    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start(QStringLiteral("strace"), strace + QStringList{QStringLiteral(MOXA_RECORDS_COPY)});
    const auto line = [&copy] { return nextLineOf(copy); };
    QCOMPARE(line(), QByteArray("ready"));
    copy.write("questions held\n");
    QCOMPARE(line(), QByteArray("ok"));
    copy.write("play 9000 Alice\n");
    QCOMPARE(line(), QByteArray("error")); // the save at the name entry: the disk is full
    QCOMPARE(line(), QByteArray("played"));
    copy.write("quit\n");
    QCOMPARE(line(), QByteArray("question"));
    const pid_t game = wrappedChild(pid_t(copy.processId()));
    QVERIFY(game > 0);
    QCOMPARE(::kill(game, SIGTERM), 0);
    if (killedWhileKeeping) {
        QTRY_VERIFY_WITH_TIMEOUT(inSystemCall(game, SYS_fsync), 20000);
        QCOMPARE(::kill(game, SIGKILL), 0);
        copy.kill(); // strace, which would wait out its delay
        QVERIFY(copy.waitForFinished(30000));
        const QStringList parts = QDir(folder->folder()).entryList({QStringLiteral("registry.reg.*.part")},
                                                                   QDir::Files | QDir::Hidden);
        QCOMPARE(parts.size(), fuse ? 1 : 0);
        QCOMPARE(folder->leftovers(), QStringList());
        Copy next({"load"});
        QVERIFY(next.succeeded());
        QVERIFY2(!next.output().contains("notice: "), "a part file is no save cut short");
        QCOMPARE(QDir(folder->folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("registry.reg")});
        QCOMPARE(countStore().count("Alice"), 0);
        return;
    }
    QVERIFY(copy.waitForFinished(30000));
    QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.exitCode(), 0);
    QCOMPARE(folder->leftovers().size(), 1);

    QVERIFY(run({"load"}));
    QCOMPARE(countStore().count("Alice"), 1);
    QCOMPARE(folder->leftovers(), QStringList());
}

// Values that cannot be read are kept in a .bad copy before the save that
// writes their defaults over them.
void tst_RecordFaults::unreadableValuesKept()
{
    const auto folder = makeFolder();
    if (!folder)
        return;
    const QByteArray original = kBaseOnly + kSettingsKey + "\"Sound\"=dword:00000000\r\n\r\n" + kLevel1Key
        + "\"Time1\"=\"99999999999\"\r\n\"Name1\"=\"Old\"\r\n\r\n";
    QVERIFY(putFile(folder->store(), original));
    QVERIFY(run({"save", "Alice", "9000"}));
    QCOMPARE(fileBytes(folder->store() + QStringLiteral(".bad")), original);
    QCOMPARE(countStore().count("Alice"), 1);
}

void tst_RecordFaults::oversizedStores_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The most the copy may take above one loading the smallest store, in
    // times the file's size: a file is read only up to a size no real store
    // reaches, and up to it costs no more than a few times its size.
    QTest::addColumn<int>("timesSize");
    const QByteArray head = kHeader + kBaseKey + "\r\n";
    const int limit = int(RegIniFile::kSizeLimit);
    // Lines made by line(i) after head, as many as fit in size bytes.
    const auto upTo = [](qsizetype size, QByteArray out, const std::function<QByteArray(int)> &line) {
        for (int i = 0;; ++i) {
            const QByteArray next = line(i);
            if (out.size() + next.size() > size)
                return out;
            out += next;
        }
    };
    const auto upToLimit = [&upTo, limit](const QByteArray &head, const std::function<QByteArray(int)> &line) {
        return upTo(limit, head, line);
    };
    const auto key = [](int i) { return "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K" + QByteArray::number(i) + "]\r\n"; };
    const auto value = [&head](qsizetype size) {
        return head + kSettingsKey + "\"Big\"=\"" + QByteArray(size, 'x') + "\"\r\n";
    };
    // Refused unread.
    QTest::newRow("30 MB of blank lines") << head + QByteArray(30 * 1024 * 1024, '\n') << 0;
    QTest::newRow("keys three times the limit") << upTo(3 * limit, head, key) << 0;
    QTest::newRow("a 50 MB value") << value(50 * 1024 * 1024) << 0;
    // Read, up to the limit.
    QTest::newRow("blank lines up to the limit") << head + QByteArray(limit - int(head.size()), '\n') << 5;
    QTest::newRow("a value up to the limit") << value(limit - 200) << 5;
    QTest::newRow("keys up to the limit") << upToLimit(head, key) << 5;
    QTest::newRow("values up to the limit")
        << upToLimit(head + kSettingsKey, [](int i) { return "\"v" + QByteArray::number(i) + "\"=\"x\"\r\n"; }) << 5;
    QTest::newRow("comments up to the limit") << upToLimit(head, [](int) { return QByteArray(";\r\n"); }) << 5;
    QTest::newRow("comments among values up to the limit")
        << upToLimit(head + kSettingsKey + "\"v\"=\"x\"\n", [](int) { return QByteArray(";\n"); }) << 5;
    // regedit's UTF-16 form: two bytes a letter, after a byte-order mark.
    const auto wide = [](const QByteArray &text) {
        QByteArray out = "\xFF\xFE";
        for (const char c : text)
            out += QByteArray(1, c) + '\0';
        return out;
    };
    const QByteArray wideHead = "Windows Registry Editor Version 5.00\r\n\r\n" + kBaseKey + "\r\n";
    QTest::newRow("UTF-16 keys up to the limit")
        << wide(upTo(limit / 2 - 1, wideHead, key)) << 5;
    QTest::newRow("UTF-16 values up to the limit")
        << wide(upTo(limit / 2 - 1, wideHead + kSettingsKey,
                     [](int i) { return "\"v" + QByteArray::number(i) + "\"=\"x\"\r\n"; }))
        << 5;
}

qint64 tst_RecordFaults::peakKb(const QByteArray &bytes, const QStringList &args)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    if (!putFile(RegIniFile::storePath(), bytes))
        return -1;
    Copy copy(args);
    copy.process.waitForFinished(60000);
    const QByteArray said = copy.output();
    const bool refused = bytes.size() > RegIniFile::kSizeLimit;
    const bool asExpected = refused ? said.contains("load failed") && said.contains("bytes any store of this game reaches")
                                    : !said.contains("load failed") && copy.succeeded();
    if (!asExpected) {
        qWarning("%s", said.constData());
        return -1;
    }
    return said.mid(said.lastIndexOf("peak ") + 5).trimmed().toLongLong();
}

// A file far larger than any store is refused with a message saying so,
// without reading it; up to that size loading it, and saving a game into
// it, take no more than a few times its size.
void tst_RecordFaults::oversizedStores()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, timesSize);
    const bool refused = bytes.size() > RegIniFile::kSizeLimit;
    for (const QStringList &args : {QStringList{"load"}, QStringList{"save", "Alice", "9000"}}) {
        if (refused && args.first() != QLatin1String("load"))
            continue;
        qint64 &baselineKb = m_baselineKb[args.first()];
        if (baselineKb == 0)
            baselineKb = peakKb(kBaseOnly, args);
        QVERIFY(baselineKb > 0);
        const qint64 allowedKb = baselineKb + timesSize * std::min<qint64>(bytes.size(), RegIniFile::kSizeLimit) / 1024
            + 1024; // a megabyte for the allocator's own ways
        const qint64 peak = peakKb(bytes, args);
        QVERIFY2(peak > 0, qPrintable(args.first()));
        QVERIFY2(peak <= allowedKb, qPrintable(QStringLiteral("%1: peak %2 kB, allowed %3 kB (%4 kB for the smallest store)")
                                                   .arg(args.first())
                                                   .arg(peak)
                                                   .arg(allowedKb)
                                                   .arg(baselineKb)));
        qInfo("%s: peak %lld kB, %lld kB above the smallest store's, for %lld bytes", qPrintable(args.first()), peak,
              peak - baselineKb, qint64(bytes.size()));
    }
}

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], kChild) == 0) {
        QCoreApplication app(argc, argv);
        return runCopy(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    tst_RecordFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfaults.moc"
