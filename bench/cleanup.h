#pragma once

namespace moxabench {

class Probes;

// The way out when a run is interrupted or fails: children still alive would
// keep their windows on the X server, probes left behind stay in the kernel.
void registerChild(int pidfd);
void forgetChild(int pidfd);
void closeProbesOnExit(Probes *probes);

// SIGINT, SIGTERM and SIGHUP end the run through cleanUpAndExit(3).
void installInterruption();

// One way out for an interruption and a fatal error alike; normal ends go
// through the destructors instead.
[[noreturn]] void cleanUpAndExit(int code);

} // namespace moxabench
