#include "whisper/context.hpp"

#include <fmt/format.h>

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
    whisper_context* raw = nullptr;
    try {
        raw = whisper_init_from_file_with_params_no_state(path.c_str(), context_params());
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
