// Reading command arguments by key and type, and the dispatcher's answers.
#include <gtest/gtest.h>

#include <atomic>

#include "config/app_context.hpp"
#include "fakes/fake_app.hpp"
#include "lib.hpp"
#include "platform/desktop.hpp"
#include "state.hpp"
#include "support/temp_home.hpp"

namespace {
using json_io::Json;
using shell::CommandRequest;
using shell::Reply;

// The callback stores the reply through the pointer, and the request keeps only the address of the
// app. Both therefore have to outlive the request. An answer still empty after dispatch means that
// no reply was given.
CommandRequest request(std::string command, Json args, const AppHandle& app, std::optional<Reply>* answer) {
    return {std::move(command), std::move(args), &app, [answer](Reply r) { *answer = std::move(r); }};
}

// Throws on malformed text, so a mistake in a test's own JSON fails that test at once.
Json parse(std::string_view text) {
    return json_io::parse(text).value();
}

// A leading exclamation mark tells a complaint from a value. The two cannot be confused, since no
// JSON text starts with that character.
struct ArgCase {
    const char* args;
    const char* outcome; // the value as JSON, or the complaint after "invalid args `k` for command `c`: "
};

// Reads argument "k" as type T from each case and compares the outcome as text. The caller's
// function turns a value that was read back into JSON, so one table can hold both values and
// complaints.
template <typename T> void check_cases(const std::vector<ArgCase>& cases, const std::function<Json(const T&)>& show) {
    fakes::FakeApp app("/nonexistent");
    for (const auto& c : cases) {
        // The reader returns its result directly, so the callback is left empty.
        CommandRequest r{"cmd", parse(c.args), &app, {}};
        auto value = shell::command_args::read<T>(r, "k");
        const std::string got = value ? json_io::dump_compact(show(*value)) : value.error();
        // Puts the common beginning before a complaint and skips its mark: "!missing required key
        // `k`" is expected as "invalid args `k` for command `cmd`: missing required key `k`".
        const std::string want = std::string(c.outcome).starts_with("!")
                                     ? "invalid args `k` for command `cmd`: " + std::string(c.outcome + 1)
                                     : std::string(c.outcome);
        EXPECT_EQ(got, want) << "args " << c.args;
    }
}

// A key that is absent and a key set to null give different complaints, and arguments that are not
// an object at all are refused before the key is looked up.
TEST(CommandArgsTest, StringsAcceptOnlyStrings) {
    check_cases<std::string>({{R"({"k": "text"})", R"("text")"},
                              {R"({"k": ""})", R"("")"},
                              {R"({"k": null})", "!invalid type: null, expected a string"},
                              {R"({"k": 5})", "!invalid type: integer `5`, expected a string"},
                              {R"({"other": "x"})", "!missing required key `k`"},
                              {R"([1])", "!invalid type: sequence, expected a map"}},
                             [](const std::string& v) { return Json(v); });
}

TEST(CommandArgsTest, ListsOfStringsAcceptOnlyArraysOfStrings) {
    using List = std::vector<std::string>;
    // For a wrong element the complaint describes the element, not the list: the 1 in the second
    // place is reported as an integer where a string was expected.
    check_cases<List>({{R"({"k": []})", "[]"},
                       {R"({"k": ["a", "b"]})", R"(["a","b"])"},
                       {R"({"k": "a"})", R"(!invalid type: string "a", expected a sequence)"},
                       {R"({"k": ["a", 1]})", "!invalid type: integer `1`, expected a string"},
                       {R"({"k": null})", "!invalid type: null, expected a sequence"}},
                      [](const List& v) { return Json(v); });
}

TEST(CommandArgsTest, UnsignedIntegersAreWholeAndNotNegative) {
    // The largest value is 2 to the power of 64 minus 1. It has to come back digit for digit,
    // which rules out reading it through a double. A fraction is reported as a wrong type, but a
    // negative whole number as a wrong value.
    check_cases<std::uint64_t>({{R"({"k": 0})", "0"},
                                {R"({"k": 18446744073709551615})", "18446744073709551615"},
                                {R"({"k": 1.5})", "!invalid type: floating point `1.5`, expected u64"},
                                {R"({"k": -1})", "!invalid value: integer `-1`, expected u64"},
                                {R"({"k": "1"})", R"(!invalid type: string "1", expected u64)"}},
                               [](std::uint64_t v) { return Json(v); });
}

TEST(CommandArgsTest, FloatsAcceptEveryNumber) {
    // A whole number is accepted and converted, so 100 is shown as 100.0 afterwards.
    check_cases<double>({{R"({"k": 100})", "100.0"},
                         {R"({"k": -2.5})", "-2.5"},
                         {R"({"k": "1"})", R"(!invalid type: string "1", expected f64)"},
                         {R"({"k": null})", "!invalid type: null, expected f64"}},
                        [](double v) { return Json(v); });
}

// Arguments are read in the order in which the command declares them, and the first failure ends
// the reading. With both missing, the complaint names "first".
TEST(CommandArgsTest, TheFirstMissingArgumentIsNamedAndTheOperationDoesNotRun) {
    fakes::FakeApp app("/nonexistent");
    int runs = 0;
    // The descriptors at the end line up with the parameters of the operation: the app is
    // injected, the other two are read by name. Changing the order of one side means changing the
    // other as well.
    auto cmd = shell::command(
        "two", shell::Mode::Sync,
        [&](const AppHandle&, const std::string&, std::uint64_t) {
            ++runs;
            return Result<void>{};
        },
        shell::inject_app, shell::arg<std::string>("first"), shell::arg<std::uint64_t>("second"));
    struct Case {
        const char* args;
        std::optional<std::string> error;
    };
    // The last case also passes keys called "app" and "state". They are ignored like other unknown
    // keys, because the app comes from the request and not from the page's arguments.
    for (const Case& c :
         {Case{"{}", "invalid args `first` for command `two`: missing required key `first`"},
          Case{R"({"second": 1})", "invalid args `first` for command `two`: missing required key `first`"},
          Case{R"({"first": "a"})", "invalid args `second` for command `two`: missing required key `second`"},
          Case{R"({"first": "a", "second": 1, "app": 1, "state": 2})", std::nullopt}}) {
        CommandRequest r{"two", parse(c.args), &app, {}};
        // Reading alone answers as the run does, and runs nothing.
        const auto read = cmd.read_args(r);
        EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), c.error) << c.args;
        const Reply reply = cmd.run(r);
        if (c.error) {
            EXPECT_EQ(reply, Reply(tl::unexpected(*c.error))) << c.args;
        } else {
            // An operation without a result value answers with JSON null.
            EXPECT_EQ(reply, Reply(Json(nullptr))) << c.args;
        }
    }
    // Of the four cases only the last has both arguments, so the operation ran once.
    EXPECT_EQ(runs, 1);
}

