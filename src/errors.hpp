#pragma once
// The one error type of the core. Operations and commands return Result<T>; the command binder turns an AppError
// into its display text, the text the page receives.

#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <tl/expected.hpp>

namespace errors {

// An operating-system or file-level failure. Its own text is the system's description of the error number in
// plain words, as the user is shown it; the logs' form adds the number (" (os error N)"). Errors without a number
// carry a plain text.
struct IoError {
    std::string message;
    std::optional<int> os_error;

    static IoError from_errno(int code);
    static IoError from_error_code(const std::error_code& code);
    static IoError plain(std::string message);
    std::string text() const { return message; }
    std::string log_text() const;
};

// A JSON reader's or writer's fault, with its position when it has one.
struct JsonError {
    std::string message;
    std::optional<std::size_t> line;
    std::optional<std::size_t> column;

    std::string text() const;
};

// Message is a command's own text, shown as it is; the eight kinds before it frame what they carry.
enum class ErrorKind { Audio, Whisper, Paste, Download, Settings, ModelNotLoaded, Io, Json, Message };

struct AppError {
    ErrorKind kind;
    std::variant<std::monostate, std::string, IoError, JsonError> payload;

    static AppError audio(std::string text) { return {ErrorKind::Audio, std::move(text)}; }
    static AppError whisper(std::string text) { return {ErrorKind::Whisper, std::move(text)}; }
    static AppError paste(std::string text) { return {ErrorKind::Paste, std::move(text)}; }
    static AppError download(std::string text) { return {ErrorKind::Download, std::move(text)}; }
    static AppError settings(std::string text) { return {ErrorKind::Settings, std::move(text)}; }
    static AppError model_not_loaded() { return {ErrorKind::ModelNotLoaded, std::monostate{}}; }
    // A text of the command's own ("Transcription entry not found"): its display text is the text unchanged.
    static AppError message(std::string text) { return {ErrorKind::Message, std::move(text)}; }
    // Implicit on purpose: file operations pass I/O and JSON failures upward as they are.
    AppError(IoError error) : kind(ErrorKind::Io), payload(std::move(error)) {}
    AppError(JsonError error) : kind(ErrorKind::Json), payload(std::move(error)) {}

    // The text a command returns to the front end.
    std::string display() const;
    // The kind's name with the carried value (an I/O error with its number), for logs and tests.
    std::string debug() const;
    // The carried I/O or JSON error, or nothing for the other kinds.
    const IoError* io_cause() const { return std::get_if<IoError>(&payload); }
    const JsonError* json_cause() const { return std::get_if<JsonError>(&payload); }

private:
    AppError(ErrorKind k, std::variant<std::monostate, std::string, IoError, JsonError> p)
        : kind(k), payload(std::move(p)) {}
};

std::string_view kind_name(ErrorKind kind);

} // namespace errors

using errors::AppError;
template <typename T> using Result = tl::expected<T, AppError>;
using tl::unexpected;
