#pragma once

#include <QString>

#include <memory>

// Stand-in for playing the program's wave resources: a cue is started by its
// resource name, never waited for, cuts off the cue still sounding, and fails
// silently.
namespace platform {

// Where cues go. The game installs the real player at start-up; tests install a recorder.
class SoundBackend
{
public:
    virtual ~SoundBackend() = default;
    virtual void play(const QString &resourceName) = 0; // "ID_WAVECLICK", "ID_WAVEREADY", "ID_WAVESET"
    // Gets ready for the first cue ahead of it, where getting ready takes time.
    virtual void prepare() {}
};

// Fire and forget: never waits, never reports; with no backend installed nothing happens.
void PlaySound(const QString &resourceName);

// Lets the installed backend, if any, get ready for the first cue.
void prepareSound();

// Installs a backend (replacing any), returns the previous one.
std::unique_ptr<SoundBackend> setSoundBackend(std::unique_ptr<SoundBackend> backend);

} // namespace platform
