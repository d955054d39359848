#include "commands/recording.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "paste.hpp"
#include "platform/desktop.hpp"

namespace commands::recording {
namespace {

// A channel for one answer. Its sending side lives in the posted closure; when the closure is dropped without
// sending, the receiver learns that instead of waiting for ever.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<void>> value;
    bool closed = false;
};

class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        std::lock_guard guard(channel_->mutex);
        channel_->closed = true;
        channel_->changed.notify_all();
    }
    void send(Result<void> value) {
        std::lock_guard guard(channel_->mutex);
        channel_->value = std::move(value);
        channel_->changed.notify_all();
    }

private:
    std::shared_ptr<Channel> channel_;
};

} // namespace

Result<void> paste_on_main_thread(const AppHandle& app, std::string text) {
    if (app.main_thread().is_main_thread()) {
        return unexpected(AppError::message("paste_on_main_thread called on the main thread"));
    }
    auto desktop = app.managed().try_get<platform::Desktop>();
    if (!desktop || !desktop->clipboard || !desktop->keyboard || !desktop->launcher) {
        return unexpected(AppError::message("paste: the desktop layer is not set up"));
    }

    auto channel = std::make_shared<Channel>();
    // std::function needs a copyable closure; the shared sender closes the channel when the last copy goes.
    auto sender = std::make_shared<Sender>(channel);
    app.main_thread().post([sender, desktop, text = std::move(text)] {
        sender->send(paste::paste_text(*desktop->clipboard, *desktop->keyboard, *desktop->launcher, text));
    });
    sender.reset();

    std::unique_lock lock(channel->mutex);
    channel->changed.wait(lock, [&] { return channel->value.has_value() || channel->closed; });
    if (!channel->value) {
        return unexpected(
            AppError::message("paste channel closed: the main thread dropped the paste without running it"));
    }
    return std::move(*channel->value);
}

} // namespace commands::recording
