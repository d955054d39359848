/*
 * Runs a PulseAudio child from a generated script inside a temporary directory, and feeds its pipe
 * source with samples. Samples go from make_speech or the test through PipeFeeder's thread into
 * the FIFO that the server reads. The server has to be up before a feeder starts, because a feeder
 * that finds no reader finishes at once.
 */
#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace test_support {

PulseServer::PulseServer(PipeSourceSpec source) : source_(std::move(source)) {
    const auto runtime = dir_.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    fifo_ = dir_.path() / "mic.fifo";
    // The native protocol module puts its socket, named "native", in the directory that
    // PULSE_RUNTIME_PATH gives below, so the two paths must stay in step.
    address_ = "unix:" + (runtime / "pulse" / "native").string();

    // Order matters: the default source can only be set once the module that creates it is loaded.
    // The description sits inside two levels of quotes, so it must not contain quotes itself.
    std::ostringstream script;
    script << ".fail\n"
           << "load-module module-native-protocol-unix auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=idle_output\n"
           << "load-module module-pipe-source source_name=" << source_.source_name << " file=" << fifo_.string()
           << " format=s16le rate=" << source_.rate << " channels=" << source_.channels
           << " source_properties=\"device.description='" << source_.description << "'\"\n"
           << "set-default-source " << source_.source_name << "\n";
    const auto script_path = dir_.path() / "test.pa";
    write_file(script_path, script.str());

    ChildOptions options;
    options.argv = {"pulseaudio",
                    "-n",
                    "-F",
                    script_path.string(),
                    "--daemonize=no",
                    "--exit-idle-time=-1",
                    "--use-pid-file=no",
                    "--disable-shm=yes",
                    "--log-target=stderr",
                    "--log-level=error"};
    options.env = {"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + dir_.path().string(),
                   "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
                   "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY="};
    options.quiet = true;
    server_ = std::make_unique<Child>(options);
    // A server that has exited fails the first test, so pactl is not run against it.
    const bool ready =
        wait_until([&] { return server_->running() && pactl({"info"}).exit_code == 0; }, std::chrono::seconds(20));
    if (!ready) {
        server_.reset();
        throw std::runtime_error("the private PulseAudio did not come up");
    }
}

// Members go in reverse order of declaration: server_ is destroyed before dir_, which holds its
// socket and FIFO.
PulseServer::~PulseServer() = default;

RunResult PulseServer::pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"pactl", "--server=" + address_});
    return run_program(args, {"HOME=" + dir_.path().string()}, std::chrono::seconds(10), true);
}

std::string PulseServer::pipe_module_index() const {
    std::istringstream lines(pactl({"list", "modules", "short"}).output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("module-pipe-source") != std::string::npos &&
            line.find("source_name=" + source_.source_name) != std::string::npos) {
            // The short listing is tab-separated with the index first, so
            // "7\tmodule-pipe-source\t..." gives "7". Without a match the result is empty.
            return line.substr(0, line.find('\t'));
        }
    }
    return {};
}

PipeFeeder::PipeFeeder(std::filesystem::path fifo, std::vector<std::int16_t> interleaved, unsigned rate,
                       unsigned channels, bool loop) {
    // This holds for the whole process and outlasts the feeder; the write then returns an error,
    // which ends the loop.
    signal(SIGPIPE, SIG_IGN); // a source unloaded mid-stream closes the reading end
    thread_ = std::thread([this, fifo = std::move(fifo), data = std::move(interleaved), rate, channels, loop] {
        // Non-blocking only for the open, which then fails instead of hanging when no reader is there.
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            finished_ = true;
            return;
        }
        // Back to blocking, so that a full pipe makes the write wait; otherwise it would fail and
        // end the feed.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Dividing first keeps the chunk to whole frames: 44100 / 100 * 2 is 882 samples, or 441
        // stereo frames.
        const std::size_t chunk = rate / 100 * channels; // 10 ms of samples
        auto next = std::chrono::steady_clock::now();
        std::size_t at = 0;
        while (!stop_) {
            if (at >= data.size()) {
                if (!loop) {
                    break;
                }
                at = 0;
            }
            // The last chunk may be short: 1000 samples with a chunk of 882 go out as 882 and 118.
            const std::size_t count = std::min(chunk, data.size() - at);
            if (write(fd, data.data() + at, count * sizeof(std::int16_t)) < 0) {
                break;
            }
            at += count;
            // Counted from the previous deadline, not from the current time, so delays don't add
            // up; after a late write the next sleeps are shorter or skipped.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        close(fd);
        // Set after the close, so finished() implies that the writing end is closed. It is also
        // true after a failed open or write, not just when all samples went out.
        finished_ = true;
    });
}

PipeFeeder::~PipeFeeder() {
    stop_ = true;
    join();
}

// Doesn't ask the thread to stop: with `loop` set it returns only once writing fails. The joinable
// test lets the destructor follow an explicit join.
void PipeFeeder::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<std::int16_t> make_speech(const std::string& text, unsigned rate, unsigned channels) {
    TempHome dir;
    const auto wav = (dir.path() / "speech.wav").string();
    const auto raw = (dir.path() / "speech.raw").string();
    // sox reads the file that espeak-ng writes, so it runs only if that succeeded.
    if (run_program({"espeak-ng", "-w", wav, text}).exit_code != 0 ||
        run_program({"sox", wav, "-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(channels), "-e",
                     "signed", "-b", "16", "-L", raw})
                .exit_code != 0) {
        throw std::runtime_error("espeak-ng or sox failed");
    }
    const std::string bytes = read_file(raw);
    // The division drops an odd trailing byte.
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    return samples;
}

} // namespace test_support
