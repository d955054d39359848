#pragma once
// Process-wide objects registered once at start-up and looked up by type from any thread.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

class ManagedState {
public:
    template <typename T> void manage(std::shared_ptr<T> value) {
        std::lock_guard guard(mutex_);
        entries_[std::type_index(typeid(T))] = std::move(value);
    }

    // Null while nothing of that type is registered.
    template <typename T> std::shared_ptr<T> try_get() const {
        std::lock_guard guard(mutex_);
        const auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};
