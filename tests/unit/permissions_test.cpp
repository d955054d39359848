/*
 * Checks what the permission commands answer when a fake probe dictates the state of the machine
 * and a fake launcher dictates which programs exist. The probe's flags for input control, the
 * sound server and Wayland are turned into booleans, status names and compact JSON. The settings
 * commands instead walk a list of candidate programs, and the launcher's recorded calls show how
 * far they got. Stderr is captured where a command has to stay silent or log one exact line.
 */
#include <gtest/gtest.h>

#include "accessibility.hpp"
#include "commands/permissions.hpp"
#include "display_session.hpp"
#include "fakes/fake_launcher.hpp"
#include "fakes/fake_permission_probe.hpp"
#include "microphone.hpp"

namespace {

namespace permissions = commands::permissions;

// The JSON is compared as text, so the order of the keys counts as well as their values.
TEST(CheckPermissionsTest, SnapshotInKeyOrder) {
    struct Case {
        bool input_control;
        bool sound_server;
        // No value is reported as "unknown".
        std::optional<std::string> path;
        std::string json;
    };
    // An unavailable sound server shows up as "restricted". In the last row the path is not valid
    // UTF-8: its two bad bytes each become a replacement character, so the result is still valid
    // JSON.
    const std::vector<Case> cases = {
        {true, true, "/opt/q/quillorbant",
         R"({"accessibility":true,"microphone":true,"microphone_status":"authorized","binary_path":"/opt/q/quillorbant"})"},
        {false, false, std::nullopt,
         R"({"accessibility":false,"microphone":false,"microphone_status":"restricted","binary_path":"unknown"})"},
        {true, false, std::string("/tmp/bad\xff\xfe/q"),
         R"({"accessibility":true,"microphone":false,"microphone_status":"restricted","binary_path":"/tmp/bad��/q"})"},
    };
    for (const auto& c : cases) {
        fakes::FakePermissionProbe probe;
        probe.input_control = c.input_control;
        probe.sound_server = c.sound_server;
        probe.path = c.path;
        EXPECT_EQ(json_io::dump_compact(permissions::to_json(permissions::check_permissions(probe))), c.json);
    }
}

// A non-empty display name is enough even when the session type says x11, and the type "wayland"
// is enough without a display name. An empty display name counts as unset.
TEST(DisplaySessionTest, AWaylandSessionIsNamedByEitherVariable) {
    const struct {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    } cases[] = {
        {nullptr, nullptr, false},    {"", "x11", false},         {nullptr, "tty", false},
        {"wayland-0", nullptr, true}, {"wayland-1", "x11", true}, {nullptr, "wayland", true},
    };
    for (const auto& c : cases) {
        // Null pointers are printed as "(unset)" because streaming a null char pointer is
        // undefined behaviour.
        EXPECT_EQ(display_session::is_wayland(c.wayland_display, c.session_type), c.wayland)
            << (c.wayland_display ? c.wayland_display : "(unset)") << " "
            << (c.session_type ? c.session_type : "(unset)");
    }
    // The fake starts out without Wayland, so the flag is set only for the second answer.
    fakes::FakePermissionProbe probe;
    EXPECT_EQ(json_io::dump_compact(permissions::to_json(permissions::get_display_session(probe))),
              R"({"wayland":false})");
    probe.wayland = true;
    EXPECT_EQ(json_io::dump_compact(permissions::to_json(permissions::get_display_session(probe))),
              R"({"wayland":true})");
}

TEST(MicrophoneTest, StatusNames) {
    // Numbers outside 0 to 3, on either side, give "unknown".
    const std::vector<std::pair<int, std::string>> cases = {{0, "not_determined"}, {1, "restricted"}, {2, "denied"},
                                                            {3, "authorized"},     {4, "unknown"},    {-1, "unknown"}};
    for (const auto& [status, name] : cases) {
        EXPECT_EQ(microphone::status_name(status), name);
    }
}

TEST(MicrophoneTest, RequestAnswersAtOnceAndLogsOnlyARefusal) {
    fakes::FakePermissionProbe probe;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(microphone::request_access(probe));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // With the sound server gone, the answer is false and the log line names the status and where
    // to look.
    probe.sound_server = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(microphone::request_access(probe));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[mic] permission restricted - the sound server is not running "
                                                      "or not reachable; check the desktop's sound settings\n");
}

// Both functions follow the probe's input control, so asking for the prompt cannot grant anything
// that the check would deny.
TEST(AccessibilityTest, ThePromptGivesTheSameAnswerAsTheCheck) {
    fakes::FakePermissionProbe probe;
    EXPECT_TRUE(accessibility::request_trusted_prompt(probe));
    probe.input_control = false;
    EXPECT_FALSE(accessibility::request_trusted_prompt(probe));
    EXPECT_FALSE(accessibility::is_trusted(probe));
}

TEST(OpenSettingsTest, StartsTheFirstProgramThatExistsWithoutWaiting) {
    fakes::FakeLauncher launcher;
    launcher.missing = {"gnome-control-center"};
    // One capture spans both commands, so the empty text at the end covers the successful start as
    // well as the failed ones.
    testing::internal::CaptureStderr();
    permissions::open_microphone_settings(launcher);
    // The launcher also records attempts that fail: the first call is the absent
    // gnome-control-center, the second is the program that started.
    ASSERT_EQ(launcher.calls.size(), 2u);
    EXPECT_EQ(launcher.calls[1].argv, (std::vector<std::string>{"pavucontrol", "--tab=4"}));
    // Detached, so the command does not wait for the settings window to be closed.
    EXPECT_TRUE(launcher.calls[1].detached);

    // Nothing at all to start: the command still returns, and says nothing.
    launcher = {};
    for (const auto& argv : permissions::accessibility_settings_programs()) {
        launcher.missing.insert(argv[0]);
    }
    permissions::open_accessibility_settings(launcher);
    // Each candidate was tried once before the command gave up.
    EXPECT_EQ(launcher.calls.size(), permissions::accessibility_settings_programs().size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// One installed program is enough: with all of them marked missing the answer is no, and taking
// pavucontrol off that list turns it into yes.
TEST(OpenSettingsTest, TheSoundSettingsAreOfferedWhereOneOfTheirProgramsIsInstalled) {
    fakes::FakeLauncher launcher;
    for (const auto& argv : permissions::microphone_settings_programs()) {
        launcher.missing.insert(argv[0]);
    }
    EXPECT_FALSE(permissions::has_microphone_settings_program(launcher));
    launcher.missing.erase("pavucontrol");
    EXPECT_TRUE(permissions::has_microphone_settings_program(launcher));
    EXPECT_TRUE(launcher.calls.empty()) << "nothing is started to find out";
}

} // namespace
