/*
 * Turns a crash dump into one run of bytes and back, and parses two inputs: a process's stat line
 * and a descriptor read up to a limit. The bytes carry no field names, so encode and decode must
 * go through the same fields in the same order, and a change to one needs the same change in the
 * other. Decoding is all or nothing: input that is short, too long or mismatched gives none, never
 * a partly filled dump.
 */
#include "crash/native_dump.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>

#include <unistd.h>

namespace crash::native {
namespace {

// "QCD1". The dump is read by the same build that wrote it (the companion hands it to the program it
// serves), so its numbers are in the machine's own order.
constexpr std::uint32_t dump_magic = 0x51434431;

template <typename T> void put(std::string& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 32-bit length and then the bytes: "abc" takes 4 + 3 = 7 bytes, an empty text just the 4 of its
// length.
void put_text(std::string& out, std::string_view text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Takes from the front of the bytes; false once they run short.
struct Reader {
    std::string_view rest;

    template <typename T> bool take(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (rest.size() < sizeof value) {
            return false;
        }
        std::memcpy(&value, rest.data(), sizeof value);
        rest.remove_prefix(sizeof value);
        return true;
    }

    bool take_text(std::string& text) {
        std::uint32_t size = 0;
        // The length is held against what is left before anything is copied, so a length of 4000
        // with 10 bytes remaining fails without an allocation.
        if (!take(size) || rest.size() < size) {
            return false;
        }
        text.assign(rest.substr(0, size));
        rest.remove_prefix(size);
        return true;
    }
};

} // namespace

std::string encode(const CrashDump& dump) {
    std::string out;
    put(out, dump_magic);
    put(out, dump.record);
    put(out, dump.session_age_s);
    put_text(out, dump.maps);
    put_text(out, dump.thread_name);
    put_text(out, dump.session);
    put(out, static_cast<std::uint32_t>(dump.stack.size()));
    for (const auto& [address, bytes] : dump.stack) {
        put(out, address);
        put_text(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    return out;
}

std::optional<CrashDump> decode(std::string_view bytes) {
    Reader in{bytes};
    std::uint32_t magic = 0;
    CrashDump dump;
    std::uint32_t pages = 0;
    // The order of these takes is the layout itself, and the first failure stops the chain. The
    // page count is bounded here, before the loop below relies on it.
    if (!in.take(magic) || magic != dump_magic || !in.take(dump.record) ||
        dump.record.magic != CrashRecord::expected_magic || !in.take(dump.session_age_s) || !in.take_text(dump.maps) ||
        !in.take_text(dump.thread_name) || !in.take_text(dump.session) || !in.take(pages) || pages > max_stack_pages) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < pages; ++i) {
        std::uint64_t address = 0;
        std::string page;
        if (!in.take(address) || !in.take_text(page) || page.size() != stack_page_size) {
            return std::nullopt;
        }
        dump.stack[address].assign(page.begin(), page.end());
    }
    // Leftover bytes mean the input is not one whole dump, even though every field was read.
    if (!in.rest.empty()) {
        return std::nullopt;
    }
    return dump;
}

std::optional<ProcessStat> process_stat(std::string_view text) {
    // "<pid> (<name>) <state> ..." with the start time the 22nd field; the name may hold blanks and parentheses.
    const auto name_end = text.rfind(')');
    if (name_end == std::string_view::npos) {
        return std::nullopt;
    }
    // Cutting at the last parenthesis keeps the count right for a name like "a) b": what remains
    // starts at field 3.
    text.remove_prefix(name_end + 1);
    ProcessStat stat;
    for (int field = 3; field <= 22; ++field) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(start);
        const std::string_view value = text.substr(0, text.find(' '));
        text.remove_prefix(value.size());
        if (field == 3) {
            // A state longer than one letter becomes 0, which the return below turns into none.
            stat.state = value.size() == 1 ? value[0] : '\0';
        } else if (field == 22) {
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), stat.start_time);
            if (error != std::errc() || end != value.data() + value.size()) {
                return std::nullopt;
            }
        }
    }
    return stat.state != 0 ? std::optional(stat) : std::nullopt;
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so exactly `limit` bytes still pass and at most one chunk
        // beyond it is ever held.
        if (bytes.size() > limit) {
            return std::nullopt;
        }
    }
}

} // namespace crash::native
