/*
 * Turns failures from errno, std::error_code and JSON handling into text, in one form for the user
 * and one for the logs. display() puts a prefix chosen by the kind in front of the carried text,
 * while debug() wraps the quoted text in the kind's name. Both read the payload through
 * carried_text, which tries the string, then the I/O error, then the JSON error. The functions
 * share no state and only read the error they are given.
 */
#include "errors.hpp"

#include <cstring>
#include <fmt/format.h>

namespace errors {

IoError IoError::from_errno(int code) {
    return IoError{std::strerror(code), code};
}

IoError IoError::from_error_code(const std::error_code& code) {
    // Values of these two categories are treated as errno numbers, so the number is kept with its
    // text. A code of another category keeps only its message, because its value would be
    // misleading as an "os error".
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return from_errno(code.value());
    }
    return plain(code.message());
}

IoError IoError::plain(std::string message) {
    return IoError{std::move(message), std::nullopt};
}

std::string IoError::log_text() const {
    if (os_error) {
        return fmt::format("{} (os error {})", message, *os_error);
    }
    return message;
}

std::string JsonError::text() const {
    // The position is added only when both halves are known; a line without a column is left out.
    if (line && column) {
        return fmt::format("{} at line {} column {}", message, *line, *column);
    }
    return message;
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Audio:
        return "Audio";
    case ErrorKind::Whisper:
        return "Whisper";
    case ErrorKind::Paste:
        return "Paste";
    case ErrorKind::Download:
        return "Download";
    case ErrorKind::Settings:
        return "Settings";
    case ErrorKind::ModelNotLoaded:
        return "ModelNotLoaded";
    case ErrorKind::Io:
        return "Io";
    case ErrorKind::Json:
        return "Json";
    case ErrorKind::Message:
        return "Message";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Unknown";
}

namespace {
std::string carried_text(const AppError& error) {
    if (const auto* text = std::get_if<std::string>(&error.payload)) {
        return *text;
    }
    if (const auto* io = error.io_cause()) {
        return io->text();
    }
    if (const auto* json = error.json_cause()) {
        return json->text();
    }
    // ModelNotLoaded carries std::monostate and ends here with an empty text.
    return {};
}
} // namespace

std::string AppError::display() const {
    std::string carried = carried_text(*this);
    switch (kind) {
    case ErrorKind::Audio:
        return "Audio device error: " + carried;
    case ErrorKind::Whisper:
        return "Whisper error: " + carried;
    case ErrorKind::Paste:
        return "Paste error: " + carried;
    case ErrorKind::Download:
        return "Download error: " + carried;
    case ErrorKind::Settings:
        return "Settings error: " + carried;
    case ErrorKind::ModelNotLoaded:
        return "Model not loaded - call load_model first";
    case ErrorKind::Io:
        return "IO error: " + carried;
    case ErrorKind::Json:
        return "JSON error: " + carried;
    case ErrorKind::Message:
        return carried;
    }
    return carried;
}

std::string AppError::debug() const {
    if (kind == ErrorKind::ModelNotLoaded) {
        return std::string(kind_name(kind));
    }
    const IoError* io = io_cause();
    // The {:?} format quotes and escapes the text: an Io error with the message "Bad file" and
    // number 9 gives Io("Bad file (os error 9)").
    return fmt::format("{}({:?})", kind_name(kind), io ? io->log_text() : carried_text(*this));
}

} // namespace errors
