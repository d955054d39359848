// Downloads a 200 MB model-shaped file from a loopback HTTPS server, alternately through the application's
// download path (progress event per chunk, fsync before the rename) and through the curl command-line tool,
// and prints as its last line "download/curl: R", R the median of the per-round ratios of wall times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "fakes/fake_app.hpp"
#include "models/download.hpp"
#include "models/info.hpp"
#include "short_run.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Decimal megabytes, 200,000,000 bytes in a full run and 5,000,000 in a short one. The served body
// and both size checks use this one value, so they can't drift apart.
const std::size_t body_size = bench::full_or_short<std::size_t>(200u * 1000 * 1000, 5u * 1000 * 1000);
// Counted rounds. Both values are odd, so the median below is a measured ratio and not a choice
// between two middle ones.
const int rounds = bench::full_or_short(7, 1);

std::string url_host(const std::string& url) {
    const auto start = url.find("://") + 3;
    const auto host = url.substr(start, url.find('/', start) - start);
    return host.substr(0, host.find(':'));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program without a shell and waits for it; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
    // The pointers refer to the strings in `args`, which outlive the spawn. posix_spawnp wants
    // non-const pointers and a null at the end.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH, which is why the caller can pass plain "curl".
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main() {
    test_support::TempHome home;
    const auto model = models::info::find_model("small.en").value();
    // The server is set up for the host named in the model's own URL. Both clients can then
    // request that URL unchanged, while their connect-to option leads them to the loopback server.
    test_support::HttpsServer server(home.path() / "tls", url_host(model.download_url));

    auto body = std::make_shared<std::string>("lmgg");
    body->resize(body_size);
    // Starts at 4 to keep the four bytes set above. Each byte depends only on its index, so every
    // round transfers the same data: i = 4 gives 10617743044 >> 13 = 1296111, whose low byte is
    // 0xEF.
    for (std::size_t i = 4; i < body->size(); ++i) {
        (*body)[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::string path = model.download_url.substr(model.download_url.find('/', 8));
    // The handler and the content provider share ownership of the body, so no request copies the
    // 200 MB.
    server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Hands over at most 1 MiB per call; the library calls again
                                     // with a higher offset until the length is served. With full
                                     // writes the long body takes 190 whole pieces and a last one
                                     // of 770,560 bytes.
                                     return sink.write(body->data() + offset, std::min<size_t>(length, 1 << 20));
                                 });
    });
    server.start();

    models::download::ConnectionOptions options;
    options.ca_file = server.ca_file();
    options.connect_to = {server.connect_to()};

    const fs::path data_dir = home.path() / "data";
    const fs::path ours = data_dir / "whisper-models" / model.file_name;
    const fs::path theirs = data_dir / "curl-output.bin";
    std::vector<double> ratios;
    // Round 0 warms the page cache, the server and the binaries up and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        // A new app for each round, so the event count printed below belongs to this round alone.
        fakes::FakeApp app(data_dir);
        auto start = Clock::now();
        auto result = models::download::download_model(app, model.id, model.file_name, model.download_url, options);
        const double our_time = seconds_since(start);
        // The size is checked as well as the result, because a shortened file would pass for a
        // fast download.
        if (!result || fs::file_size(ours) != body_size) {
            std::fprintf(stderr, "our download failed: %s\n", result ? "wrong size" : result.error().display().c_str());
            return 1;
        }
        const auto events = app.events().size();

        start = Clock::now();
        // curl's time includes starting its process and waiting for its exit. --fail turns an HTTP
        // error status into a non-zero exit, which `run` reports as false.
        const bool curl_ok =
            run({"curl", "--silent", "--show-error", "--fail", "--cacert", server.ca_file().string(), "--connect-to",
                 server.connect_to(), "--output", theirs.string(), model.download_url});
        const double curl_time = seconds_since(start);
        if (!curl_ok || fs::file_size(theirs) != body_size) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        // Both files go before the next round, so neither side finds its earlier output in place.
        fs::remove(ours);
        fs::remove(theirs);
        std::printf("round %d: ours %.3f s (%zu events), curl %.3f s, ratio %.3f%s\n", round, our_time, events,
                    curl_time, our_time / curl_time, round == 0 ? " (warm-up)" : "");
        if (round > 0) {
            ratios.push_back(our_time / curl_time);
        }
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    // The middle of the sorted ratios: index 3 of 7, or index 0 of 1. Below 1 the application was
    // faster than curl.
    std::printf("download/curl: %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
