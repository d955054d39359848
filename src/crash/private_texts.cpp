#include "crash/private_texts.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include "models/paths.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "vocabulary.hpp"

namespace crash {
namespace {
namespace fs = std::filesystem;

// Which version of a file is at a path: every stored file is replaced by a rename, so each write gives it another
// inode and time. None when nothing is there.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Stamp{st.st_dev, st.st_ino, st.st_size,
                 std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The user's texts in each stored file, read again only when the file has changed: every breadcrumb asks for
// them on the main thread, and a settings file can be megabytes.
class FileTexts {
public:
    using Texts = std::shared_ptr<const std::vector<std::string>>;
    using Read = std::function<std::vector<std::string>(const fs::path&)>;

    Texts of(const fs::path& path, const Read& read) {
        const std::lock_guard lock(mutex_);
        const auto stamp = stamp_of(path); // before the read: a change meanwhile is read at the next asking
        auto& entry = entries_[path];
        if (!entry.texts || entry.stamp != stamp) {
            entry = {stamp, std::make_shared<const std::vector<std::string>>(read(path))};
        }
        return entry.texts;
    }

private:
    struct Entry {
        std::optional<Stamp> stamp;
        Texts texts; // none until read
    };
    std::mutex mutex_;
    std::map<fs::path, Entry> entries_; // one per data directory: tests run many in one process
};

FileTexts& file_texts() {
    static FileTexts cache;
    return cache;
}

// A value left at its default says nothing about the user; every other one is theirs.
std::vector<std::string> settings_texts(const fs::path& path) {
    std::vector<std::string> texts;
    const auto settings = settings::read_settings(path);
    if (!settings) {
        return texts;
    }
    const AppSettings defaults = AppSettings::defaults();
    const std::pair<const std::string*, const std::string*> fields[] = {
        {&settings->active_model, &defaults.active_model},
        {&settings->default_mode, &defaults.default_mode},
        {&settings->theme, &defaults.theme},
        {&settings->overlay_color, &defaults.overlay_color},
        {&settings->overlay_accent_color, &defaults.overlay_accent_color},
    };
    for (const auto& [value, fallback] : fields) {
        if (*value != *fallback) {
            texts.push_back(*value);
        }
    }
    if (settings->microphone_device) {
        texts.push_back(*settings->microphone_device);
    }
    return texts;
}

} // namespace

scrub::Private private_texts(const AppHandle& app) {
    scrub::Private p = scrub::user_paths();
    if (auto state = app.managed().try_get<AppState>()) {
        state->history.with([&](const std::vector<TranscriptionEntry>& history) {
            for (const auto& entry : history) {
                p.texts.push_back(entry.text);
            }
        });
        if (auto device = state->stream_device.get()) {
            p.texts.push_back(*device);
        }
    }
    if (const auto path = models::paths::vocab_path(app)) {
        p.shared_texts.push_back(file_texts().of(*path, [&app](const fs::path&) {
            auto vocab = vocabulary::read_vocab(app);
            return vocab ? std::move(vocab->terms) : std::vector<std::string>();
        }));
    }
    if (const auto path = models::paths::settings_path(app)) {
        p.shared_texts.push_back(file_texts().of(*path, settings_texts));
    }
    return p;
}

} // namespace crash
