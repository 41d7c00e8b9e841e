#pragma once

#include <QString>

#include <map>
#include <memory>

class QWidget;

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

// Installs a backend (replacing any), returns the previous one.
std::unique_ptr<SoundBackend> setSoundBackend(std::unique_ptr<SoundBackend> backend);

// The real player, for PulseAudio and PipeWire's PulseAudio server: the three waves go into the
// server's sample cache, and a cue is one "play that sample" message, so the server starts it at
// once with no stream of ours to feed. Making the player does not touch the server; it connects on
// prepare() or on the first cue, and after losing the server it connects again on a later cue.
// A cue asked for while connecting is played when the connection is ready, unless it is stale by
// then. It runs on the GLib main loop that Qt's event dispatcher uses on Linux: no thread, no timer.
std::unique_ptr<SoundBackend> makeWaveCuePlayer();

// Lets the installed backend prepare once `window` has painted for the first time, so that
// start-up never waits for the sound server.
void prepareSoundAfterFirstPaint(QWidget *window);

// One sound the cue player can start and stop.
class CueVoice
{
public:
    virtual ~CueVoice() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The player's one rule, apart from any sound device so that tests can watch it: every call stops
// the cue started last, then starts the named one; an unknown name starts nothing.
class CuePlayer : public SoundBackend
{
public:
    explicit CuePlayer(std::map<QString, std::unique_ptr<CueVoice>> voices);
    void play(const QString &resourceName) override;

private:
    std::map<QString, std::unique_ptr<CueVoice>> m_voices;
    CueVoice *m_sounding = nullptr;
};

} // namespace platform
