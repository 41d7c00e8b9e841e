#pragma once

// Stand-ins that let a test drive the main window: a clock set by hand, draws
// of the random generator chosen by the test, message boxes answered without
// a player, and records of the cues and shell requests the program makes.
// Each restores the real service when it goes. And the way a test reaches a
// part of a window: by its object name, as the form names it.

#include "privateconfig.h"
#include "messagebox.h"
#include "shell.h"
#include "tickcount.h"
#include "playsound.h"
#include "randomsource.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

// One log of what happened, in order, so a test can tell whether a cue came
// before or after a reading of the clock.
using EventLog = QStringList;

class FakeClock
{
public:
    explicit FakeClock(std::uint32_t start = 1000, EventLog *log = nullptr)
        : now(start)
    {
        previous = platform::setTickSource([this, log] {
            if (log)
                log->append(QStringLiteral("tick"));
            return now;
        });
    }
    ~FakeClock() { platform::setTickSource(previous); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    std::uint32_t now;

private:
    platform::TickSource previous;
};

// The random generator's draws, in place of the standard generator: first
// the values a test lays down, then draws from a generator seeded with
// `seed`, so that a test sees the same places on every run.
class ScriptedRandom
{
public:
    explicit ScriptedRandom(std::deque<int> first = {}, unsigned seed = 1)
        : next(std::move(first))
        , generator(seed)
    {
        previous = platform::setRandomSource([this] {
            ++drawn;
            if (next.empty())
                return std::uniform_int_distribution<int>(0, RAND_MAX)(generator);
            const int value = next.front();
            next.pop_front();
            return value;
        });
    }
    ~ScriptedRandom() { platform::setRandomSource(previous); }
    ScriptedRandom(const ScriptedRandom &) = delete;
    ScriptedRandom &operator=(const ScriptedRandom &) = delete;

    std::deque<int> next;
    int drawn = 0;

private:
    std::minstd_rand generator;
    platform::RandomSource previous;
};

class MessageBoxAnswerer
{
public:
    explicit MessageBoxAnswerer(int answer = platform::IDOK)
        : answer(answer)
    {
        previous = platform::setMessageBoxHandler([this](const platform::MessageBoxRequest &request) {
            shown.push_back(request);
            return this->answer;
        });
    }
    ~MessageBoxAnswerer() { platform::setMessageBoxHandler(previous); }
    MessageBoxAnswerer(const MessageBoxAnswerer &) = delete;
    MessageBoxAnswerer &operator=(const MessageBoxAnswerer &) = delete;

    int answer;
    std::vector<platform::MessageBoxRequest> shown;

private:
    platform::MessageBoxHandler previous;
};

class SoundRecorder
{
public:
    explicit SoundRecorder(EventLog *log)
    {
        class Backend : public platform::SoundBackend
        {
        public:
            explicit Backend(EventLog *log) : log(log) {}
            void play(const QString &name) override { log->append(name); }

        private:
            EventLog *log;
        };
        previous = platform::setSoundBackend(std::make_unique<Backend>(log));
    }
    ~SoundRecorder() { platform::setSoundBackend(std::move(previous)); }
    SoundRecorder(const SoundRecorder &) = delete;
    SoundRecorder &operator=(const SoundRecorder &) = delete;

private:
    std::unique_ptr<platform::SoundBackend> previous;
};

class ShellRecorder
{
public:
    ShellRecorder()
    {
        previous = platform::setShellHandler([this](const platform::ShellRequest &request) {
            requests.push_back(request);
        });
    }
    ~ShellRecorder() { platform::setShellHandler(previous); }
    ShellRecorder(const ShellRecorder &) = delete;
    ShellRecorder &operator=(const ShellRecorder &) = delete;

    std::vector<platform::ShellRequest> requests;

private:
    platform::ShellHandler previous;
};

// Runs `action` on the next modal window to open (the name entry, say), once
// it has opened.
inline void whenModalOpens(std::function<void(QWidget *)> action)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
}

// The part of `window` the form names `objectName`. A part that is not there
// (a name mistyped, a part the form no longer has) ends the run with its
// name, rather than leaving the test to go on with nothing.
template<class T>
T *part(const QObject &window, const char *objectName)
{
    T *found = window.findChild<T *>(QLatin1String(objectName));
    if (!found)
        qFatal("%s has no %s named %s", qPrintable(window.objectName()), T::staticMetaObject.className(),
               objectName);
    return found;
}
