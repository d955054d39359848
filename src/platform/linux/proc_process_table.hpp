#pragma once
// The process table through /proc: a process's open descriptors are the links in /proc/<pid>/fd.

#include <filesystem>

#include "platform/process_table.hpp"

namespace platform {

class ProcProcessTable : public ProcessTable {
public:
    // `proc` is where the process file system is mounted.
    explicit ProcProcessTable(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
    tl::expected<bool, std::string> holds_pty_master(std::int32_t pid) override;

private:
    std::filesystem::path proc_;
};

} // namespace platform
