#pragma once
// platform::WindowLayer on the shell's GTK windows and Xlib: windows by label, the primary monitor, GtkMenu
// pop-ups whose items reach the menu-event hook, and a GDK event filter for right clicks. Main thread only.

#include <memory>

#include "platform/window.hpp"

namespace shell {

class App;

std::shared_ptr<platform::WindowLayer> make_window_layer(App& app);

} // namespace shell
