#pragma once
// posix_spawn's file actions and attributes, each initialised and destroyed with its owner, and the signal
// set-up every child of the program starts with.

#include <signal.h>
#include <spawn.h>

template <typename T, int (*Init)(T*), int (*Destroy)(T*)> struct SpawnObject {
    T value;
    SpawnObject() { Init(&value); }
    ~SpawnObject() { Destroy(&value); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
};
using SpawnFileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// No signal blocked and every one at its default action in the child, whatever this process has set up.
inline void reset_child_signals(SpawnAttributes& attributes) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.value, &none);
    posix_spawnattr_setsigdefault(&attributes.value, &all);
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
