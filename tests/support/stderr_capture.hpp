#pragma once
// Captures what the process writes to standard error (file descriptor 2) until finish() or destruction.
// Every test runs in a process of its own, so redirecting the descriptor touches no other test.

#include <cstdio>
#include <string>

#include <unistd.h>

namespace test_support {

class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written so far; capturing goes on.
    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof(buffer), at);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

    // Stops capturing and returns everything written meanwhile.
    std::string finish() {
        std::string out = text();
        restore();
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    std::FILE* file_;
    int saved_ = -1;
};

} // namespace test_support
