/*
 * Opens the PulseAudio GLib main loop library at run time and looks up each call MOXA_PULSE_CALLS
 * lists, stopping at the first failure with its reason in why.
 */
#include "pulselibrary.h"

#include <dlfcn.h>

namespace platform {

bool loadPulse(PulseCalls &calls, QByteArray &why)
{
    void *library = dlopen("libpulse-mainloop-glib.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        why = dlerror();
        return false;
    }
// On a missing symbol it returns at once, leaving later pointers as they were and the library
// still open.
#define MOXA_PULSE_RESOLVE(name)                                                                                      \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                                      \
    if (!calls.name) {                                                                                                 \
        why = "no " #name " in the sound library";                                                                    \
        return false;                                                                                                  \
    }
    MOXA_PULSE_CALLS(MOXA_PULSE_RESOLVE)
#undef MOXA_PULSE_RESOLVE
    return true;
}

} // namespace platform
