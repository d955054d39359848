#include "whisper/context.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <unistd.h>

#include "stored_file.hpp"
#include "whisper/model_file.hpp"
#include "whisper/params.hpp"

namespace whisper {

Context::~Context() {
    try {
        whisper_free(raw_);
    } catch (...) {
        // Nothing may leave a destructor; the memory is lost at worst.
    }
}

namespace context {
namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// The model's bytes for the library, from a descriptor opened and checked here: the library's own open of the
// path blocks on a FIFO put there, and the load (with every start waiting for it) would never end.
struct ModelSource {
    int fd;
    bool at_end = false;
};

// Called by the library with its own buffer: reads all that was asked, or what there is. The library checks
// the end itself, so whatever a short file leaves unread is zeroed rather than left as it was.
std::size_t read_model(void* context, void* output, std::size_t size) noexcept {
    auto* source = static_cast<ModelSource*>(context);
    auto* bytes = static_cast<char*>(output);
    std::size_t done = 0;
    while (done < size && !source->at_end) {
        const ssize_t n = ::read(source->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            source->at_end = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    std::memset(bytes + done, 0, size - done);
    return done;
}

bool model_at_end(void* context) noexcept {
    return static_cast<ModelSource*>(context)->at_end;
}

void close_model(void*) noexcept {} // the descriptor's owner closes it

} // namespace

std::string damaged_model_text(const std::string& path) {
    return fmt::format("The model file {} is damaged or incomplete. Delete it on the Models tab of the settings "
                       "and download it again.",
                       path);
}

whisper_context_params context_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    return params;
}

Result<std::shared_ptr<Context>> load_whisper_context(const std::string& path) {
    auto file = stored_file::open_regular_file(path);
    if (!file) {
        return unexpected(AppError(std::move(file.error())));
    }
    // The library takes a file cut short after its vocabulary for an empty model and loads it; only a whole
    // model is loaded.
    if (!model_file::is_complete(file->get())) {
        return unexpected(AppError::message(damaged_model_text(path)));
    }
    ModelSource source{file->get()};
    whisper_model_loader loader{&source, read_model, model_at_end, close_model};
    whisper_context* raw = nullptr;
    try {
        raw = whisper_init_with_params_no_state(&loader, context_params());
    } catch (...) {
        raw = nullptr;
    }
    if (raw == nullptr) {
        // whisper.cpp refuses a file it cannot read as a model; in a file that counts as downloaded that means a
        // partial or foreign file, which only a fresh download mends.
        return unexpected(AppError::message(damaged_model_text(path)));
    }
    return std::make_shared<Context>(raw);
}

void silence_library_logs() {
    whisper_log_set(discard_log, nullptr);
    ggml_log_set(discard_log, nullptr);
}

} // namespace context
} // namespace whisper