// An operation that takes managed state needs it registered on the app. If it is absent the run
// answers with an error, and the operation is not entered.
TEST(CommandArgsTest, MissingManagedStateRejectsBeforeTheOperation) {
    fakes::FakeApp app("/nonexistent");
    bool ran = false;
    auto cmd = shell::command(
        "needs_state", shell::Mode::Sync, [&](AppState&) { ran = true; }, shell::inject<AppState>("state", "AppState"));
    const Reply reply = cmd.run({"needs_state", Json::object(), &app, {}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find("state not managed for field `state` on command `needs_state`"), std::string::npos);
    EXPECT_FALSE(ran);

    // The same command object now succeeds, which shows that the state is looked up at each run
    // and not when the command is made.
    app.managed().manage(AppState::create());
    EXPECT_EQ(cmd.run({"needs_state", Json::object(), &app, {}}), Reply(Json(nullptr)));
    EXPECT_TRUE(ran);
}

// Separates two failures: no desktop registered at all, and a desktop registered without the part
// that the command uses. The name of the field in the answer tells them apart.
TEST(DispatchTest, ADesktopThatIsMissingOrIncompleteAnswersInsteadOfRunning) {
    struct Case {
        std::shared_ptr<platform::Desktop> desktop;
        std::string answer;
    };
    for (const Case& c :
         {Case{nullptr, "state not managed for field `desktop` on command `check_permissions`: Desktop was never "
                        "registered"},
          Case{std::make_shared<platform::Desktop>(),
               "state not managed for field `desktop.permissions` on command `check_permissions`: Desktop has no "
               "permissions"}}) {
        fakes::FakeApp app("/nonexistent");
        if (c.desktop) {
            app.managed().manage(c.desktop);
        }
        std::optional<Reply> answer;
        // The return value only says that the name was known, so it is true even though the
        // command fails. It has to hold before the answer below is read.
        ASSERT_TRUE(quillorbant::dispatch_command(request("check_permissions", Json::object(), app, &answer)));
        EXPECT_EQ(*answer, Reply(tl::unexpected(c.answer)));
    }
}

// Names must match exactly: other case, a trailing blank, a mere beginning or a longer name all
// miss. The false result leaves it to the caller to reply.
TEST(DispatchTest, UnknownNamesAreLeftUnanswered) {
    fakes::FakeApp app("/nonexistent");
    for (const char* name : {"Get_settings", "get_settings ", "", "get", "show_overlay_now"}) {
        std::optional<Reply> answer;
        EXPECT_FALSE(quillorbant::dispatch_command(request(name, Json::object(), app, &answer))) << name;
        EXPECT_FALSE(answer.has_value()) << name;
    }
}

TEST(DispatchTest, SynchronousCommandsAnswerTheirResultAsJson) {
    test_support::TempHome home;
    fakes::FakeApp app(home.path());
    std::optional<Reply> answer;
    // An argument that the command does not declare is no error. The test writes no settings, so
    // the answer shows the default record.
    ASSERT_TRUE(quillorbant::dispatch_command(request("get_settings", parse(R"({"ignored": 1})"), app, &answer)));
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(json_io::dump_compact(**answer),
              R"({"active_model":"base.en","default_mode":"general","overlay_position":{"x":0.0,"y":0.0},)"
              R"("overlay_hidden":false,"theme":"dark","overlay_color":"#141414","overlay_accent_color":"#ffffff"})");

    // Cleared so that the first reply cannot pass for the second.
    answer.reset();
    ASSERT_TRUE(quillorbant::dispatch_command(request("has_completed_onboarding", Json::object(), app, &answer)));
    EXPECT_EQ(*answer, Reply(Json(false)));
}

// The arguments are read in full before the operation starts, so a refused record leaves neither a
// file nor an event behind.
TEST(DispatchTest, SaveSettingsRejectsAnIncompleteRecordAndWritesNothing) {
    test_support::TempHome home;
    fakes::FakeApp app(home.path());
    std::optional<Reply> answer;
    // Also lacks the theme and the colors, yet the complaint names only overlay_hidden: the others
    // may be left out.
    const Json incomplete = parse(R"({"settings": {"active_model": "tiny.en", "default_mode": "code",
                                                   "overlay_position": {"x": 1, "y": 2}}})");
    ASSERT_TRUE(quillorbant::dispatch_command(request("save_settings", incomplete, app, &answer)));
    EXPECT_EQ(*answer, Reply(tl::unexpected(std::string(
                           "invalid args `settings` for command `save_settings`: missing field `overlay_hidden`"))));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "settings.json"));
    EXPECT_TRUE(app.events().empty());

    // Adds just the field that was complained about, which is enough for the save to succeed.
    Json whole = incomplete;
    whole["settings"]["overlay_hidden"] = true;
    answer.reset();
    ASSERT_TRUE(quillorbant::dispatch_command(request("save_settings", whole, app, &answer)));
    EXPECT_EQ(*answer, Reply(Json(nullptr)));
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"overlay:settings_changed"});
    // The theme was never sent, so finding it in the file shows that the default is filled in and
    // stored.
    EXPECT_NE(test_support::read_file(home.path() / "settings.json").find(R"("theme": "dark")"), std::string::npos);
}

