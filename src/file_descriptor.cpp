/*
 * Wraps open(2) and close(2) so that a failure comes back as an IoError built from errno, read
 * straight after the call that set it.
 */
#include "file_descriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

tl::expected<FileDescriptor, errors::IoError> FileDescriptor::open(const char* path, int flags, unsigned mode) {
    const int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return tl::unexpected(errors::IoError::from_errno(errno));
    }
    return FileDescriptor(fd);
}

tl::expected<void, errors::IoError> FileDescriptor::close() {
    // The member becomes -1 before the result is known, so the destructor does not close the same
    // number again, even after a failure.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return tl::unexpected(errors::IoError::from_errno(errno));
    }
    return {};
}

void FileDescriptor::reset() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}
