#include "models/download.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "curl_library.hpp"
#include "file_descriptor.hpp"
#include "models/paths.hpp"
#include "owned.hpp"
#include "stored_file.hpp"
#include "whisper/model_file.hpp"

namespace models::download {
namespace fs = std::filesystem;
using errors::IoError;

json_io::Json to_json(const DownloadProgressEvent& event) {
    json_io::Json json = json_io::Json::object();
    json["model_id"] = event.model_id;
    json["progress"] = event.progress;
    json["downloaded_bytes"] = event.downloaded_bytes;
    json["total_bytes"] = event.total_bytes;
    return json;
}

std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    const auto* it = std::find_if(std::begin(reasons), std::end(reasons),
                                  [status](const auto& entry) { return entry.first == status; });
    return fmt::format("{} {}", status, it == std::end(reasons) ? "<unknown status code>" : it->second);
}

namespace {

template <typename T> using IoResult = tl::expected<T, IoError>;

// Every model file starts with the ggml magic 0x67676d6c, stored little-endian.
constexpr std::array<unsigned char, 4> ggml_magic = {0x6c, 0x6d, 0x67, 0x67};

// Our receive buffer: the network delivers TLS records of at most 16 KiB, and handing each one to a worker
// and out as an event costs more than the bytes themselves. A chunk is one full buffer, or what has arrived
// once `chunk_interval` has passed, so progress still moves on a slow line.
constexpr std::size_t chunk_bytes = 512 * 1024;
constexpr auto chunk_interval = std::chrono::milliseconds(100);
constexpr long max_redirects = 5;

// One download per temporary file at a time; downloads of other models run side by side.
std::mutex active_mutex;
std::set<fs::path> active_downloads;

struct DownloadClaim {
    fs::path tmp_path;
    ~DownloadClaim() {
        std::lock_guard guard(active_mutex);
        active_downloads.erase(tmp_path);
    }
};

// Null while another download writes `tmp_path`.
std::unique_ptr<DownloadClaim> claim_download(const fs::path& tmp_path) {
    std::lock_guard guard(active_mutex);
    if (!active_downloads.insert(tmp_path).second) {
        return nullptr;
    }
    // Built in place: a temporary copy would give the claim up again when it ends.
    return std::unique_ptr<DownloadClaim>(new DownloadClaim{tmp_path});
}

template <typename T> using StepFuture = std::future<tl::expected<IoResult<T>, std::string>>;

// Waits for a file step started on a blocking worker. Its failure reads "<step>: <cause>"; the steps that write
// name their file, so a full disk or a read-only directory says where.
template <typename T> Result<T> finish_step(std::string_view step, StepFuture<T> future) {
    tl::expected<IoResult<T>, std::string> done = tl::unexpected(std::string());
    try {
        done = future.get();
    } catch (const std::future_error&) { // the worker went away without an answer
    }
    if (!done) {
        return tl::unexpected(AppError::download("background task failed"));
    }
    return std::move(*done).map_error(
        [step](const IoError& e) { return AppError::download(fmt::format("{}: {}", step, e.text())); });
}

// Runs one file step on a blocking worker and waits for it.
template <typename F> auto file_step(const AppHandle& app, std::string_view step, F work) {
    using Value = typename std::invoke_result_t<F>::value_type;
    return finish_step<Value>(step, app.runtime().spawn_blocking(std::move(work)));
}

IoResult<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
    }
    return {};
}

IoResult<FileDescriptor> create_file(const fs::path& path) {
    return stored_file::open_private(path, O_WRONLY | O_TRUNC);
}

