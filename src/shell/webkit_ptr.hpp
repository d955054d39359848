#pragma once
// Owning pointers for WebKit's boxed handles, in the style of platform/linux/glib_ptr.hpp (its GObjects,
// the web context, views' settings and JavaScript values, are glib::Object).

#include <webkit2/webkit2.h>

#include "platform/linux/glib_ptr.hpp"

namespace glib {

using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfo = Owned<WebKitApplicationInfo, webkit_application_info_unref>;

} // namespace glib