TEST(DispatchTest, AFailingOperationAnswersItsOwnText) {
    test_support::TempHome home;
    fakes::FakeApp app(home.path());
    std::filesystem::create_directories(home.path() / "settings.json"); // a directory where the file belongs
    std::optional<Reply> answer;
    ASSERT_TRUE(quillorbant::dispatch_command(request("get_settings", Json::object(), app, &answer)));
    ASSERT_FALSE(answer->has_value());
    // The rest of the text comes from the system, so only its beginning is compared.
    EXPECT_TRUE(answer->error().starts_with("IO error: ")) << answer->error();
}

// The command asks for the exit and still answers. The fake app notes the requested code, so the
// test process goes on running.
TEST(DispatchTest, QuitAsksTheShellToExitWithZeroAndAnswersNull) {
    fakes::FakeApp app("/nonexistent");
    std::optional<Reply> answer;
    ASSERT_TRUE(quillorbant::dispatch_command(request("quit_app", Json::object(), app, &answer)));
    EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
    EXPECT_EQ(*answer, Reply(Json(nullptr)));
}

TEST(DispatchTest, EveryCommandInTheTableIsGrantedToSomeWindow) {
    // A command no window may call would be dead weight: the grants decide before dispatch.
    const auto context = app_context::build({});
    // Looks only for the presence of the name among the grants. Which window holds it is not
    // checked here.
    for (const auto& command : quillorbant::command_table()) {
        EXPECT_TRUE(context.access.allowed.contains(command.name)) << command.name;
    }
}

} // namespace
