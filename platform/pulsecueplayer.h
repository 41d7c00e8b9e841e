#pragma once

#include "playsound.h"

#include <QStringList>

#include <memory>

namespace platform {

// The real player, for PulseAudio and PipeWire's PulseAudio server: the named waves (the wave
// resources ":/sounds/<name>") go into the server's sample cache, and a cue is one "play that
// sample" message, so the server starts it at once with no stream of ours to feed. Making the
// player does not touch the server; it connects on prepare() or on the first cue, and after losing
// the server it connects again on a later cue. A cue asked for while connecting is played when the
// connection is ready, unless it is stale by then. It runs on the GLib main loop that Qt's event
// dispatcher uses on Linux: no thread, no timer. A name whose wave is missing or unreadable is
// a silent cue.
std::unique_ptr<SoundBackend> makeWaveCuePlayer(const QStringList &cueNames);

} // namespace platform
