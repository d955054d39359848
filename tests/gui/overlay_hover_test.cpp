// The overlay's hover reports on a real X server and a real shell window: XTest moves the pointer, the window
// grows and hides under a resting pointer, and the core reports from the window's own crossings alone.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "overlay_window.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"
#include "shell/window_layer.hpp"
#include "support/gtk_main.hpp"
#include "support/temp_home.hpp"
#include "support/test_windows.hpp"
#include "support/xvfb.hpp"

namespace {

using std::chrono::milliseconds;
using Events = std::vector<std::string>;

app_context::AppContext overlay_context() {
    app_context::AppContext context;
    context.identity = {"Quillorbant Test", "0.0.0", "org.quillorbant.hover-test"};
    context.package.short_name = "quillorbant-hover-test";
    app_context::WindowDefinition overlay = test_support::window_definition("overlay", 300);
    overlay.width = 128;
    overlay.height = 40;
    overlay.visible = false;
    overlay.decorations = false;
    context.windows = {overlay};
    context.assets = embedded_assets::table();
    return context;
}

struct OverlayHoverTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();
    test_support::TempHome home;
    x11::Display pointer{XOpenDisplay(display.c_str())}; // the test's own mouse
    std::unique_ptr<shell::App> shell_app;
    // The core's side: the real window layer, events recorded.
    test_support::GtkTestApp core{home.path()};

    void SetUp() override {
        test_support::init_gtk(display);
        ASSERT_TRUE(pointer);
        move_pointer(0, 700);
        auto built = shell::App::build(overlay_context(), {}, {});
        ASSERT_TRUE(built) << built.error();
        shell_app = std::move(*built);
        shell_app->start();
        core.managed().manage(shell::make_window_layer(*shell_app));
    }
    void TearDown() override {
        shell_app.reset();
        test_support::pump_pending();
    }

    shell::Window& window() const { return *shell_app->window("overlay"); }
    platform::Window& overlay() const { return *core.managed().try_get<platform::WindowLayer>()->window("overlay"); }
    void move_pointer(int x, int y) {
        XTestFakeMotionEvent(pointer.get(), -1, x, y, CurrentTime);
        XSync(pointer.get(), False);
    }
    // Main-loop work until the events are `expected`; then a little longer, to see that nothing follows.
    Events events_after_settling(const Events& expected) {
        test_support::pump_until([&] { return core.event_names() == expected; }, milliseconds(5'000));
        test_support::pump_until([] { return false; }, milliseconds(200));
        return core.event_names();
    }
};

TEST_F(OverlayHoverTest, WatchingANeverShownOverlayLeavesItUnrealized) {
    overlay_window::install_overlay_hover_monitor(core);
    std::atomic<bool> hovered{false};
    overlay_window::check_hover(core, hovered);
    move_pointer(310, 10); // where the overlay would be
    test_support::pump_until([] { return false; }, milliseconds(200));
    EXPECT_FALSE(gtk_widget_get_realized(GTK_WIDGET(window().gtk_window())));
    EXPECT_TRUE(core.event_names().empty());
}

TEST_F(OverlayHoverTest, CrossingsGrowthAndHidingUnderThePointerReportEachChangeOnce) {
    overlay_window::install_overlay_hover_monitor(core);
    overlay().show();
    ASSERT_TRUE(test_support::pump_until([&] { return overlay().frame().has_value(); }, milliseconds(5'000)));
    const platform::Frame frame = *overlay().frame();
    ASSERT_EQ(frame.width, 128u);
    const int right = frame.x + static_cast<int>(frame.width) - 1; // the last column of pixels
    const int middle = frame.y + static_cast<int>(frame.height) / 2;

    move_pointer(frame.x + 10, middle);
    EXPECT_EQ(events_after_settling({"overlay:hover"}), (Events{"overlay:hover"}));
    move_pointer(right, middle); // the edge is inside
    EXPECT_EQ(events_after_settling({"overlay:hover"}), (Events{"overlay:hover"}));
    move_pointer(right + 1, middle);
    EXPECT_EQ(events_after_settling({"overlay:hover", "overlay:unhover"}),
              (Events{"overlay:hover", "overlay:unhover"}));

    // The window grows to the right under the pointer, which does not move.
    move_pointer(right + 20, middle);
    window().set_size({200, 40});
    const Events grown = {"overlay:hover", "overlay:unhover", "overlay:hover"};
    EXPECT_EQ(events_after_settling(grown), grown);

    overlay().hide();
    const Events hidden = {"overlay:hover", "overlay:unhover", "overlay:hover", "overlay:unhover"};
    EXPECT_EQ(events_after_settling(hidden), hidden);
    move_pointer(right + 21, middle);
    EXPECT_EQ(events_after_settling(hidden), hidden) << "a hidden overlay is not entered";
}

} // namespace
