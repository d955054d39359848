#pragma once
// libpulse, opened when audio input is first asked for rather than linked into the program: with libsndfile
// and the codecs it brings, it is over a megabyte of every process and a share of every start-up, while only
// recording and the device list use it. The table holds libpulse's functions under their names without "pa_".

#include <string>

#include <pulse/pulseaudio.h>
#include <tl/expected.hpp>

namespace pulse_library {

#define QUILLORBANT_PULSE_FUNCTIONS(X)                                                                                 \
    X(threaded_mainloop_new)                                                                                           \
    X(threaded_mainloop_free)                                                                                          \
    X(threaded_mainloop_start)                                                                                         \
    X(threaded_mainloop_stop)                                                                                          \
    X(threaded_mainloop_lock)                                                                                          \
    X(threaded_mainloop_unlock)                                                                                        \
    X(threaded_mainloop_wait)                                                                                          \
    X(threaded_mainloop_signal)                                                                                        \
    X(threaded_mainloop_get_api)                                                                                       \
    X(threaded_mainloop_set_name)                                                                                      \
    X(context_new)                                                                                                     \
    X(context_unref)                                                                                                   \
    X(context_connect)                                                                                                 \
    X(context_disconnect)                                                                                              \
    X(context_get_state)                                                                                               \
    X(context_set_state_callback)                                                                                      \
    X(context_errno)                                                                                                   \
    X(context_get_server_info)                                                                                         \
    X(context_get_source_info_list)                                                                                    \
    X(context_get_source_info_by_name)                                                                                 \
    X(stream_new)                                                                                                      \
    X(stream_unref)                                                                                                    \
    X(stream_connect_record)                                                                                           \
    X(stream_disconnect)                                                                                               \
    X(stream_get_state)                                                                                                \
    X(stream_set_state_callback)                                                                                       \
    X(stream_set_read_callback)                                                                                        \
    X(stream_get_context)                                                                                              \
    X(stream_peek)                                                                                                     \
    X(stream_drop)                                                                                                     \
    X(operation_unref)                                                                                                 \
    X(operation_get_state)                                                                                             \
    X(operation_cancel)                                                                                                \
    X(strerror)                                                                                                        \
    X(gettimeofday)                                                                                                    \
    X(timeval_add)                                                                                                     \
    X(usec_to_bytes)                                                                                                   \
    X(sample_spec_valid)

struct Functions {
#define QUILLORBANT_PULSE_MEMBER(name) decltype(&pa_##name) name;
    QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_MEMBER)
#undef QUILLORBANT_PULSE_MEMBER
};

// The library's file name, as the system's loader finds it.
inline constexpr const char* soname = "libpulse.so.0";

// Opens libpulse and looks up every function, once per process; every later call returns the first outcome.
// The table lives as long as the process.
tl::expected<const Functions*, std::string> load();

} // namespace pulse_library
