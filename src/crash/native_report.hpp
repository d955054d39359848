#pragma once
// The report of a native crash, made from its dump (crash/native_dump.hpp): the backtrace recovered by
// scanning the stack copy for return addresses, and the fatal error event with the modules those addresses lie
// in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "crash/native_dump.hpp"
#include "json_io.hpp"

namespace crash::native {

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0; // in the file
    bool executable = false;
    std::string path;
};

// A mapped file: from its first mapping's start to its last mapping's end.
struct Module {
    std::string path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The file mappings of a /proc/<pid>/maps text, in address order; anonymous and special ones left out. The text
// comes in a dump, which anyone can hand over: the error names the first line that does not parse.
tl::expected<std::vector<Mapping>, std::string> mappings_of(std::string_view maps);
std::vector<Module> modules_of(const std::vector<Mapping>& mappings);

// The GNU build id of an ELF file as hex, empty when it has none or cannot be read. Only a regular file is opened
// (a FIFO in a library's place never blocks), and every read is bounded.
std::string build_id_of(const std::filesystem::path& file);

// The debug id the services index native symbols by: the build id's first 16 bytes as a GUID (the first
// three groups little-endian).
std::string debug_id(std::string_view build_id_hex);

// "SIGSEGV", or "signal 42" for one without a name.
std::string signal_name(int signal);

inline constexpr std::size_t max_frames = 64;

// The backtrace, innermost first: the interrupted instruction, then every stack word from the stack pointer up
// that points into executable code of a file just after a call instruction.
std::vector<std::uint64_t> scan_stack(const CrashRecord& record, const StackCopy& stack,
                                      const std::vector<Mapping>& mappings);

// The fatal event: the signal with its code and address, the crashed thread, its frames (outermost first)
// and the images they lie in.
json_io::Json crash_event(const CrashRecord& record, std::string_view thread_name,
                          const std::vector<std::uint64_t>& frames, const std::vector<Module>& modules);

} // namespace crash::native
