#pragma once

// The copies of the game the record fault tests run, each the test binary
// started again as a process of its own (with kChild first), and the folders
// they keep their store in: the test's own, or a bindfs mount of it.

#include "recordbook.h"
#include "recordstore.h"
#include "regstore.h"
#include "storefixture.h"
#include "wrappedprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char kChild[] = "--copy";

// ----------------------------------------------------------------------------
// The copies

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// What a copy does, by its arguments:
//   save NAME MS     a game of MS ms on level 0, named NAME, saved
//   erase            the records erased
//   erasing          loads, says "loaded", waits for a line, then erases
//   session S L      loads, says "loaded", waits for a line on its input,
//                    then saves with sound S and level L ("-" keeps each as
//                    loaded)
//   load             loads (taking in what was left over) and says what the
//                    player would be told
// It prints its peak memory in kB last, and "failed: " with the reason and
// exits 1 when the store failed.
int runCopy(const QStringList &args)
{
    StoredSettings settings;
    HighScoreTable tables;
    RecordBook book;
    int status = 0;
    try {
        const QString what = args.value(0);
        try {
            book.load(settings, tables);
        } catch (const RegistryError &error) {
            if (what != QLatin1String("load"))
                throw;
            say("load failed: " + QByteArray(error.what()));
            status = 1;
        }
        for (const QString &notice : book.takeNotices())
            say("notice: " + notice.toUtf8());
        if (what == QLatin1String("save")) {
            const int rank = insertHighScore(tables[0], args.value(2).toInt(), 50);
            if (rank > 0)
                book.nameGame(tables, 0, rank, StoredText::fromText(args.value(1)));
            book.save(settings);
        } else if (what == QLatin1String("erase")) {
            book.erase();
        } else if (what == QLatin1String("erasing")) {
            say("loaded");
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 1;
            book.erase();
        } else if (what == QLatin1String("session")) {
            say("loaded");
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 1;
            if (args.value(1) != QLatin1String("-"))
                settings.soundOn = args.value(1).toInt() != 0;
            if (args.value(2) != QLatin1String("-"))
                settings.level = args.value(2).toInt();
            // As the game's exit does.
            if (book.exitSaveNeeded(settings))
                book.save(settings);
        }
    } catch (const std::exception &error) {
        say("failed: " + QByteArray(error.what()));
        status = 1;
    }
    // This process's own peak: getrusage would also count the test's memory
    // it was forked from.
    QFile memory(QStringLiteral("/proc/self/status"));
    if (memory.open(QIODevice::ReadOnly))
        for (const QByteArray &line : memory.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                say("peak " + line.mid(6).trimmed().split(' ').value(0));
    return status;
}

// A copy in a process of its own, under strace or faketime when asked.
class Copy
{
public:
    explicit Copy(const QStringList &args, const QStringList &wrapper = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList own = QStringList{QCoreApplication::applicationFilePath(), QLatin1String(kChild)} + args;
        const QStringList all = wrapper + own;
        wrapped = !wrapper.isEmpty();
        process.start(all.first(), all.mid(1));
    }
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            if (const pid_t pid = gamePid(); pid > 0)
                ::kill(pid, SIGKILL);
            process.kill();
            process.waitForFinished();
        }
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    // The copy itself, not what runs it.
    pid_t gamePid() const
    {
        const auto pid = pid_t(process.processId());
        return wrapped ? wrappedChild(pid) : pid;
    }

    // Whether the copy is held inside the system call numbered number.
    bool inSystemCall(long number) const { return ::inSystemCall(gamePid(), number); }

    // Held in that call, or finished without reaching it.
    bool heldIn(long number)
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (inSystemCall(number))
                return true;
            if (process.state() == QProcess::NotRunning || process.waitForFinished(20))
                return false;
        }
        return false;
    }

    QByteArray nextLine() { return nextLineOf(process); }

    // Waits for it to end; true when it ended well.
    bool succeeded()
    {
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(60000);
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // SIGKILL to the copy itself: it runs no instruction of its own again.
    bool killed()
    {
        const pid_t pid = gamePid();
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
            return false;
        process.kill();
        return process.waitForFinished(30000);
    }

    QByteArray output() { return process.readAllStandardOutput(); }

    QProcess process;
    bool wrapped = false;
};

// Runs a copy to its end; whether it ended well.
bool run(const QStringList &args)
{
    Copy copy(args);
    const bool ok = copy.succeeded();
    if (!ok)
        qWarning("copy %s failed: %s", qPrintable(args.join(QLatin1Char(' '))), copy.output().constData());
    return ok;
}

// ----------------------------------------------------------------------------
// The folders

// A configuration folder of the test's own, or the same behind bindfs, set
// as this process's while it lasts.
class Folder
{
public:
    explicit Folder(bool fuse)
        : m_home(fuse)
    {
        if (!m_home.error().isEmpty())
            return;
        m_setting.emplace(m_home.path());
        m_store = RegIniFile::storePath();
    }

    const QByteArray &error() const { return m_home.error(); }
    const QString &store() const { return m_store; }
    QString folder() const { return QFileInfo(m_store).absolutePath(); }

private:
    MountableHome m_home;
    std::optional<ConfigHomeSetting> m_setting;
    QString m_store;
};

// How often each name stands in the store's tables, and its settings.
struct Counted {
    std::map<QString, int> names;
    bool holdsSettings = false;
    StoredSettings settings;
    int count(const QString &name) const
    {
        const auto found = names.find(name);
        return found == names.end() ? 0 : found->second;
    }
};

Counted countStore()
{
    Counted counted;
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    HighScoreTable tables;
    loadRecords(store, tables);
    for (const HighScoreRow &row : tables)
        for (const shighScore &entry : row)
            ++counted.names[entry.name.text()];
    counted.settings = loadSettings(store);
    counted.holdsSettings = store.ReadString(QLatin1String(kSettingsSection), QStringLiteral("Sound"), "\x01") != "\x01"
        || store.ReadString(QLatin1String(kSettingsSection), QStringLiteral("LastDifficulty"), "\x01") != "\x01";
    store.close();
    return counted;
}

} // namespace
