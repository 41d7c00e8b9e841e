#pragma once

#include <QByteArray>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/scache.h>
#include <pulse/stream.h>

namespace platform {

// The sound server's client library is loaded when the player first connects, once the window
// has painted: mapped before main, it and the libraries it brings (sound file codecs among them)
// would hold start-up back for a sound that is wanted only later.
#define MOXA_PULSE_CALLS(X) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_state) \
    X(pa_context_kill_sink_input) \
    X(pa_context_new) \
    X(pa_context_play_sample_with_proplist) \
    X(pa_context_set_state_callback) \
    X(pa_context_unref) \
    X(pa_glib_mainloop_free) \
    X(pa_glib_mainloop_get_api) \
    X(pa_glib_mainloop_new) \
    X(pa_operation_unref) \
    X(pa_stream_connect_upload) \
    X(pa_stream_finish_upload) \
    X(pa_stream_get_state) \
    X(pa_stream_new) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_unref) \
    X(pa_stream_write) \
    X(pa_strerror) \

// The calls the cue player makes, found in the library once it is loaded.
struct PulseCalls {
#define MOXA_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    MOXA_PULSE_CALLS(MOXA_PULSE_POINTER)
#undef MOXA_PULSE_POINTER
};

// Fills `calls`, or says why not: the library is missing, or lacks a call. The GLib glue brings the
// client library with it; neither is unloaded, as a mapped library costs nothing while unused.
bool loadPulse(PulseCalls &calls, QByteArray &why);

} // namespace platform
