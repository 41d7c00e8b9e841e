#include "signals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array kSignals{SIGTERM, SIGHUP, SIGINT};

// A signal handler can reach nothing but globals; these two ends of one
// socket pair are all it touches.
int writeEnd = -1;
int readEnd = -1;

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full socket means a signal is already waiting to be read: enough.
    if (::write(writeEnd, &byte, 1) < 0) {
    }
    errno = savedErrno;
}

// What the deadline writes: set before the alarm, read only by its handler.
char lostMessage[1024];
std::size_t lostLength = 0;

void onDeadline(int)
{
    if (::write(STDERR_FILENO, lostMessage, lostLength) < 0) {
    }
    _exit(1);
}

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (writeEnd >= 0)
        throw std::logic_error("termination signals are already taken");
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0)
        throw std::runtime_error("cannot make a socket for signals");
    writeEnd = ends[0];
    readEnd = ends[1];
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals()
{
    setHandler(SIG_DFL);
    notifier->setEnabled(false);
    ::close(writeEnd);
    ::close(readEnd);
    writeEnd = readEnd = -1;
}

void TerminationSignals::setDeadline(std::chrono::seconds within, const QByteArray &lost)
{
    lostLength = std::min(std::size_t(lost.size()), sizeof lostMessage);
    std::memcpy(lostMessage, lost.constData(), lostLength);
    struct sigaction action {};
    action.sa_handler = onDeadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(unsigned(within.count()));
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    if (::read(readEnd, &byte, 1) != 1)
        return;
    emit received(byte);
}

} // namespace platform
