#include "playsound.h"

#include <utility>

namespace {

// The one backend the program's cues go to, as the platform had one sound device.
std::unique_ptr<platform::SoundBackend> &installed()
{
    static std::unique_ptr<platform::SoundBackend> backend;
    return backend;
}

} // namespace

namespace platform {

void PlaySound(const QString &resourceName)
{
    if (installed())
        installed()->play(resourceName);
}

void prepareSound()
{
    if (installed())
        installed()->prepare();
}

std::unique_ptr<SoundBackend> setSoundBackend(std::unique_ptr<SoundBackend> backend)
{
    return std::exchange(installed(), std::move(backend));
}

} // namespace platform
