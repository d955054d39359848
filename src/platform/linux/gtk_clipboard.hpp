#pragma once
// The CLIPBOARD selection through GtkClipboard. The running application owns the selection and serves it to
// other clients from its main loop. Made on the main thread after GTK is initialised; used there only.

#include <thread>

#include "platform/clipboard.hpp"

namespace platform {

class GtkTextClipboard : public Clipboard {
public:
    GtkTextClipboard();
    tl::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override;

private:
    std::thread::id main_thread_;
};

} // namespace platform
