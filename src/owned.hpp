#pragma once
// Owning pointers for C handles: `Owned<T, release>` calls `release` once on a handle that is not null
// (unique_ptr never hands null to its deleter). Handles that need more than one call keep a deleter of their own.

#include <memory>

template <auto Release> struct Releaser {
    template <typename T> void operator()(T* handle) const noexcept { Release(handle); }
};

template <typename T, auto Release> using Owned = std::unique_ptr<T, Releaser<Release>>;
