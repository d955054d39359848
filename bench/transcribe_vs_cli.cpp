// transcribe_vs_cli: our transcription path against whisper-cli from the same whisper.cpp tree, on the same
// generated tiny.en-sized model, the same espeak-ng speech, threads and decoding settings (greedy, best of 1,
// no fallback, no timestamps, non-speech tokens suppressed, the "general" prompt). Every run is a fresh process
// that loads the model once and transcribes once; the figures exclude the load on both sides (whisper-cli's
// own "total time" minus its "load time"). Runs alternate. The last line is
// "transcribe/whisper-cli: R", R the median ratio of our time to the tool's.
//
// Run from anywhere after a build: build/ci/bench/transcribe_vs_cli [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prompts.hpp"
#include "short_run.hpp"
#include "test_model/test_model.hpp"
#include "whisper/context.hpp"
#include "whisper/params.hpp"
#include "whisper/transcribe.hpp"

// POSIX leaves it to the program to declare this. It is handed to each child, which so runs in the
// same environment as this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The length sets how far the speech is padded or cut and also names the generated files, so two
// cases must not share one. The name is only for messages.
struct Case {
    const char* name;
    int seconds;
    const char* text;
};

// The latency part at the end of main reads the files of the 5 s case by name, so that case has to
// stay.
const Case cases[] = {
    {"5 s", 5, "Please send the quarterly report to Anna before lunch tomorrow."},
    {"30 s", 30,
     "This morning I walked along the river to the old market. The weather was warm, sunny and calm, so many "
     "families gathered near colourful stalls selling fresh bread, cheese, apples, flowers and handmade pottery. "
     "A violinist played cheerful melodies while children chased pigeons across wide stone squares. Later we "
     "visited a tiny museum about local history, then shared coffee beside quiet gardens. Tonight everyone "
     "plans dinner together at our favourite restaurant downtown, where friendly waiters serve delicious soup."},
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5; an empty
// list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// A file that cannot be opened reads as an empty string. The callers notice that by what they then
// fail to find: a WAV header or a figure.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The status is the exit code, or stays -1 when the program could not be started or was ended by a
// signal.
struct Run {
    int status = -1;
    double wall_ms = 0.0;
    std::string out;
    std::string err;
};

// Starts a program without a shell, its output in files, and waits for it.
Run run(const std::vector<std::string>& argv, const fs::path& scratch) {
    // The names are the same for each call, so two runs must not share a scratch directory at
    // once. The contents are read into the result before the next call truncates them.
    const fs::path out = scratch / "stdout.txt";
    const fs::path err = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers lead into the strings of argv, which must stay alive until the spawn. The
    // cast is there because posix_spawnp takes pointers to non-const char, and the closing null
    // marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    Run result;
    // The wall time covers starting the process, its whole work and its exit, but not reading its
    // output back.
    const auto start = Clock::now();
    pid_t pid = 0;
    // A name without a slash, such as sox, is looked up in PATH; one with a slash is used as it
    // stands. Failure comes back as a non-zero error number.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.wall_ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

// 16-bit mono PCM at 16 kHz, as sox writes it.
std::optional<std::vector<float>> read_wav(const fs::path& path) {
    const std::string bytes = read_file(path);
    // The first 12 bytes are "RIFF", a length that is ignored here, and "WAVE".
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    // Walks the chunks, each with a 4-byte name and a 4-byte size before its data, until it meets
    // "data". Other chunks, the format one included, are stepped over unread, so the file must
    // have the form that make_speech asks of sox.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // The declared size is capped by the bytes present: 1000 declared with 600 left gives
            // 300 samples. An odd last byte is dropped.
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<float> samples(count);
            for (std::size_t k = 0; k < count; ++k) {
                std::int16_t s = 0;
                std::memcpy(&s, bytes.data() + at + 8 + 2 * k, 2);
                // Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384
                // becomes 0.5.
                samples[k] = static_cast<float>(s) / 32768.0f;
            }
            return samples;
        }
        // Chunks are padded to an even length, so one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Loads the model and transcribes the file once, in this process; prints "load_ms=... transcribe_ms=...".
int run_once(const std::string& model, const std::string& wav) {
    whisper::context::silence_library_logs();
    const auto samples = read_wav(wav);
    if (!samples) {
        std::fprintf(stderr, "cannot read %s\n", wav.c_str());
        return 1;
    }
    // Built before the clock starts, by the same call as in main, so both programs get the same
    // prompt.
    const std::string prompt = prompts::build_initial_prompt("general", {});
    auto start = Clock::now();
    const auto context = whisper::context::load_whisper_context(model);
    const double load_ms = ms_since(start);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().display().c_str());
        return 1;
    }
    start = Clock::now();
    const auto text = whisper::transcribe::transcribe(*context, *samples, prompt, "general");
    const double transcribe_ms = ms_since(start);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().display().c_str());
        return 1;
    }
    // The text goes last because number_after takes the first match: spoken words can then never
    // be mistaken for a figure's key.
    std::printf("load_ms=%.3f transcribe_ms=%.3f text=%s\n", load_ms, transcribe_ms, text->c_str());
    return 0;
}

