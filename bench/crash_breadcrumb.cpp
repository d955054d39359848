// How long a page's breadcrumb holds the main thread when the settings file is 15 MB: the client scrubs each
// breadcrumb against the user's texts as it is taken, and those include the settings values. The stored files are
// read once and then only when they change, so the first breadcrumb pays for the reading and every later one
// only for the scrub. Prints the first breadcrumb's time and last "crash_breadcrumb_ms: M" (the slowest of 200
// after the first).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "crash/client.hpp"
#include "crash/private_texts.hpp"
#include "fakes/fake_app.hpp"
#include "models/paths.hpp"
#include "settings.hpp"
#include "support/temp_home.hpp"

int main() {
    using Clock = std::chrono::steady_clock;
    const test_support::TempHome home;
    fakes::FakeApp app{home.path() / "data"};
    AppSettings settings = AppSettings::defaults();
    settings.microphone_device = std::string(15u << 20, 'm');
    if (!settings::write_settings(models::paths::settings_path(app).value(), settings)) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    crash::Settings held = crash::product_settings("0.1.0");
    held.held = true; // nothing is sent: the breadcrumbs' cost on the caller's thread is what is measured
    held.session = false;
    const auto client = crash::Client::start({"http://127.0.0.1:9/api/1/envelope/", "key"}, held);
    client.set_private([&app] { return crash::private_texts(app); });
    const auto crumb = [&client](int i) {
        const auto begin = Clock::now();
        client.add_breadcrumb(
            json_io::Json{{"category", "console"}, {"message", "[page] loaded view " + std::to_string(i)}});
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    };
    const double first = crumb(0);
    double slowest = 0;
    for (int i = 1; i <= 200; ++i) {
        slowest = std::max(slowest, crumb(i));
    }
    client.close();
    std::printf("first_breadcrumb_ms: %.1f\n", first);
    std::printf("crash_breadcrumb_ms: %.2f\n", slowest);
}
