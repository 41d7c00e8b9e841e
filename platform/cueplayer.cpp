/*
 * Keeps a pointer to the voice started last, so each play stops it before looking up and starting
 * the next; m_voices keeps ownership.
 */
#include "cueplayer.h"

namespace platform {

CuePlayer::CuePlayer(std::map<QString, std::unique_ptr<CueVoice>> voices) : m_voices(std::move(voices)) {}

void CuePlayer::play(const QString &resourceName)
{
    if (m_sounding)
        m_sounding->stop();
    const auto voice = m_voices.find(resourceName);
    m_sounding = voice == m_voices.end() ? nullptr : voice->second.get();
    if (m_sounding)
        m_sounding->play();
}

} // namespace platform
