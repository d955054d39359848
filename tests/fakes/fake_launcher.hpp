/*
 * Answers requests to run programs without starting a process. Each request is first added to one
 * list, in order, and then fails if its program name is in the missing set or succeeds with a
 * preset result.
 */
#pragma once
// A launcher that records each command line and answers with a scripted outcome; programs in `missing` cannot
// be started.

#include <set>
#include <string>
#include <vector>

#include "platform/process_launcher.hpp"

namespace fakes {

class FakeLauncher : public platform::ProcessLauncher {
public:
    struct Call {
        std::vector<std::string> argv;
        std::chrono::milliseconds timeout{0};
        bool detached = false;
    };

    tl::expected<platform::ExitStatus, std::string> run(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds timeout) override {
        calls.push_back({argv, timeout, false});
        // The request is already recorded, so failed starts show up too. An empty argv makes at()
        // throw.
        if (missing.count(argv.at(0))) {
            return tl::unexpected(std::string("No such file or directory"));
        }
        return status;
    }
    tl::expected<int, std::string> start_detached(const std::vector<std::string>& argv) override {
        calls.push_back({argv, std::chrono::milliseconds(0), true});
        if (missing.count(argv.at(0))) {
            return tl::unexpected(std::string("No such file or directory"));
        }
        // The same number for every detached start.
        return 4242;
    }
    // Names are compared exactly, so a bare name and its full path are different entries.
    bool is_installed(const std::string& program) override { return !missing.count(program); }

    std::set<std::string> missing;
    // Returned by each successful run until the test changes it.
    platform::ExitStatus status;
    std::vector<Call> calls;
};

} // namespace fakes
