#pragma once
// A process table of the test's making: the pids that hold a pseudo-terminal master, and the pids that
// cannot be read.

#include <map>
#include <set>
#include <string>

#include "platform/process_table.hpp"

namespace fakes {

class FakeProcessTable : public platform::ProcessTable {
public:
    tl::expected<bool, std::string> holds_pty_master(std::int32_t pid) override {
        if (auto failure = unreadable.find(pid); failure != unreadable.end()) {
            return tl::unexpected(failure->second);
        }
        return pty_masters.contains(pid);
    }

    std::set<std::int32_t> pty_masters;
    std::map<std::int32_t, std::string> unreadable;
};

} // namespace fakes
