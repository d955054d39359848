#pragma once
// A private PulseAudio for one test: its own runtime directory and home, started from a script that fails on
// the first bad line, ready once `pactl info` answers, stopped by its process id. Its microphone is a
// module-pipe-source that a PipeFeeder fills at real-time pace.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace test_support {

struct PipeSourceSpec {
    std::string source_name = "pipe_mic";
    std::string description = "Pipe Microphone";
    unsigned rate = 44'100;
    unsigned channels = 2;
};

class PulseServer {
public:
    // With one pipe source and an idle null sink (whose monitor must never count as a microphone).
    explicit PulseServer(PipeSourceSpec source = {}); // throws std::runtime_error when it does not come up
    ~PulseServer();

    const std::string& address() const { return address_; } // for libpulse and pactl --server
    const std::filesystem::path& fifo() const { return fifo_; }
    const PipeSourceSpec& source() const { return source_; }

    RunResult pactl(std::vector<std::string> args) const;
    // The index of the loaded module whose arguments name `source_name`, for unload-module.
    std::string pipe_module_index() const;
    void stop() { server_.reset(); }

private:
    TempHome dir_;
    PipeSourceSpec source_;
    std::filesystem::path fifo_;
    std::string address_;
    std::unique_ptr<Child> server_;
};

// Writes 16-bit frames into a pipe source at real-time pace, 10 ms at a time, on its own thread.
class PipeFeeder {
public:
    PipeFeeder(std::filesystem::path fifo, std::vector<std::int16_t> interleaved, unsigned rate, unsigned channels,
               bool loop = false);
    ~PipeFeeder(); // stops and joins
    void join();
    bool finished() const { return finished_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Speech from espeak-ng, converted by sox to 16-bit interleaved samples at `rate` with `channels`.
std::vector<std::int16_t> make_speech(const std::string& text, unsigned rate, unsigned channels);

} // namespace test_support
