#pragma once

// For the tests that run copies of the game as processes of their own on
// one store: a configuration folder of the test's, or the same behind
// bindfs; a copy of the whole game (records_copy) driven line by line, under
// strace when asked, or of the record book alone; the file steps a run makes,
// as strace saw them; and what the store and the files beside it hold.

#include "gametext.h"
#include "japanesetexts.h"
#include "privateconfig.h"
#include "recordstore.h"
#include "regstore.h"
#include "wrappedprocess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/syscall.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The calls by which a save, a keeping aside or an erase changes the files.
inline constexpr char kFileCalls[] =
    "openat,write,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,flock,linkat,ftruncate";

// A configuration folder of the test's own, or the same behind bindfs
// (which forwards no locks: the kernel keeps them on the mount).
class ConfigFolder
{
public:
    explicit ConfigFolder(bool fuse)
        : m_mountable(fuse)
    {
    }

    const QByteArray &error() const { return m_mountable.error(); }
    const QString &home() const { return m_mountable.path(); }
    QString folder() const { return home() + QStringLiteral("/Ravenmoor"); }
    QString store() const { return folder() + QStringLiteral("/registry.reg"); }

    // Every file of the folder, but the lock, which holds no records.
    std::map<QString, QByteArray> files() const
    {
        std::map<QString, QByteArray> found;
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(folder() + u'/' + name);
            if (name != QLatin1String("registry.reg.lock") && file.open(QIODevice::ReadOnly))
                found[name] = file.readAll();
        }
        return found;
    }
    // The folder holds these files and nothing else but the lock.
    bool restore(const std::map<QString, QByteArray> &files) const
    {
        QDir().mkpath(folder());
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden))
            if (name != QLatin1String("registry.reg.lock") && !QFile::remove(folder() + u'/' + name))
                return false;
        for (const auto &[name, bytes] : files) {
            QFile file(folder() + u'/' + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return false;
        }
        return true;
    }

private:
    MountableHome m_mountable;
};

// A text of the game's own as a copy of the game says it with its menus as
// they start, in Japanese.
inline QString japanese(const char *english)
{
    return JapaneseTexts().translate(kGameTextContext, english);
}

// A copy in a process of its own on the folder's store, started as
// `command` runs it, or under strace with these options; killed, and what
// runs it, when it is still running as this goes.
class CopyProcess
{
public:
    CopyProcess(const ConfigFolder &folder, const QStringList &command, const QStringList &straceOptions,
                QProcess::ProcessChannelMode channels)
        : m_traced(!straceOptions.isEmpty())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.home());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(channels);
        const QStringList all = m_traced ? QStringList{QStringLiteral("strace")} + straceOptions + command : command;
        m_process.start(all.first(), all.mid(1));
        m_process.waitForStarted();
    }
    ~CopyProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (const pid_t pid = gamePid(); pid > 0)
            ::kill(pid, SIGKILL);
        m_process.kill();
        m_process.waitForFinished();
    }
    CopyProcess(const CopyProcess &) = delete;
    CopyProcess &operator=(const CopyProcess &) = delete;

    // The copy itself, not strace.
    pid_t gamePid() const
    {
        const auto pid = pid_t(m_process.processId());
        return m_traced ? wrappedChild(pid) : pid;
    }
    // Whether it is inside the system call numbered number.
    bool inSystemCall(long number) const { return ::inSystemCall(gamePid(), number); }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }

protected:
    QProcess m_process;
    bool m_traced;
};

// A copy of the game on the folder's store, driven through its input one
// command a line (records_copy.cpp tells them), maybe under strace.
class GameCopy : public CopyProcess
{
public:
    explicit GameCopy(const ConfigFolder &folder, const QStringList &straceOptions = {})
        : CopyProcess(folder, {QStringLiteral(MOXA_RECORDS_COPY)}, straceOptions, QProcess::SeparateChannels)
    {
    }

    bool signal(int number) const { return gamePid() > 0 && ::kill(gamePid(), number) == 0; }

