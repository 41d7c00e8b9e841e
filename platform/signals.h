#pragma once

#include <QObject>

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

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};

} // namespace platform
