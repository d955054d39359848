#include "platform/linux/x11_focus.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace platform::x11_focus {
namespace {

template <typename Reply> using ReplyPtr = Owned<Reply, std::free>;

// Clients sit at most a few levels below the root (a frame, a decoration); deeper windows are widgets.
constexpr int search_depth = 4;
constexpr std::size_t search_limit = 256;

// A property's value as bytes; none when the window lacks it or it has another type or format.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                    std::uint8_t format) {
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 256), nullptr));
    if (!reply || reply->format != format || xcb_get_property_value_length(reply.get()) <= 0) {
        return std::nullopt;
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))); // in bytes
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window's process when it runs on this host. _NET_WM_PID alone does not say which host's pid it is:
// WM_CLIENT_MACHINE does (a client started over ssh sets the remote host's name).
std::optional<std::int32_t> local_process(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t pid_atom = atom(c, "_NET_WM_PID");
    if (pid_atom == XCB_ATOM_NONE) {
        return std::nullopt; // no client ever set it
    }
    const auto pid = property(c, window, pid_atom, XCB_ATOM_CARDINAL, 32);
    auto machine = property(c, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8);
    std::array<char, 256> host{};
    if (!pid || pid->size() < sizeof(std::uint32_t) || !machine || gethostname(host.data(), host.size() - 1) != 0) {
        return std::nullopt;
    }
    machine->resize(std::min(machine->size(), machine->find('\0'))); // some clients store the NUL
    if (*machine != host.data()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, pid->data(), sizeof value);
    if (value == 0 || value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// The window as a client: its WM_CLASS names and its process; none when it carries no WM_CLASS.
std::optional<FocusedWindow> class_of(xcb_connection_t* c, xcb_window_t window) {
    // WM_CLASS is two NUL-terminated strings, the instance then the class.
    const auto value = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8);
    if (!value) {
        return std::nullopt;
    }
    const std::size_t split = value->find('\0');
    FocusedWindow names;
    names.instance = value->substr(0, split);
    if (split != std::string::npos) {
        names.class_name = value->substr(split + 1);
        if (const std::size_t end = names.class_name.find('\0'); end != std::string::npos) {
            names.class_name.resize(end);
        }
    }
    names.local_pid = local_process(c, window);
    return names;
}

struct Tree {
    xcb_window_t root = XCB_NONE;
    xcb_window_t parent = XCB_NONE;
    std::vector<xcb_window_t> children;
};

std::optional<Tree> tree_of(xcb_connection_t* c, xcb_window_t window) {
    const ReplyPtr<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!reply) {
        return std::nullopt; // the window is gone
    }
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return Tree{reply->root, reply->parent,
                std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.get()))};
}

// The nearest window below `top` that carries WM_CLASS, searched level by level.
std::optional<FocusedWindow> client_below(xcb_connection_t* c, xcb_window_t top) {
    std::deque<std::pair<xcb_window_t, int>> queue{{top, 0}};
    for (std::size_t visited = 0; !queue.empty() && visited < search_limit; ++visited) {
        const auto [window, depth] = queue.front();
        queue.pop_front();
        if (auto names = class_of(c, window)) {
            return names;
        }
        if (depth < search_depth) {
            if (auto tree = tree_of(c, window)) {
                for (const xcb_window_t child : tree->children) {
                    queue.emplace_back(child, depth + 1);
                }
            }
        }
    }
    return std::nullopt;
}

xcb_window_t default_root(xcb_connection_t* c) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

// The top-level window under the pointer: where the keys go while the focus follows the pointer.
xcb_window_t under_pointer(xcb_connection_t* c) {
    const ReplyPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, default_root(c)), nullptr));
    return reply ? reply->child : XCB_NONE;
}

} // namespace

tl::expected<Connection, std::string> connect(const std::optional<std::string>& display) {
    Connection connection(xcb_connect(display ? display->c_str() : nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) {
        const char* name = display ? display->c_str() : std::getenv("DISPLAY");
        return tl::unexpected(fmt::format("cannot open display {:?}", name ? name : ""));
    }
    return connection;
}

FocusedWindow focused_client(xcb_connection_t* c) {
    const ReplyPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus || focus->focus == XCB_NONE) {
        return {};
    }
    const xcb_window_t start = focus->focus;
    if (start != XCB_INPUT_FOCUS_POINTER_ROOT) {
        xcb_window_t window = start;
        for (;;) {
            if (auto names = class_of(c, window)) {
                return *names;
            }
            const auto tree = tree_of(c, window);
            if (!tree) {
                return {}; // gone while we looked
            }
            if (window == tree->root) {
                break;
            }
            window = tree->parent;
        }
        if (window != start) {
            // The focus is on a frame of the window manager: its client is inside.
            return client_below(c, start).value_or(FocusedWindow{});
        }
    }
    // The focus follows the pointer (PointerRoot, or the root itself): keys go to the window under it.
    const xcb_window_t pointed = under_pointer(c);
    return pointed == XCB_NONE ? FocusedWindow{} : client_below(c, pointed).value_or(FocusedWindow{});
}

} // namespace platform::x11_focus
