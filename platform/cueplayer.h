#pragma once

#include "playsound.h"

#include <QString>

#include <map>
#include <memory>

namespace platform {

// One sound the cue player can start and stop.
class CueVoice
{
public:
    virtual ~CueVoice() = default;
    virtual void play() = 0;
    // Cuts off this voice's sound, if it still sounds.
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
