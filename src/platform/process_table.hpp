#pragma once
// What the core asks about the processes of this host. Implemented on /proc in platform/linux/, and by
// tests/fakes/fake_process_table.hpp. Any thread.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace platform {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Whether process `pid` holds the master side of a pseudo-terminal open, as every terminal emulator does for
    // the programs it runs; an error when its descriptors cannot be read (gone, or another user's).
    virtual tl::expected<bool, std::string> holds_pty_master(std::int32_t pid) = 0;
};

} // namespace platform