// Writes one chunk at `offset`. Write-back of the chunk starts at once and everything before it is waited for,
// so dirty pages never pile up and the fsync before the rename finds almost nothing left to do. Both calls
// are hints: a file system without them loses only speed, and fsync still reports any failure.
IoResult<void> write_chunk(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    auto written = stored_file::write_all(fd, std::string_view(data, size));
    if (written) {
        (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
        if (offset > 0) {
            (void)::sync_file_range(fd, 0, static_cast<off_t>(offset),
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
    }
    return written;
}

IoResult<void> rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
    }
    return {};
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The state of one transfer, shared with libcurl's write callback. The temporary file is created only once a
// success status and the start of a model file have been seen. One chunk at a time is written by a worker
// while the next one arrives; each write is awaited before the next starts, and its event follows it.
class Transfer {
public:
    Transfer(const AppHandle& app, const std::string& model_id, const std::string& url, fs::path tmp_path)
        : app_(app), model_id_(model_id), url_(url), tmp_path_(std::move(tmp_path)) {
        pending_.reserve(chunk_bytes + CURL_MAX_WRITE_SIZE);
        writing_.reserve(chunk_bytes + CURL_MAX_WRITE_SIZE);
    }
    ~Transfer() {
        if (in_flight_.valid()) {
            in_flight_.wait(); // the worker still uses the buffer and the descriptor
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Result<void> run(const ConnectionOptions& options);
    std::uint64_t downloaded() const { return downloaded_; }
    std::uint64_t total() const { return total_; }
    // Flushes the temporary file to disk and closes it; either failure is the file's.
    IoResult<void> sync_and_close() {
        if (::fsync(file_.get()) != 0) {
            return tl::unexpected(IoError::from_errno(errno));
        }
        return file_.close();
    }

private:
    static size_t on_data(char* data, size_t size, size_t count, void* self) noexcept;
    bool receive(const char* data, std::size_t size);
    Result<void> deliver();
    Result<void> finish_write();
    Result<void> start_file();
    AppError transfer_error(CURLcode code) const;
    long status() const {
        long status = 0;
        curl_library::easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    const AppHandle& app_;
    const std::string& model_id_;
    const std::string& url_;
    fs::path tmp_path_;
    Owned<CURL, curl_library::easy_cleanup> curl_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};

    std::vector<char> pending_; // received, not yet handed to a worker
    std::vector<char> writing_; // being written by `in_flight_`
    StepFuture<void> in_flight_;
    std::chrono::steady_clock::time_point last_chunk_ = std::chrono::steady_clock::now();
    FileDescriptor file_;
    bool started_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    std::optional<long> refused_status_;
    std::optional<AppError> failure_;
};

size_t Transfer::on_data(char* data, size_t size, size_t count, void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
        return transfer->receive(data, size * count) ? size * count : CURL_WRITEFUNC_ERROR;
    } catch (const std::exception& e) {
        transfer->failure_ = AppError::download(fmt::format("stream chunk: {}", e.what()));
    } catch (...) {
        transfer->failure_ = AppError::download("stream chunk: unexpected failure");
    }
    return CURL_WRITEFUNC_ERROR;
}

bool Transfer::receive(const char* data, std::size_t size) {
    // The status is known before the first byte of the body: refuse it before anything touches the disk.
    if (!started_ && pending_.empty()) {
        if (const long code = status(); !is_success(code)) {
            refused_status_ = code;
            return false;
        }
    }
    pending_.insert(pending_.end(), data, data + size);
    const bool full = pending_.size() >= chunk_bytes;
    const bool due = std::chrono::steady_clock::now() - last_chunk_ >= chunk_interval;
    // The first chunk must hold the whole magic number before it can be judged.
    if ((full || due) && (started_ || pending_.size() >= ggml_magic.size())) {
        if (auto delivered = deliver(); !delivered) {
            failure_ = std::move(delivered.error());
            return false;
        }
    }
    return true;
}

Result<void> Transfer::start_file() {
    if (pending_.size() < ggml_magic.size() ||
        std::memcmp(pending_.data(), ggml_magic.data(), ggml_magic.size()) != 0) {
        return tl::unexpected(AppError::download(fmt::format("not a Whisper model file: {}", url_)));
    }
    curl_off_t length = -1;
    curl_library::easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    auto file = file_step(app_, fmt::format("create file {}", tmp_path_.string()),
                          [path = tmp_path_] { return create_file(path); });
    if (!file) {
        return tl::unexpected(file.error());
    }
    file_ = std::move(*file);
    started_ = true;
    return {};
}

// Hands what has arrived to a worker as one chunk, once the chunk before it is on its way to disk.
Result<void> Transfer::deliver() {
    if (!started_) {
        if (auto started = start_file(); !started) {
            return started;
        }
    }
    if (auto previous = finish_write(); !previous) {
        return previous;
    }
    std::swap(pending_, writing_);
    pending_.clear();
    in_flight_ = app_.runtime().spawn_blocking([fd = file_.get(), data = writing_.data(), size = writing_.size(),
                                                offset = downloaded_] { return write_chunk(fd, data, size, offset); });
    last_chunk_ = std::chrono::steady_clock::now();
    return {};
}

// Waits for the chunk being written, then reports it.
Result<void> Transfer::finish_write() {
    if (!in_flight_.valid()) {
        return {};
    }
    if (auto written = finish_step(fmt::format("write chunk to {}", tmp_path_.string()), std::move(in_flight_));
        !written) {
        return written;
    }
    downloaded_ += writing_.size();
    const double progress = total_ == 0 ? 0.0 : static_cast<double>(downloaded_) / static_cast<double>(total_);
    (void)app_.emit("model:download_progress",
                    to_json(DownloadProgressEvent{model_id_, progress, downloaded_, total_}));
    return {};
}

AppError Transfer::transfer_error(CURLcode code) const {
    const std::string cause =
        error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_library::easy_strerror(code);
    // A response has begun once a success status has arrived; before that the request itself failed.
    const char* step = started_ || is_success(status()) ? "stream chunk" : "request";
    return AppError::download(fmt::format("{}: {}", step, cause));
}

Result<void> Transfer::run(const ConnectionOptions& options) {
    if (auto loaded = curl_library::load(); !loaded) {
        return tl::unexpected(AppError::download(fmt::format("request: {}", loaded.error())));
    }
    curl_.reset(curl_library::easy_init());
    if (!curl_) {
        return tl::unexpected(AppError::download("request: cannot create an HTTP client"));
    }
    CURL* h = curl_.get();
    Owned<curl_slist, curl_library::slist_free_all> connect_to;
    for (const auto& entry : options.connect_to) {
        curl_slist* grown = curl_library::slist_append(connect_to.get(), entry.c_str());
        if (!grown) {
            return tl::unexpected(AppError::download("request: out of memory"));
        }
        (void)connect_to.release();
        connect_to.reset(grown);
    }
    curl_library::easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_library::easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_library::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // HTTPS only, redirects included, with the peer and its name verified.
    curl_library::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_library::easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_library::easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_library::easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    curl_library::easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_library::easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        curl_library::easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
        curl_library::easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (connect_to) {
        curl_library::easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    }
    curl_library::easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_library::easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_library::easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    curl_library::easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_library::easy_setopt(h, CURLOPT_WRITEDATA, this);

    const CURLcode code = curl_library::easy_perform(h);
    if (failure_) {
        return tl::unexpected(*failure_);
    }
    if (refused_status_ || (code == CURLE_OK && !is_success(status()))) {
        return tl::unexpected(
            AppError::download(fmt::format("HTTP {} for {}", status_text(refused_status_.value_or(status())), url_)));
    }
    if (code != CURLE_OK) {
        return tl::unexpected(transfer_error(code));
    }
    // The rest of the body, or all of a body too short for the buffer to have filled.
    if (!pending_.empty() || !started_) {
        if (auto delivered = deliver(); !delivered) {
            return delivered;
        }
    }
    return finish_write();
}

} // namespace

Result<void> download_model(const AppHandle& app, const std::string& model_id, const std::string& file_name,
                            const std::string& url, const ConnectionOptions& options) {
    auto dir = models::paths::models_dir(app);
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    const fs::path final_path = *dir / file_name;
    const fs::path tmp_path = *dir / (file_name + ".tmp");

    // Two runs writing one temporary file would interleave their bytes; the second one is refused.
    const auto claim = claim_download(tmp_path);
    if (!claim) {
        return tl::unexpected(AppError::download(fmt::format("{} is already being downloaded", model_id)));
    }
    if (auto made = file_step(app, fmt::format("create dir {}", dir->string()),
                              [d = *dir] { return stored_file::create_directories(d); });
        !made) {
        return made;
    }
    // A file cut short or foreign in the model's place is downloaded over; only a whole model is kept.
    if (whisper::model_file::is_complete(final_path)) {
        (void)app.emit("model:download_complete", json_io::Json(model_id));
        return {};
    }
    if (stored_file::exists(tmp_path)) {
        if (auto removed = file_step(app, "clean up old .tmp", [tmp_path] { return remove_file(tmp_path); });
            !removed) {
            return removed;
        }
    }

    Transfer transfer(app, model_id, url, tmp_path);
    if (auto received = transfer.run(options); !received) {
        return received;
    }
    // A body that ended early never becomes a model file, whatever the connection said about it.
    if (transfer.total() != 0 && transfer.downloaded() != transfer.total()) {
        return tl::unexpected(AppError::download(
            fmt::format("incomplete body: received {} of {} bytes", transfer.downloaded(), transfer.total())));
    }
    // The step is waited for here, so the worker may use the transfer.
    if (auto flushed = file_step(app, fmt::format("flush {}", tmp_path.string()),
                                 [&transfer] { return transfer.sync_and_close(); });
        !flushed) {
        return flushed;
    }
    if (auto renamed = file_step(app, fmt::format("rename {}", tmp_path.string()),
                                 [tmp_path, final_path] { return rename_file(tmp_path, final_path); });
        !renamed) {
        return renamed;
    }
    (void)app.emit("model:download_complete", json_io::Json(model_id));
    return {};
}

} // namespace models::download
