#pragma once
// An open file descriptor that closes itself. Move-only; `close` reports the failure that the destructor has to
// drop, for the writes whose last error only shows there.

#include <utility>

#include <tl/expected.hpp>

#include "errors.hpp"

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    // Opens `path` with open(2)'s flags (O_CLOEXEC is added); the failure is the system's.
    static tl::expected<FileDescriptor, errors::IoError> open(const char* path, int flags, unsigned mode = 0);

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

    // Hands the descriptor to an owner of another kind (a directory stream); this one then holds none.
    int release() { return std::exchange(fd_, -1); }

    // Closes now and reports close(2)'s failure; the descriptor is gone either way.
    tl::expected<void, errors::IoError> close();

private:
    void reset();

    int fd_ = -1;
};
