#include <gtest/gtest.h>

#include "errors.hpp"

namespace {

TEST(AppErrorTest, DisplayTextsFrameTheCarriedText) {
    const struct {
        AppError error;
        std::string display;
        std::string debug;
    } cases[] = {
        {AppError::audio("no device"), "Audio device error: no device", "Audio(\"no device\")"},
        {AppError::whisper("bad model"), "Whisper error: bad model", "Whisper(\"bad model\")"},
        {AppError::paste("x"), "Paste error: x", "Paste(\"x\")"},
        {AppError::download("HTTP 404"), "Download error: HTTP 404", "Download(\"HTTP 404\")"},
        {AppError::settings("app data dir: unknown path"), "Settings error: app data dir: unknown path",
         "Settings(\"app data dir: unknown path\")"},
        {AppError::model_not_loaded(), "Model not loaded - call load_model first", "ModelNotLoaded"},
        // The user reads the system's words; the number is for the log.
        {AppError(errors::IoError::from_errno(2)), "IO error: No such file or directory",
         "Io(\"No such file or directory (os error 2)\")"},
        {AppError(errors::JsonError{"expected value", 3, 7}), "JSON error: expected value at line 3 column 7",
         "Json(\"expected value at line 3 column 7\")"},
        {AppError(errors::JsonError{"missing field `text`", std::nullopt, std::nullopt}),
         "JSON error: missing field `text`", "Json(\"missing field `text`\")"},
        // A command's own text reaches the page without a frame.
        {AppError::message("Transcription entry not found"), "Transcription entry not found",
         "Message(\"Transcription entry not found\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(AppErrorTest, OnlyIoAndJsonCarryACause) {
    EXPECT_NE(AppError(errors::IoError::from_errno(13)).io_cause(), nullptr);
    EXPECT_NE(AppError(errors::JsonError{"x", {}, {}}).json_cause(), nullptr);
    const AppError plain = AppError::audio("x");
    EXPECT_EQ(plain.io_cause(), nullptr);
    EXPECT_EQ(plain.json_cause(), nullptr);
}

TEST(AppErrorTest, DebugFormQuotesControlCharacters) {
    EXPECT_EQ(AppError::paste("a\"b\n").debug(), "Paste(\"a\\\"b\\n\")");
}

} // namespace
