#pragma once
// Libraries the program opens when it first needs them rather than links: each is megabytes of every process and a
// share of every start-up, while many runs never use it. A library so opened stays loaded for the life of the
// process.

#include <atomic>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

namespace dynamic_library {

// Opens the library of that name, as the system's loader finds it, local to its caller: nothing else in the
// process resolves symbols against it. The error names the library and the loader's reason.
tl::expected<void*, std::string> open(const char* name);

// The address of `symbol` in `library` (opened as `name`), or an error that names both.
tl::expected<void*, std::string> symbol(void* library, const char* name, const char* symbol);

// `symbol` read back as the function it is: the loader hands out addresses as data pointers.
template <typename Function>
tl::expected<void, std::string> find(void* library, const char* name, const char* name_of_symbol, Function& out) {
    return symbol(library, name, name_of_symbol).map([&](void* address) {
        out = reinterpret_cast<Function>(address); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    });
}

// Closes a library whose functions were not all found.
void close(void* library);

// Opens `name` and fills a table of its functions with `find_all(library, table)`, which returns the first
// lookup's error; a library that lacks one is closed again.
template <typename Functions, typename FindAll>
tl::expected<Functions, std::string> open_table(const char* name, FindAll find_all) {
    auto library = open(name);
    if (!library) {
        return tl::unexpected(library.error());
    }
    Functions table{};
    if (auto found = find_all(*library, table); !found) {
        close(*library);
        return tl::unexpected(found.error());
    }
    return table;
}

// Opens `name` and looks up every member of its table as `prefix` followed by the member's name: the table's
// `each_function(table, visit)`, found beside it, hands `visit` each member's name and the member.
template <typename Functions> tl::expected<Functions, std::string> open_listed(const char* name, const char* prefix) {
    return open_table<Functions>(name, [&](void* library, Functions& table) {
        tl::expected<void, std::string> found;
        each_function(table, [&](const char* function, auto& member) {
            if (found) {
                found = find(library, name, (std::string(prefix) + function).c_str(), member);
            }
        });
        return found;
    });
}

// A library's table, loaded once per process and from then on read from any thread.
template <typename Functions> class Loaded {
public:
    // Runs `open` (which returns the table or why there is none) the first time; every later call returns the
    // first outcome.
    template <typename Open> tl::expected<void, std::string> load(Open open) {
        std::call_once(once_, [&] {
            auto opened = open();
            if (!opened) {
                outcome_ = tl::unexpected(opened.error());
                return;
            }
            table_ = *opened;
            published_.store(&table_, std::memory_order_release);
        });
        return outcome_;
    }

    // The table once a load has succeeded, otherwise null.
    const Functions* get() const { return published_.load(std::memory_order_acquire); }

private:
    std::once_flag once_;
    tl::expected<void, std::string> outcome_;
    Functions table_{};
    std::atomic<const Functions*> published_{nullptr};
};

} // namespace dynamic_library
