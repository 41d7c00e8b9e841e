#pragma once

#include <QByteArray>
#include <QObject>

#include <chrono>

class QSocketNotifier;

namespace platform {

// Hands SIGTERM, SIGHUP and SIGINT over to the event loop. The handler itself
// only writes the signal's number into a socket; `received` is emitted when
// the loop reads it, so anything may be done there. One signal ends the run;
// a later one is emitted too (it may end a question asked at exit) and
// changes nothing else: the run ends with the status its save at exit gives
// it. One instance at a time; its end restores the defaults.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // Once a signal has ended the run, the program must be gone soon, even
    // if the disk it saves to hangs: after `within`, `lost` is written to
    // standard error and the program exits with status 1. A deadline of 0
    // takes it away.
    static void setDeadline(std::chrono::seconds within, const QByteArray &lost);

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};

} // namespace platform
