#pragma once
// One loaded speech model, shared by handle, and the silencing of the recognition library's own log output.
// whisper.h stays out of this header; src/whisper/params.hpp has the library's settings.

#include <memory>
#include <string>

#include "errors.hpp"

struct whisper_context;

namespace whisper {

// Owns one whisper.cpp context made from one model file. Handles to it are shared: a transcription keeps one
// for as long as its decoding state lives, and the context is freed with the last handle.
struct Context {
    explicit Context(whisper_context* raw) noexcept : raw_(raw) {}
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    whisper_context* raw() const noexcept { return raw_; }

private:
    whisper_context* raw_;
};

namespace context {

// Loads a model file with the recogniser's context settings. Anything but a regular file at the path (a FIFO,
// a device) is refused as the stored files are, an `Io` error, before it is read; a file the library refuses
// (or throws on) fails with damaged_model_text, which tells the user how to mend it.
Result<std::shared_ptr<Context>> load_whisper_context(const std::string& path);
std::string damaged_model_text(const std::string& path);

// Discards every log line of whisper.cpp and ggml from now on. Start-up calls it once, before any other
// thread uses the library.
void silence_library_logs();

} // namespace context
} // namespace whisper