// Finds the first occurrence of the key, skips blanks and equals signs and parses what follows.
// For "load time =   120.50 ms" and the key "load time" it gives 120.5, as strtod stops at the
// unit. A key with no number behind it gives 0; only a missing key gives none.
std::optional<double> number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t from = at + key.size();
    while (from < text.size() && (text[from] == ' ' || text[from] == '=')) {
        ++from;
    }
    return std::strtod(text.c_str() + from, nullptr);
}

bool make_speech(const Case& c, const fs::path& wav, const fs::path& scratch) {
    // An existing file is used again, so after a change to the text or the sox options the old one
    // must be deleted.
    if (fs::exists(wav)) {
        return true;
    }
    const fs::path raw = scratch / "espeak.wav";
    const std::string seconds = std::to_string(c.seconds);
    // The full length is added as silence and the result then cut to that length: 3.8 s of speech
    // in the 5 s case grows to 8.8 s and is trimmed to 5 s. Longer speech loses its end. sox runs
    // only if espeak-ng succeeded.
    return run({"espeak-ng", "-v", "en-us", "-w", raw.string(), c.text}, scratch).status == 0 &&
           run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "pad", "0", seconds, "trim",
                "0", seconds},
               scratch)
                   .status == 0;
}

// A tiny.en-sized model whose decoder emits the spoken words (each token once).
bool make_model(const Case& c, const fs::path& model) {
    // As with the speech, a changed text takes effect only once the old model file is gone.
    if (fs::exists(model)) {
        return true;
    }
    std::vector<std::string> script;
    std::set<std::string> seen;
    for (auto& piece : test_model::pieces_of(c.text)) {
        // insert reports true only for a piece not met before, so the script keeps the order of
        // first appearance: a, b, a, c becomes a, b, c.
        if (seen.insert(piece).second) {
            script.push_back(piece);
        }
    }
    auto written = test_model::write_model(model, {test_model::Size::Tiny, script, 1});
    if (!written) {
        std::fprintf(stderr, "model: %s\n", written.error().c_str());
    }
    return static_cast<bool>(written);
}

} // namespace

