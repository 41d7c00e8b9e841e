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
// socket pair and the two flags are all it touches.
int writeEnd = -1;
int readEnd = -1;
// Set once the first signal has been read: the run is ending, its save at
// exit still to come.
volatile std::sig_atomic_t ending = 0;
// A later signal, held until the save at exit has been made.
volatile std::sig_atomic_t heldSignal = 0;

void onSignal(int signalNumber)
{
    // Held, but told all the same: it ends a question nobody is left to
    // answer.
    if (ending)
        heldSignal = signalNumber;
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
    const int held = heldSignal;
    ending = 0;
    heldSignal = 0;
    // The save is made: what was asked for meanwhile is done now.
    if (held != 0)
        std::raise(held);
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
    ending = 1;
    emit received(byte);
}

} // namespace platform
