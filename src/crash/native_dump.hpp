#pragma once
// What a native crash's report is made from, as it travels: the crashed process's signal handler sends its
// companion a small record and then the pages of its stack, all with plain sends; the companion adds the
// crashed process's mappings and the crashed thread's name, read while the process still waits, and hands the
// whole dump to the program that makes and sends the report. Plain data and the standard library only: the
// companion is a small program of its own that links nothing else.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crash::native {

// The first message: plain data, fixed size.
struct CrashRecord {
    static constexpr std::uint32_t expected_magic = 0x51435231; // "QCR1"
    std::uint32_t magic = expected_magic;
    std::int32_t signal = 0;
    std::int32_t code = 0;     // si_code
    std::int32_t thread = 0;   // the kernel's thread id
    std::uint64_t address = 0; // the faulting address
    std::uint64_t pc = 0;      // the interrupted instruction
    std::uint64_t sp = 0;      // the interrupted stack pointer
};

// Each following message: one page of the stack at its address. A message of the address alone, 0, ends them.
inline constexpr std::size_t stack_page_size = 4096;
inline constexpr std::size_t max_stack_pages = 16;
struct StackPage {
    std::uint64_t address = 0;
    unsigned char bytes[stack_page_size] = {};
};
using StackCopy = std::map<std::uint64_t, std::vector<unsigned char>>; // page address -> bytes

struct CrashDump {
    CrashRecord record;
    StackCopy stack;
    std::string maps;         // the crashed process's /proc/<pid>/maps
    std::string thread_name;  // the crashed thread's
    std::string session;      // the run's session as the application handed it over at start; empty without one
    double session_age_s = 0; // seconds from the session's handing over to the crash
};

// The companion's end of its socket pair, and the program it serves, opened by that program as it started the
// companion; the companion's arguments name that process by its id and its start time.
inline constexpr int channel_fd = 3;
inline constexpr int program_fd = 4;
// The program started again to report a crash finds its dump on this descriptor, its environment marked so.
inline constexpr int dump_fd = 3;
inline constexpr const char* dump_mark = "QUILLORBANT_CRASH_DUMP_FD";

std::string encode(const CrashDump& dump);
// None when the bytes are not one whole dump.
std::optional<CrashDump> decode(std::string_view bytes);

// What /proc/<pid>/stat says of a process: its state letter and when it started (clock ticks after boot), which
// tells it from a later process given the same id. None when the text is not such a line.
struct ProcessStat {
    char state = 0;
    std::uint64_t start_time = 0;
};
std::optional<ProcessStat> process_stat(std::string_view text);

// No dump comes near this size: the stack pages are 64 KiB, a process's mappings a few hundred.
inline constexpr std::size_t max_dump_size = 16u << 20;
inline constexpr std::size_t max_maps_size = 8u << 20;

// What the descriptor holds, read to its end; none when a read fails or it holds more than `limit` bytes.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

} // namespace crash::native
