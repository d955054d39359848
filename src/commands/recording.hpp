#pragma once
// Recording control: the bridge that brings a paste from the stop path to the main thread.

#include <string>

#include "app_handle.hpp"
#include "errors.hpp"

namespace commands::recording {

// Writes `text` to the clipboard and pastes it on the main thread, blocking the calling thread until that is
// done. Uses the platform::Desktop registered as managed state. Must not run on the main thread, which would
// wait for itself: that call fails at once.
CommandResult<void> paste_on_main_thread(const AppHandle& app, std::string text);

} // namespace commands::recording
