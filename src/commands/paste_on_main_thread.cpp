#include "commands/recording.hpp"

#include <future>
#include <memory>

#include "paste.hpp"
#include "platform/desktop.hpp"

namespace commands::recording {

Result<void> paste_on_main_thread(const AppHandle& app, const std::string& text) {
    if (app.main_thread().is_main_thread()) {
        return unexpected(AppError::message("paste_on_main_thread called on the main thread"));
    }
    auto desktop = app.managed().try_get<platform::Desktop>();
    if (!desktop || !desktop->clipboard || !desktop->keyboard || !desktop->launcher || !desktop->processes) {
        return unexpected(AppError::message("paste: the desktop layer is not set up"));
    }

    // Each step is a one-shot hand-over: the posted closure owns the promise (shared, since std::function copies
    // it), so a closure that the main thread drops unrun breaks the promise and wakes this thread.
    const auto on_main = [&app](const std::function<void()>& step) -> Result<void> {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        app.main_thread().post([done = std::move(done), step] {
            step();
            done->set_value();
        });
        try {
            ran.get();
        } catch (const std::future_error&) {
            return unexpected(
                AppError::message("paste channel closed: the main thread dropped the paste without running it"));
        }
        return {};
    };
    return paste::paste_text(*desktop, text, on_main);
}

} // namespace commands::recording