int main(int argc, char** argv) {
    // Checked first, because the benchmark starts this same program again for each of its own
    // runs.
    if (argc == 4 && std::string(argv[1]) == "--once") {
        return run_once(argv[2], argv[3]);
    }
    int rounds = bench::full_or_short(7, 1);
    if (argc == 3 && std::string(argv[1]) == "--rounds") {
        // atoi gives 0 for text that is not a number. Raising that to 1 keeps the lists behind the
        // medians from being empty.
        rounds = std::max(1, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: transcribe_vs_cli [--rounds N]\n");
        return 2;
    }

    const fs::path data = QUILLORBANT_BENCH_DATA_DIR;
    const fs::path scratch = data / "scratch";
    fs::create_directories(scratch);
    // The path of the running program, so that it can start itself from any working directory.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Taken from our own decoder and passed to whisper-cli, so both sides use the same number of
    // threads.
    const std::string threads = std::to_string(whisper::transcribe::decoding_threads());
    const std::string prompt = prompts::build_initial_prompt("general", {});
    std::printf("model: generated, tiny.en dimensions (f16); threads: %s; runs alternate, %d rounds per case\n",
                threads.c_str(), rounds);

    std::vector<double> ratios;
    for (const Case& c : cases) {
        const fs::path wav = data / (std::to_string(c.seconds) + "s.wav");
        const fs::path model = data / ("tiny-" + std::to_string(c.seconds) + "s.bin");
        if (!make_speech(c, wav, scratch) || !make_model(c, model)) {
            std::fprintf(stderr, "cannot prepare the %s case (espeak-ng and sox are needed)\n", c.name);
            return 1;
        }
        std::vector<double> ours, theirs, ours_wall, theirs_wall, case_ratios;
        for (int round = 0; round < rounds; ++round) {
            std::optional<double> our_ms, cli_ms;
            for (int side = 0; side < 2; ++side) {
                // Even rounds run ours first and odd rounds whisper-cli first, so a machine that
                // warms up or slows down does not favour one side. Either way each side runs once
                // per round, so both figures are set after the inner loop.
                if ((side == 0) == (round % 2 == 0)) {
                    const Run r = run({self, "--once", model.string(), wav.string()}, scratch);
                    our_ms = number_after(r.out, "transcribe_ms");
                    if (r.status != 0 || !our_ms) {
                        std::fprintf(stderr, "our run failed: %s\n", r.err.c_str());
                        return 1;
                    }
                    ours_wall.push_back(r.wall_ms);
                } else {
                    // These options have to match the settings of our own path, or the ratio would
                    // compare different work. A beam size and best-of of 1 make the decoding
                    // greedy.
                    const Run r = run({WHISPER_CLI_PATH, "-m", model.string(), "-f", wav.string(), "-t", threads, "-l",
                                       "en", "-bs", "1", "-bo", "1", "-nf", "-nt", "-sns", "-nfa", "--prompt", prompt},
                                      scratch);
                    const auto total = number_after(r.err, "total time");
                    const auto load = number_after(r.err, "load time");
                    if (r.status != 0 || !total || !load) {
                        std::fprintf(stderr, "whisper-cli failed: %s\n", r.err.c_str());
                        return 1;
                    }
                    // The tool's total includes its load: a total of 900 ms with 150 ms of loading
                    // counts as 750 ms.
                    cli_ms = *total - *load;
                    theirs_wall.push_back(r.wall_ms);
                }
            }
            ours.push_back(*our_ms);
            theirs.push_back(*cli_ms);
            // Divides two runs of the same round, close together in time. 600 ms against 750 ms
            // gives 0.8; below 1 ours is faster. The ratio also joins the list over all cases, in
            // which each case has equal weight.
            case_ratios.push_back(*our_ms / *cli_ms);
            ratios.push_back(*our_ms / *cli_ms);
        }
        std::printf("%s of speech: transcribe %.1f ms, whisper-cli %.1f ms (medians, load excluded), ratio %.3f; "
                    "whole process: %.1f ms vs %.1f ms\n",
                    c.name, median(ours), median(theirs), median(case_ratios), median(ours_wall), median(theirs_wall));
    }

    // Latency as the application sees it: one load, then the first (cold) and later (warm) dictations.
    {
        // Uses the speech and the model that the loop above has prepared, so this part must come
        // after it.
        const auto samples = read_wav(data / "5s.wav").value();
        whisper::context::silence_library_logs();
        auto start = Clock::now();
        const auto context = whisper::context::load_whisper_context((data / "tiny-5s.bin").string()).value();
        const double load_ms = ms_since(start);
        std::vector<double> runs;
        // All six runs share one loaded context. The first is the cold one; removing it below
        // leaves five for the warm median.
        for (int k = 0; k < 6; ++k) {
            start = Clock::now();
            if (!whisper::transcribe::transcribe(context, samples, prompt, "general")) {
                return 1;
            }
            runs.push_back(ms_since(start));
        }
        const double cold = runs.front();
        runs.erase(runs.begin());
        std::printf("latency of a 5 s utterance in one process: load %.1f ms, cold %.1f ms, warm %.1f ms (median of "
                    "%zu)\n",
                    load_ms, cold, median(runs), runs.size());
    }

    std::printf("transcribe/whisper-cli: %.3f\n", median(ratios));
    return 0;
}