    // The next line but the boxes it tells of, which go to infos ("info
    // TEXT") and errors ("error", "question"); empty when it ended or said
    // nothing within 30 s.
    QByteArray answer()
    {
        for (;;) {
            const QByteArray line = nextLineOf(m_process);
            if (!take(line))
                return line;
        }
    }
    // Sends each command and waits for its answer ("ready" first): false
    // as soon as one does not come. quit and erase end the copy.
    bool run(const QStringList &commands)
    {
        if (!m_ready && answer() != "ready")
            return false;
        m_ready = true;
        static const std::map<QByteArray, QByteArray> kAnswers{
            {"level", "ok"}, {"sound", "ok"}, {"play", "played"}, {"name", "naming"}, {"questions", "ok"}};
        for (const QString &command : commands) {
            const QByteArray line = command.toUtf8();
            send(line);
            const auto expected = kAnswers.find(line.split(' ').value(0));
            if (expected == kAnswers.end())
                return finished();
            if (answer() != expected->second)
                return false;
        }
        return true;
    }
    bool finished(int ms = 30000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            return false;
        // What it said last, the boxes among it.
        while (m_process.canReadLine())
            take(m_process.readLine().trimmed());
        m_stderr += m_process.readAllStandardError();
        return true;
    }
    // Ended by itself, with this status.
    bool exitedWith(int status)
    {
        return finished() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == status;
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QByteArray standardError()
    {
        m_stderr += m_process.readAllStandardError();
        return m_stderr;
    }
    // strace, when the copy runs under it.
    pid_t wrapperPid() const { return m_traced ? pid_t(m_process.processId()) : 0; }

    QStringList infos;
    QList<QByteArray> errors;

private:
    bool take(const QByteArray &line)
    {
        if (line.startsWith("info "))
            infos.append(QString::fromUtf8(line.mid(5)));
        else if (line == "error" || line == "question")
            errors.append(line);
        else
            return false;
        return true;
    }

    bool m_ready = false;
    QByteArray m_stderr;
};

// What a copy of the record book alone is told as its arguments, after this.
inline constexpr char kBookCopy[] = "--copy";

// The record book alone in a copy of its own: the test binary run again with
// kBookCopy and args, which the test's main() hands to the copy's own work.
// What the copy writes to its standard error goes to the test's.
class BookCopy : public CopyProcess
{
public:
    BookCopy(const ConfigFolder &folder, const QStringList &args)
        : CopyProcess(folder, QStringList{QCoreApplication::applicationFilePath(), QLatin1String(kBookCopy)} + args,
                      {}, QProcess::ForwardedErrorChannel)
    {
    }

