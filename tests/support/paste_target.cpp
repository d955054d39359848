/*
 * Runs the paste target as a child process and turns its output into time-stamped lines. A reader
 * thread splits the child's output and appends to lines_ under mutex_, while waits on the caller's
 * thread consume lines_ from seen_ onwards. seen_ only moves forward, so a line that one wait
 * passed over is lost to later ones.
 */
#include "support/paste_target.hpp"

#include <unistd.h>

namespace test_support {
namespace {

ChildOptions target_options(const std::string& display, const std::filesystem::path& home,
                            const std::vector<std::string>& args) {
    ChildOptions options;
    options.argv = {QUILLORBANT_PASTE_TARGET};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {"DISPLAY=" + display,
                   "NO_AT_BRIDGE=1",
                   "GSETTINGS_BACKEND=memory",
                   "GTK_IM_MODULE=gtk-im-context-simple",
                   "DBUS_SESSION_BUS_ADDRESS=disabled:",
                   "HOME=" + home.string(),
                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_DATA_HOME=" + (home / "data").string(),
                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "XDG_RUNTIME_DIR=" + home.string()};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    return options;
}

// The target prints "\\" for a backslash and "\n" for a line break, so that a text stays on one line.
std::string unescaped(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The character after a backslash is consumed with it, so a printed backslash pair
        // followed by n gives a backslash and an n, not a line break. A lone backslash at the end
        // is kept.
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            out += line[i] == 'n' ? '\n' : line[i];
        } else {
            out += line[i];
        }
    }
    return out;
}

} // namespace

// home_ is declared before child_, so its path exists when the options are built. The thread
// starts in the body because mutex_ and lines_ are declared after reader_.
PasteTarget::PasteTarget(const std::string& display, const std::vector<std::string>& args)
    : child_(target_options(display, home_.path(), args)) {
    reader_ = std::thread([this] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(child_.stdout_fd(), buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            // A read may end inside a line: "text:a" followed by "b\nfo" yields "text:ab" and
            // leaves "fo" pending. Lines completed by one read share its time stamp.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::lock_guard guard(mutex_);
                lines_.push_back({now, unescaped(pending.substr(0, end))});
                pending.erase(0, end + 1);
            }
        }
    });
}

PasteTarget::~PasteTarget() {
    child_.stop(); // its end closes the pipe, which ends the reader
    reader_.join();
}

void PasteTarget::send(const std::string& command) {
    const std::string line = command + "\n";
    (void)!write(child_.stdin_fd(), line.data(), line.size());
}

std::optional<PasteTarget::Line> PasteTarget::wait_line(const std::function<bool(const std::string&)>& match,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void()>& idle) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            // `match` runs with the mutex held, so it must not wait on this object again; `idle`
            // runs unlocked.
            std::lock_guard guard(mutex_);
            while (seen_ < lines_.size()) {
                const Line line = lines_[seen_++];
                if (match(line.text)) {
                    return line;
                }
            }
        }
        // Checked after the scan, so even a zero timeout looks at the lines already there.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        if (idle) {
            idle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<PasteTarget::Line> PasteTarget::wait_text(const std::string& text, std::chrono::milliseconds timeout,
                                                        const std::function<void()>& idle) {
    // Needs an unseen report: a text whose line was consumed earlier is not found again.
    return wait_line([&](const std::string& line) { return line == "text:" + text; }, timeout, idle);
}

} // namespace test_support
