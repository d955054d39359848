#pragma once
// GTK in the test process: initialised once on a display, with the test's thread as the main thread that
// posted tasks run on, through the GLib main context like the shell's poster.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fakes/fake_app.hpp"

namespace test_support {

// Initialises GTK on `display` with the calling thread as its main thread; later calls must pass the same display.
void init_gtk(const std::string& display);

// Runs pending main-loop work until `done` holds or `timeout` passes; false on the time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_pending();

class GlibMainThread : public MainThread {
public:
    void post(std::function<void()> task) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }

private:
    std::thread::id main_id_ = std::this_thread::get_id();
};

// The fake application with a real GLib main thread, for code that needs GTK work done there.
class GtkTestApp : public fakes::FakeApp {
public:
    explicit GtkTestApp(std::filesystem::path data_dir) : FakeApp(std::move(data_dir)) {}
    MainThread& main_thread() const override { return main_; }

private:
    mutable GlibMainThread main_;
};

} // namespace test_support