    QByteArray nextLine() { return nextLineOf(m_process); }
    // Waits for it to end; true when it ended well.
    bool succeeded()
    {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(60000);
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // What it has said so far.
    QByteArray output() { return m_process.readAllStandardOutput(); }
};

// A record book copy run to its end; whether it ended well.
inline bool runBookCopy(const ConfigFolder &folder, const QStringList &args)
{
    BookCopy copy(folder, args);
    const bool ok = copy.succeeded();
    if (!ok)
        qWarning("copy %s failed: %s", qPrintable(args.join(QLatin1Char(' '))), copy.output().constData());
    return ok;
}

// A copy run through commands to its end; whether it answered all.
inline bool runCopy(const ConfigFolder &folder, const QStringList &commands)
{
    GameCopy copy(folder);
    return copy.run(commands) && copy.exitedWith(0);
}

// One file step of a run, as strace -y saw it, and how strace finds it again
// in another run of the same work. strace counts a call for when= only
// where it matches its -P paths: a step on a file whose name is the same in
// every run is the nth call of its kind on that file. The names a keeping
// aside draws change from run to run; a step on such a file is found by the
// count of its kind in the whole run, where that count is the same from run
// to run (fsync, rename, unlink, flock: the game makes them on its files
// only), or else held at the end of the step before it (openat, write: the
// event loop and the fonts make them too, as often as it comes).
struct FileStep {
    QByteArray call;
    QByteArray line;
    QString path;   // for -P; empty when its name is drawn anew in each run
    int nth = 0;    // among the calls of its kind on path, or in the run
};

// The store's files a line of strace -y names in the call's arguments.
inline QStringList pathsIn(const QByteArray &line, const QString &folder)
{
    static const QRegularExpression path(QStringLiteral("/[^\"<>]*"));
    const qsizetype result = line.lastIndexOf(") = ");
    QStringList found;
    for (auto match = path.globalMatch(QString::fromUtf8(result > 0 ? line.left(result) : line)); match.hasNext();) {
        const QString each = match.next().captured();
        if (each == folder || each.startsWith(folder + u'/'))
            found << each;
    }
    return found;
}

// The same with the names a keeping aside draws for its files made alike,
// to tell one run's step from another's.
inline QStringList namesAlike(const QByteArray &line, const QString &folder)
{
    static const QRegularExpression drawn(QStringLiteral("(moxabell-(?:part|aside))\\.[0-9]+\\.[0-9a-z]+$"));
    QStringList paths = pathsIn(line, folder);
    for (QString &path : paths)
        path.replace(drawn, QStringLiteral("\\1.*"));
    return paths;
}

// The lines of the copy's main thread (the first process strace names), with
// a call cut by another thread's as one line.
inline QList<QByteArray> mainThreadCalls(const QString &traceFile)
{
    QFile file(traceFile);
    QList<QByteArray> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    QByteArray main;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const qsizetype space = raw.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray pid = raw.left(space);
        if (main.isEmpty())
            main = pid;
        if (pid != main)
            continue;
        const QByteArray rest = raw.mid(space).trimmed();
        if (rest.startsWith("<..."))
            continue;
        calls << rest;
    }
    return calls;
}

// Whether the run's count of the call is the same in every run.
inline bool countedAlike(const QByteArray &call)
{
    return call != "openat" && call != "write";
}

// Every step of a run traced with -f -y -e trace=kFileCalls that changes or
// locks a file of the folder: a file made (openat with O_CREAT), written,
// synced, renamed, removed, linked, cut or locked, and the folder synced.
// Files named in stable keep their names from run to run, as do the store,
// its lock, its new file and the folder. A lock tried again and again while
// another holds it is one step, the first try. How often it is tried
// depends on the machine's load: the runs that find it held have their wait
// drawn out to one try (drawnOutWait()), and from the first refusal on, the
// steps are counted in the whole run, where only the calls of their kind
// that strace sees are counted, not the other tries' on the lock's path.
inline std::vector<FileStep> fileSteps(const QString &traceFile, const QString &folder, QStringList stable = {})
{
    stable << folder << folder + QStringLiteral("/registry.reg") << folder + QStringLiteral("/registry.reg.lock")
           << folder + QStringLiteral("/registry.reg.moxabell-new");
    std::map<QByteArray, int> inRun;
    std::map<std::pair<QByteArray, QString>, int> onPath;
    std::vector<FileStep> steps;
    bool waited = false;
    const QList<QByteArray> known = QByteArray(kFileCalls).split(',');
    for (const QByteArray &line : mainThreadCalls(traceFile)) {
        const QByteArray call = line.left(line.indexOf('('));
        if (!known.contains(call))
            continue;
        const int nthInRun = ++inRun[call];
        const QStringList paths = pathsIn(line, folder);
        for (const QString &path : paths)
            if (!paths.mid(0, paths.indexOf(path)).contains(path))
                ++onPath[{call, path}];
        if (paths.isEmpty() || (call == "openat" && !line.contains("O_CREAT")))
            continue;
        const bool refused = call == "flock" && line.contains("EAGAIN");
        if (refused && !steps.empty() && steps.back().call == call && steps.back().line.contains("EAGAIN"))
            continue;
        waited = waited || refused;
        if (call == "openat" && !steps.empty() && steps.back().call == "flock" && steps.back().line.contains("EAGAIN")
            && paths.value(0).endsWith(QLatin1String(".lock")))
            continue;
        const auto path = std::find_if(paths.cbegin(), paths.cend(), [&](const QString &each) { return stable.contains(each); });
        if (path != paths.cend() && !waited)
            steps.push_back({call, line, *path, onPath[{call, *path}]});
        else
            steps.push_back({call, line, QString(), nthInRun});
    }
    return steps;
}

// The call strace saw last before the copy was killed, or held there: the
// copy, or nothing when it was neither.
inline QByteArray killedIn(const QString &traceFile)
{
    const QList<QByteArray> calls = mainThreadCalls(traceFile);
    for (qsizetype i = calls.size() - 1; i > 0; --i)
        if (calls[i].startsWith("+++ killed by SIGKILL"))
            return calls[i - 1];
    if (!calls.isEmpty() && calls.last().endsWith("(DELAYED)"))
        return calls.last();
    return {};
}

// strace options that find the step, tracing that call alone into
// traceFile so that the test can see where the copy was stopped, and do
// what is asked there.
inline QStringList atStep(const FileStep &step, const QString &traceFile, const QString &what)
{
    QStringList options{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"),
                        traceFile};
    if (!step.path.isEmpty())
        options << QStringLiteral("-P") << step.path;
    return options << QStringLiteral("-e") << QStringLiteral("trace=") + QString::fromLatin1(step.call)
                   << QStringLiteral("-e")
                   << QStringLiteral("inject=%1:%2:when=%3").arg(QString::fromLatin1(step.call), what).arg(step.nth);
}

// The options with the copy's wait for a held lock drawn out to one try:
// its first sleep between tries lasts longer than the whole wait. strace
// sees the sleep only where no -P option hides it, as in the steps counted
// in the whole run.
inline QStringList drawnOutWait(QStringList options)
{
    for (QString &option : options)
        if (option.startsWith(QLatin1String("trace=")))
            option += QLatin1String(",clock_nanosleep");
    return options << QStringLiteral("-e") << QStringLiteral("inject=clock_nanosleep:delay_exit=1500000:when=1");
}

// Kills the copy as it comes to the step.
inline QStringList killingAt(const FileStep &step, const QString &traceFile)
{
    return atStep(step, traceFile, QStringLiteral("signal=KILL"));
}

// Whether strace can kill at the step itself; if not, the copy is held at
// the end of the step before (holdingAfter) and killed there (KillWhenHeld).
inline bool killableAt(const FileStep &step)
{
    return !step.path.isEmpty() || countedAlike(step.call);
}

// Holds the copy for 30 s once the step is done.
inline QStringList holdingAfter(const FileStep &step, const QString &traceFile)
{
    return atStep(step, traceFile, QStringLiteral("delay_exit=30000000"));
}

// Holds the copy for ms before it makes the step.
inline QStringList holdingAt(const FileStep &step, int ms)
{
    return atStep(step, QStringLiteral("/dev/null"), QStringLiteral("delay_enter=%1").arg(qint64(ms) * 1000));
}

inline long systemCallNumber(const QByteArray &call)
{
    static const std::map<QByteArray, long> kNumbers{
        {"openat", SYS_openat},       {"write", SYS_write},       {"fsync", SYS_fsync},
        {"fdatasync", SYS_fdatasync}, {"rename", SYS_rename},     {"renameat", SYS_renameat},
        {"renameat2", SYS_renameat2}, {"unlink", SYS_unlink},     {"unlinkat", SYS_unlinkat},
        {"flock", SYS_flock},         {"linkat", SYS_linkat},     {"ftruncate", SYS_ftruncate}};
    const auto found = kNumbers.find(call);
    return found == kNumbers.end() ? -1 : found->second;
}

// The state letter of a process ('t' when its tracer holds it), or 0.
inline char processState(pid_t pid)
{
    return safefile::processState(pid);
}

// Kills the copy under strace with SIGKILL once strace holds it inside the
// call numbered number, from a thread of its own while the test waits on the
// copy's answers; a copy killed so runs no instruction of its own again.
// strace would keep the copy in its last stop until the hold is over, and
// answers nothing but SIGKILL meanwhile, so it is killed too, having written
// out the call it holds: the copy's kill is on its way and nothing of the
// copy's own runs before it. Held means seen stopped in the call at two
// looks 50 ms apart: strace stops it at every call of that kind, but only
// for a moment.
class KillWhenHeld
{
public:
    KillWhenHeld(pid_t wrapper, long number)
        : m_thread([this, wrapper, number] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            const auto held = [number](pid_t copy) { return processState(copy) == 't' && ::inSystemCall(copy, number); };
            while (!m_stop && std::chrono::steady_clock::now() < deadline) {
                const pid_t copy = wrappedChild(wrapper);
                if (copy > 0 && held(copy)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (!held(copy))
                        continue;
                    m_killed = ::kill(copy, SIGKILL) == 0;
                    ::kill(wrapper, SIGKILL);
                    // Gone only once reaped: until then a copy that looks
                    // for its pid finds it.
                    while (processState(copy) != 0 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~KillWhenHeld()
    {
        m_stop = true;
        m_thread.join();
    }
    KillWhenHeld(const KillWhenHeld &) = delete;
    KillWhenHeld &operator=(const KillWhenHeld &) = delete;

    bool killed() const { return m_killed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

inline QStringList tracingSteps(const QString &traceFile)
{
    return {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), traceFile,
            QStringLiteral("-e"), QStringLiteral("trace=") + QLatin1String(kFileCalls)};
}

// How a step reads in a message: "rename #1 (registry.reg.moxabell-new)".
inline QString describe(const FileStep &step, const QString &folder)
{
    QStringList names;
    for (const QString &path : pathsIn(step.line, folder))
        names << QFileInfo(path).fileName();
    return QStringLiteral("%1 #%2 (%3)").arg(QString::fromLatin1(step.call)).arg(step.nth).arg(names.join(u' '));
}

// What the store holds: how often each name stands in the tables, and the
// settings as text (empty when the value is missing).
struct StoreView {
    bool exists = false;
    std::map<QString, int> names;
    QByteArray sound;
    QByteArray lastLevel;
    // Whether either setting is there at all, whatever its value.
    bool holdsSettings = false;
    int count(const QString &name) const
    {
        const auto found = names.find(name);
        return found == names.end() ? 0 : found->second;
    }
};

inline StoreView viewStore(const ConfigFolder &folder)
{
    StoreView view;
    QFile file(folder.store());
    if (!file.open(QIODevice::ReadOnly))
        return view;
    view.exists = true;
    const RegIniFile store(QLatin1String(kStoreBaseKey), file.readAll());
    HighScoreTable tables;
    loadRecords(store, tables);
    for (const HighScoreRow &row : tables)
        for (const shighScore &entry : row)
            ++view.names[entry.name.text()];
    view.sound = store.ReadString(QLatin1String(kSettingsSection), QStringLiteral("Sound"), QByteArray());
    view.lastLevel = store.ReadString(QLatin1String(kSettingsSection), QStringLiteral("LastDifficulty"), QByteArray());
    view.holdsSettings = store.holds(QLatin1String(kSettingsSection), QStringLiteral("Sound"))
        || store.holds(QLatin1String(kSettingsSection), QStringLiteral("LastDifficulty"));
    return view;
}

// Whether bytes hold the name, in either form a file of the store takes.
inline bool holdsName(const QByteArray &bytes, const QString &name)
{
    const QByteArray wide(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    return bytes.contains(name.toUtf8()) || bytes.contains(wide);
}

// A copy whose input is a named pipe of the test's own and whose output
// goes to a file, so that it lives on, and goes on, when the strace it runs
// under is killed (strace lets go of the copies it traces when it dies): its
// commands are sent at once and read one a line as it comes to them.
class LooseCopy
{
public:
    LooseCopy(const ConfigFolder &folder, const QString &name, const QStringList &straceOptions)
        : m_output(folder.home() + QStringLiteral("/") + name + QStringLiteral(".out"))
    {
        // A named pipe that this process holds open for writing (and reading,
        // so that opening it waits for nobody).
        const QString input = folder.home() + QStringLiteral("/") + name + QStringLiteral(".in");
        QFile::remove(input);
        if (::mkfifo(QFile::encodeName(input).constData(), 0600) != 0)
            return;
        m_input = ::open(QFile::encodeName(input).constData(), O_RDWR | O_CLOEXEC);
        QFile::remove(m_output);
        QList<QByteArray> arguments{"strace"};
        for (const QString &option : straceOptions)
            arguments << option.toLocal8Bit();
        arguments << QByteArray(MOXA_RECORDS_COPY);
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const QByteArray home = QFile::encodeName(folder.home());
        const QByteArray inputName = QFile::encodeName(input);
        const QByteArray outputName = QFile::encodeName(m_output);
        // What the copy and strace say on standard error, for a failure to
        // tell why a copy ended early.
        const QByteArray errorName = outputName + ".err";
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = ::open(inputName.constData(), O_RDONLY);
            const int out = ::open(outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errors = ::open(errorName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || errors < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(errors, 2) < 0)
                ::_exit(127);
            ::setenv("XDG_CONFIG_HOME", home.constData(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execvp("strace", argv.data());
            ::_exit(127);
        }
        m_strace = child;
        // strace's first children are its own tests of what the kernel
        // offers: the copy is the one that runs the game, told by its name
        // as the kernel keeps it (15 letters at most). A process between
        // fork and exec, or on its way out, may show no name at all: that
        // is no sign of the copy.
        const QByteArray copyName =
            QFile::encodeName(QFileInfo(QStringLiteral(MOXA_RECORDS_COPY)).fileName()).left(15);
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_copy == 0) {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_strace));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
                    QFile command(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
                    if (command.open(QIODevice::ReadOnly) && command.readAll().trimmed() == copyName)
                        m_copy = pid_t(pid.toInt());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~LooseCopy()
    {
        if (processState(m_copy) != 0)
            ::kill(m_copy, SIGKILL);
        if (m_strace > 0) {
            ::kill(m_strace, SIGKILL);
            ::waitpid(m_strace, nullptr, 0);
        }
        if (m_input >= 0)
            ::close(m_input);
    }
    LooseCopy(const LooseCopy &) = delete;
    LooseCopy &operator=(const LooseCopy &) = delete;

    pid_t copyPid() const { return m_copy; }
    pid_t stracePid() const { return m_strace; }
    void send(const QStringList &commands)
    {
        QByteArray all;
        for (const QString &command : commands)
            all += command.toUtf8() + '\n';
        (void)!::write(m_input, all.constData(), size_t(all.size()));
    }
    // Whether it is held by strace inside the call numbered number: seen
    // stopped there at two looks 50 ms apart.
    bool waitHeldIn(long number, int ms = 20000) const
    {
        const auto held = [this, number] { return processState(m_copy) == 't' && ::inSystemCall(m_copy, number); };
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && processState(m_copy) != 0) {
            if (held()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (held())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Killed where it is held: it runs no instruction of its own again.
    void kill()
    {
        ::kill(m_copy, SIGKILL);
        ::kill(m_strace, SIGKILL);
        waitGone(10000);
    }
    // Let go: strace dies, and the copy goes on untraced.
    void letGo() { ::kill(m_strace, SIGKILL); }
    bool waitGone(int ms = 30000) const
    {
        const QDeadlineTimer deadline(ms);
        while (processState(m_copy) != 0 && processState(m_copy) != 'Z' && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return processState(m_copy) == 0 || processState(m_copy) == 'Z';
    }
    // Everything it said.
    QByteArray said() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Everything it and strace said on standard error.
    QByteArray errors() const
    {
        QFile file(m_output + QStringLiteral(".err"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString m_output;
    int m_input = -1;
    pid_t m_strace = 0;
    pid_t m_copy = 0;
};
