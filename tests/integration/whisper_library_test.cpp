#include <gtest/gtest.h>

#include <string>

#include <whisper.h>

// The recogniser is the pinned whisper.cpp built from source.
TEST(WhisperLibraryTest, IsTheExpectedVersion) {
    EXPECT_EQ(std::string(whisper_version()), "1.9.1");
    EXPECT_NE(std::string(whisper_print_system_info()).find("CPU"), std::string::npos);
}
