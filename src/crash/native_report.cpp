/*
 * Turns the raw parts of a crash dump into a JSON event. The mappings text is parsed into file
 * mappings, which serve twice: joined into modules they name the file behind an address, and
 * singly they tell which stack words point into code. The scan yields addresses innermost first,
 * and the event builder expects that order and reverses it. Mapped files are opened again from
 * disk, both to look for call instructions and to read build ids, so a file that cannot be read
 * costs frames or an id but not the event.
 */
#include "crash/native_report.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>

#include <elf.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "file_descriptor.hpp"
#include "stored_file.hpp"

namespace crash::native {
using json_io::Json;

namespace {

// The text up to the next `separator`, and the rest after it.
std::string_view take(std::string_view& rest, char separator) {
    // Without a separator the whole text is the part and the rest becomes empty, which is what
    // ends a caller's loop.
    const auto at = rest.find(separator);
    const std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return part;
}

// A whole field of hex digits.
bool hex(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The end check refuses trailing characters: "7f0g" stops at the "g" and fails. A "0x" prefix
    // fails too, since from_chars does not accept one.
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Exactly `size` bytes at `offset` of an open file.
bool read_at(const FileDescriptor& file, std::uint64_t offset, void* into, std::size_t size) {
    // Subtracting the size from the largest offset, rather than adding it to `offset`, keeps the
    // check itself from overflowing.
    if (!file.valid() || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - size) {
        return false;
    }
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file: a range that runs past it counts as unreadable, not as a
        // short read.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == size;
}

std::string hex_address(std::uint64_t value) {
    return fmt::format("{:#x}", value);
}

// The range spans the gaps between a file's mappings as well, so an address in such a gap is still
// given to that module.
const Module* module_at(const std::vector<Module>& modules, std::uint64_t address) {
    for (const auto& m : modules) {
        if (address >= m.start && address < m.end) {
            return &m;
        }
    }
    return nullptr;
}

const Mapping* code_at(const std::vector<Mapping>& mappings, std::uint64_t address) {
    for (const auto& m : mappings) {
        if (m.executable && address >= m.start && address < m.end) {
            return &m;
        }
    }
    return nullptr;
}

// Whether the bytes before `address` in its file end with a call instruction (x86-64: a direct call, or an
// indirect one through a register or memory). Elsewhere every code address counts.
bool follows_call(const Mapping& m, std::uint64_t address, std::map<std::string, FileDescriptor>& files) {
#if defined(__x86_64__)
    // From memory to file position: with a mapping at 0x7000 of file offset 0x1000, address 0x7123
    // lies at 0x1123. Fewer than 7 bytes before it leave no full window to test.
    const std::uint64_t at = address - m.start + m.offset;
    if (at < 7) {
        return false;
    }
    // One entry per path, so each file is opened once for the whole scan. A failed open is kept as
    // an invalid descriptor, and later words in that file fail at the read without another try.
    auto [file, first] = files.try_emplace(m.path);
    if (first) {
        file->second = stored_file::open_regular_file(m.path).value_or(FileDescriptor());
    }
    unsigned char b[7] = {};
    if (!read_at(file->second, at - 7, b, sizeof b)) {
        return false;
    }
    // The middle three bits of the byte after FF select the operation, and 2 is a near call: 0xD0
    // (call rax) gives (0xD0 >> 3) & 7 = 2.
    const auto indirect = [](unsigned char modrm) { return ((modrm >> 3) & 7) == 2; }; // FF /2
    // b[6] is the byte just before the address. E8 has a 4-byte displacement, so it starts 5 bytes
    // back, at b[2]. The FF forms are 2, 3, 6, 7 or 4 bytes long, in the order tested, depending
    // on their address bytes. Only bytes are compared, so an old return address left on the stack
    // passes as well.
    return b[2] == 0xE8 || (b[5] == 0xFF && indirect(b[6])) || (b[4] == 0xFF && indirect(b[5])) ||
           (b[1] == 0xFF && indirect(b[2])) || (b[0] == 0xFF && indirect(b[1])) || (b[3] == 0xFF && indirect(b[4]));
#else
    (void)m;
    (void)address;
    (void)files;
    return true;
#endif
}

} // namespace

tl::expected<std::vector<Mapping>, std::string> mappings_of(std::string_view maps) {
    std::vector<Mapping> out;
    std::size_t number = 0;
    while (!maps.empty()) {
        ++number;
        std::string_view line = take(maps, '\n');
        // A blank line is skipped but still counted, so the number in the error matches the text's
        // own lines.
        if (line.empty()) {
            continue;
        }
        // "<start>-<end> <perms> <offset> <device> <inode> [<path>]", the path after any number of blanks.
        const std::string_view start = take(line, '-');
        const std::string_view end = take(line, ' ');
        const std::string_view perms = take(line, ' ');
        const std::string_view offset = take(line, ' ');
        take(line, ' '); // the device
        take(line, ' '); // the inode
        // What remains of the line is the path, so blanks inside it survive. With no path the
        // search gives npos, and min turns that into the line's length, hence an empty path.
        const std::string_view path = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        Mapping m{0, 0, 0, perms.size() >= 3 && perms[2] == 'x', std::string(path)};
        // Checked before the path is looked at, so a malformed anonymous line also fails the whole
        // text.
        if (!hex(start, m.start) || !hex(end, m.end) || !hex(offset, m.offset) || perms.size() < 4 || m.end < m.start) {
            return tl::unexpected(fmt::format("line {} of the mappings does not parse", number));
        }
        if (path.starts_with('/')) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

// Joins only neighbours of the same path, so it relies on address order. Mappings of a, a, b, a
// give three modules, the last a second one for a.
std::vector<Module> modules_of(const std::vector<Mapping>& mappings) {
    std::vector<Module> out;
    for (const auto& m : mappings) {
        if (!out.empty() && out.back().path == m.path) {
            out.back().end = std::max(out.back().end, m.end);
        } else {
            out.push_back({m.path, m.start, m.end});
        }
    }
    return out;
}

std::vector<std::uint64_t> scan_stack(const CrashRecord& record, const StackCopy& stack,
                                      const std::vector<Mapping>& mappings) {
    std::vector<std::uint64_t> frames;
    // The interrupted instruction is taken as it is, with no call before it required. After a jump
    // to address 0 there is none to add, and the backtrace starts with the stack.
    if (record.pc != 0) {
        frames.push_back(record.pc);
    }
    std::map<std::string, FileDescriptor> files; // invalid where the path is not a regular file
    for (const auto& [page, bytes] : stack) {
        // The map hands out pages by rising address, so callers come after the functions they
        // called. The frame limit counts the interrupted instruction too.
        for (std::size_t at = 0; at + 8 <= bytes.size() && frames.size() < max_frames; at += 8) {
            // Words below the stack pointer belong to calls already finished. With the pointer at
            // 0x7010, the page at 0x7000 loses its first two words.
            if (page + at < record.sp) {
                continue;
            }
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if (const Mapping* m = code_at(mappings, word); m && follows_call(*m, word, files)) {
                frames.push_back(word);
            }
        }
    }
    return frames;
}

std::string build_id_of(const std::filesystem::path& path) {
    const FileDescriptor file = stored_file::open_regular_file(path).value_or(FileDescriptor());
    Elf64_Ehdr header{};
    // The program headers are read below at a fixed stride of sizeof(Elf64_Phdr), so any other
    // entry size is refused.
    if (!read_at(file, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return {};
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program{};
        if (!read_at(file, header.e_phoff + i * sizeof program, &program, sizeof program)) {
            return {};
        }
        // The size comes from the file and is about to be allocated, so a note segment above 1 MiB
        // is passed over.
        if (program.p_type != PT_NOTE || program.p_filesz > (1u << 20)) {
            continue;
        }
        std::string notes(program.p_filesz, '\0');
        if (!read_at(file, program.p_offset, notes.data(), notes.size())) {
            return {};
        }
        const auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof note);
            const std::size_t name_at = at + sizeof note;
            // Name and description are each padded to 4 bytes: a 5-byte name takes 8, and the 4
            // bytes of "GNU" with its terminator take 4.
            const std::size_t desc_at = name_at + align4(note.n_namesz);
            // A note that claims more than the segment holds ends this segment only; the next
            // program header is still tried.
            if (desc_at + note.n_descsz > notes.size()) {
                break;
            }
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
                std::string hex;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
                    hex += fmt::format("{:02x}", static_cast<unsigned char>(notes[desc_at + k]));
                }
                return hex;
            }
            at = desc_at + align4(note.n_descsz);
        }
    }
    return {};
}

std::string debug_id(std::string_view build_id_hex) {
    // A 20-byte id is cut to its first 16 bytes, a shorter one filled up with zeros.
    // "00112233445566778899aabbccddeeff" becomes "33221100-5544-7766-8899-aabbccddeeff".
    std::string b(build_id_hex.substr(0, 32));
    b.resize(32, '0');
    const auto byte = [&](int i) { return b.substr(static_cast<std::size_t>(i) * 2, 2); };
    return byte(3) + byte(2) + byte(1) + byte(0) + "-" + byte(5) + byte(4) + "-" + byte(7) + byte(6) + "-" + byte(8) +
           byte(9) + "-" + b.substr(20);
}

std::string signal_name(int signal) {
    // The abbreviation comes without its prefix ("SEGV"), and is null for a number the C library
    // has no name for.
    if (const char* abbreviation = ::sigabbrev_np(signal)) {
        return fmt::format("SIG{}", abbreviation);
    }
    return fmt::format("signal {}", signal);
}

Json crash_event(const CrashRecord& record, std::string_view thread_name,
                 const std::vector<std::uint64_t>& innermost_first, const std::vector<Module>& modules) {
    Json frames = Json::array();
    // Holds pointers into `modules`, so the vector must stay unchanged until the images are built.
    // A module with several frames still gives one image.
    std::set<const Module*> used;
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        Json frame{{"instruction_addr", hex_address(*it)}};
        // An address outside the modules keeps its frame, with the bare address alone.
        if (const Module* m = module_at(modules, *it)) {
            frame["package"] = m->path;
            frame["image_addr"] = hex_address(m->start);
            used.insert(m);
        }
        frames.push_back(std::move(frame));
    }
    Json images = Json::array();
    for (const auto& m : modules) {
        if (used.count(&m) == 0) {
            continue;
        }
        Json image{{"type", "elf"},
                   {"code_file", m.path},
                   {"image_addr", hex_address(m.start)},
                   {"image_size", m.end - m.start}};
        if (const std::string build_id = build_id_of(m.path); !build_id.empty()) {
            image["code_id"] = build_id;
            image["debug_id"] = debug_id(build_id);
        }
        images.push_back(std::move(image));
    }
    const std::string name = signal_name(record.signal);
    const char* description = ::sigdescr_np(record.signal);
    std::string value = description ? description : name;
    // For these signals the kernel reports a fault address; for others, such as SIGABRT, the field
    // has no such meaning and is left out of the text.
    if (record.signal == SIGSEGV || record.signal == SIGBUS || record.signal == SIGILL || record.signal == SIGFPE) {
        value += fmt::format(" at address {}", hex_address(record.address));
    }
    Json exception{
        {"type", name},
        {"value", value},
        {"thread_id", record.thread},
        {"mechanism",
         Json{{"type", "signalhandler"},
              {"handled", false},
              {"synthetic", true},
              {"meta", Json{{"signal", Json{{"number", record.signal}, {"code", record.code}, {"name", name}}}}}}},
        {"stacktrace", Json{{"frames", frames}}}};
    // The thread's id repeats the exception's thread_id, which is what ties the two together.
    return Json{{"level", "fatal"},
                {"platform", "native"},
                {"exception", Json{{"values", Json::array({exception})}}},
                {"threads", Json{{"values", Json::array({Json{{"id", record.thread},
                                                              {"name", std::string(thread_name)},
                                                              {"crashed", true},
                                                              {"current", true}}})}}},
                {"debug_meta", Json{{"images", images}}}};
}

} // namespace crash::native
