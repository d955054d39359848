#pragma once
// libpulse, opened when audio is first asked for rather than linked into the program: with libsndfile and the
// codecs it brings (eleven libraries), it was a share of every start-up, which asks the sound server nothing
// until the main page checks the microphone. Each member is libpulse's function of the same name after "pa_".

#include <string>

#include <pulse/pulseaudio.h>
#include <tl/expected.hpp>

namespace pulse_library {

// Every function the audio layer calls, by its name after "pa_".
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
    X(operation_get_state)                                                                                             \
    X(operation_cancel)                                                                                                \
    X(operation_unref)                                                                                                 \
    X(stream_new)                                                                                                      \
    X(stream_unref)                                                                                                    \
    X(stream_connect_record)                                                                                           \
    X(stream_disconnect)                                                                                               \
    X(stream_get_state)                                                                                                \
    X(stream_get_context)                                                                                              \
    X(stream_set_state_callback)                                                                                       \
    X(stream_set_read_callback)                                                                                        \
    X(stream_peek)                                                                                                     \
    X(stream_drop)                                                                                                     \
    X(sample_spec_valid)                                                                                               \
    X(usec_to_bytes)                                                                                                   \
    X(strerror)                                                                                                        \
    X(gettimeofday)                                                                                                    \
    X(timeval_add)

struct Functions {
// A member's name cannot be bracketed.
#define QUILLORBANT_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr; // NOLINT(bugprone-macro-parentheses)
    QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_MEMBER)
#undef QUILLORBANT_PULSE_MEMBER
};

// Hands `visit` each member's name and the member, for the lookup.
template <typename Visit> void each_function(Functions& table, Visit visit) {
#define QUILLORBANT_PULSE_VISIT(name) visit(#name, table.name);
    QUILLORBANT_PULSE_FUNCTIONS(QUILLORBANT_PULSE_VISIT)
#undef QUILLORBANT_PULSE_VISIT
}

// The library's file name, as the system's loader finds it.
inline constexpr const char* soname = "libpulse.so.0";

// Opens the library of that name and looks up every function; the error names the library and the loader's
// reason, or the first function it lacks.
tl::expected<Functions, std::string> open(const char* name);

// Opens libpulse once per process; every later call returns the first outcome.
tl::expected<void, std::string> load();

// The table once load() has succeeded, otherwise null.
const Functions* functions();

} // namespace pulse_library
