#include "whisper/model_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stored_file.hpp"

namespace whisper::model_file {
namespace {

constexpr std::uint32_t ggml_magic = 0x67676d6c;
// Bounds no real model comes near; past them a header is garbage, and the arithmetic below stays in range.
constexpr std::int32_t max_dimension = 1 << 20;
constexpr std::int32_t max_layers = 1024;
constexpr std::int32_t max_name = 1024;

// Sequential reads over pread(2) through a window of one page (the tensors' headers lie far apart), and skips
// that only move the position.
class Reader {
public:
    Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    template <typename T> bool read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!fill(sizeof value)) {
            return false;
        }
        std::memcpy(&value, window_.data() + (pos_ - window_at_), sizeof value);
        pos_ += sizeof value;
        return true;
    }

    bool skip(std::uint64_t bytes) {
        if (bytes > size_ - pos_) {
            return false;
        }
        pos_ += bytes;
        return true;
    }

    bool at_end() const { return pos_ == size_; }

private:
    // Makes the window hold [pos_, pos_ + bytes).
    bool fill(std::size_t bytes) {
        if (bytes > size_ - pos_) {
            return false;
        }
        if (pos_ >= window_at_ && pos_ + bytes <= window_at_ + window_len_) {
            return true;
        }
        window_at_ = pos_;
        window_len_ = 0;
        while (window_len_ < bytes) {
            const ssize_t n = ::pread(fd_, window_.data() + window_len_, window_.size() - window_len_,
                                      static_cast<off_t>(window_at_ + window_len_));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            window_len_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::array<char, 4096> window_{};
    std::uint64_t window_at_ = 0;
    std::size_t window_len_ = 0;
};

bool read_positive(Reader& in, std::int32_t& value, std::int32_t limit) {
    return in.read(value) && value > 0 && value <= limit;
}

struct Layers {
    std::int32_t audio = 0;
    std::int32_t text = 0;
};

// The magic and the eleven hyper-parameters, of which the layer counts fix the number of tensors.
bool read_header(Reader& in, Layers& layers) {
    std::uint32_t magic = 0;
    if (!in.read(magic) || magic != ggml_magic) {
        return false;
    }
    std::array<std::int32_t, 11> params{};
    for (std::size_t i = 0; i + 1 < params.size(); ++i) {
        if (!read_positive(in, params[i], max_dimension)) {
            return false;
        }
    }
    std::int32_t ftype = 0;
    if (!in.read(ftype) || ftype < 0) {
        return false;
    }
    layers.audio = params[4];
    layers.text = params[8];
    return layers.audio <= max_layers && layers.text <= max_layers;
}

// The mel filter bank and the vocabulary, skipped over.
bool skip_filters_and_vocabulary(Reader& in) {
    std::int32_t n_mel = 0;
    std::int32_t n_fft = 0;
    if (!in.read(n_mel) || !in.read(n_fft) || n_mel < 0 || n_fft < 0 || n_mel > max_dimension ||
        n_fft > max_dimension) {
        return false;
    }
    if (!in.skip(std::uint64_t{4} * static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft))) {
        return false;
    }
    std::int32_t n_vocab = 0;
    if (!in.read(n_vocab) || n_vocab < 0 || n_vocab > max_dimension) {
        return false;
    }
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::uint32_t length = 0;
        if (!in.read(length) || !in.skip(length)) {
            return false;
        }
    }
    return true;
}

// One tensor: its header, its name and its data, skipped over.
bool skip_tensor(Reader& in) {
    std::int32_t n_dims = 0;
    std::int32_t name_length = 0;
    std::int32_t type = 0;
    if (!read_positive(in, n_dims, 4) || !read_positive(in, name_length, max_name) || !in.read(type) || type < 0 ||
        type >= GGML_TYPE_COUNT) {
        return false;
    }
    const auto ggml_type = static_cast<enum ggml_type>(type);
    if (ggml_blck_size(ggml_type) <= 0 || ggml_type_size(ggml_type) == 0) {
        return false; // a type the library no longer has
    }
    std::array<std::int32_t, 4> ne{1, 1, 1, 1};
    for (std::int32_t i = 0; i < n_dims; ++i) {
        if (!read_positive(in, ne[static_cast<std::size_t>(i)], max_dimension)) {
            return false;
        }
    }
    // As the library reads it: a row of ne[0] elements in the tensor's type, times the other dimensions; a
    // foreign header may ask for more than 64 bits hold.
    std::uint64_t bytes = ggml_row_size(ggml_type, ne[0]);
    for (std::size_t i = 1; i < ne.size(); ++i) {
        const auto n = static_cast<std::uint64_t>(ne[i]);
        if (bytes > UINT64_MAX / n) {
            return false;
        }
        bytes *= n;
    }
    return in.skip(static_cast<std::uint64_t>(name_length)) && in.skip(bytes);
}

} // namespace

bool is_complete(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    Reader in(fd, static_cast<std::uint64_t>(st.st_size));
    Layers layers;
    if (!read_header(in, layers) || !skip_filters_and_vocabulary(in)) {
        return false;
    }
    // What the recogniser makes for these layer counts: the encoder's 7 tensors and 15 per layer, the decoder's
    // 4 and 24 per layer. It loads every one of them from the file and refuses a file with fewer.
    const std::int64_t expected = 11 + 15 * std::int64_t{layers.audio} + 24 * std::int64_t{layers.text};
    std::int64_t tensors = 0;
    while (!in.at_end()) {
        if (!skip_tensor(in) || ++tensors > expected) {
            return false;
        }
    }
    return tensors == expected;
}

bool is_complete(const std::filesystem::path& path) {
    auto file = stored_file::open_regular_file(path);
    if (!file) {
        return false;
    }
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) {
        return false;
    }
    // The file as it stands: a copy still being written, or one replaced, is another.
    using Stand = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;
    const Stand stand{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    static std::mutex mutex;
    static std::map<std::string, std::pair<Stand, bool>> known; // one entry per path: its last answer
    {
        const std::lock_guard lock(mutex);
        if (const auto it = known.find(path.string()); it != known.end() && it->second.first == stand) {
            return it->second.second;
        }
    }
    const bool complete = is_complete(file->get());
    const std::lock_guard lock(mutex);
    known[path.string()] = {stand, complete};
    return complete;
}

} // namespace whisper::model_file
