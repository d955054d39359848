// What a crash report may carry off the machine and how it is written: the endpoint, the scrubbing of user
// content, the envelope format and the native crash event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crash/endpoint.hpp"
#include "crash/envelope.hpp"
#include "crash/native_report.hpp"
#include "crash/rate_limits.hpp"
#include "crash/scrub.hpp"

namespace {
using json_io::Json;
using testing::HasSubstr;
using testing::Not;

TEST(CrashEndpoint, ParsesTheServicesFormAndRefusesTheRestWithoutRepeatingIt) {
    struct Case {
        std::string text;
        std::string url; // empty: refused
        std::string key;
    };
    const Case cases[] = {
        {"https://abc123@reports.example/42", "https://reports.example/api/42/envelope/", "abc123"},
        {"http://k@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", "k"},
        {"https://k@host.example/prefix/sub/7", "https://host.example/prefix/sub/api/7/envelope/", "k"},
        {"ftp://k@host/1", "", ""},
        {"https://host/1", "", ""},          // no key
        {"https://k@host/", "", ""},         // no project
        {"https://k@host/abc", "", ""},      // the project is a number
        {"https://k@host:port/1", "", ""},   // the port is a number
        {"https://k@ho st/1", "", ""},       // no blanks
        {"https://k:secret@host/1", "", ""}, // a secret key is never accepted
        {"https://k@host//1", "", ""},
    };
    for (const auto& c : cases) {
        auto parsed = crash::parse_endpoint(c.text);
        if (c.url.empty()) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_THAT(parsed.error(), Not(HasSubstr(c.text))) << "the endpoint holds the key";
            EXPECT_THAT(parsed.error(), Not(HasSubstr("secret")));
        } else {
            ASSERT_TRUE(parsed && *parsed) << c.text;
            EXPECT_EQ((*parsed)->envelope_url, c.url);
            EXPECT_EQ((*parsed)->public_key, c.key);
        }
    }
    auto off = crash::parse_endpoint("");
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off) << "no endpoint: reporting is off";
}

TEST(CrashScrub, CutsTheHomeAndTheUsersTextsOutOfText) {
    const crash::scrub::Private p{{"/home/ann"}, {"Kubernetes", "meet me at noon", "  ", "é"}, ""};
    const std::pair<std::string, std::string> cases[] = {
        {"open /home/ann/.local/share/x failed", "open ~/.local/share/x failed"},
        {"/home/ann", "~"},
        {"/home/anna/file", "/home/anna/file"}, // another user's directory
        {"term kubernetes added", "term [redacted] added"},
        {"KUBERNETES.", "[redacted]."},
        {"Kubernetesy", "Kubernetesy"}, // inside a longer word
        {"said: Meet me at noon, then", "said: [redacted], then"},
        {"café é", "café [redacted]"},
        {"nothing private", "nothing private"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(crash::scrub::redact(in, p), out) << in;
    }
    // A transcript holding a dictionary word goes as a whole.
    const crash::scrub::Private nested{{}, {"noon", "lunch at noon today"}, ""};
    EXPECT_EQ(crash::scrub::redact("x lunch at noon today y", nested), "x [redacted] y");
}

TEST(CrashScrub, AHomeDirectoryOfTheRootLeavesPathsAsTheyAre) {
    const crash::scrub::Private p{{"/"}, {}, ""};
    for (const std::string text : {"/usr/lib/x.so", "/", "open /home/ann failed"}) {
        EXPECT_EQ(crash::scrub::redact(text, p), text);
    }
}

TEST(CrashScrub, TheHomeInEveryFormAndTheLoginNameAsAPathComponent) {
    const crash::scrub::Private p{{"/home/zelda", "/mnt/disk/home/zelda"}, {}, "zelda"};
    const std::pair<std::string, std::string> cases[] = {
        {"open /home/zelda/notes.txt", "open ~/notes.txt"},
        {"/mnt/disk/home/zelda/.local/lib/x.so", "~/.local/lib/x.so"}, // the canonical path, as maps name it
        {"/home/zelda//x", "~//x"},
        {"file:///home/zelda/a.txt", "file://~/a.txt"},
        {"%2Fhome%2Fzelda%2Fnotes", "~%2Fnotes"}, // as a URL encodes it
        {"%2fhome%2fzelda", "~"},
        {R"({"path":"\/home\/zelda\/x"})", R"({"path":"~\/x"})"}, // as JSON text inside a text escapes it
        {"/srv/zelda/x", "/srv/[user]/x"},
        {"/tmp/zelda", "/tmp/[user]"},
        {"%2Fsrv%2Fzelda%2Fx", "%2Fsrv%2F[user]%2Fx"},
        {"/srv/zeldas/x", "/srv/zeldas/x"}, // another name
        {"/home/zelda.old/x", "/home/zelda.old/x"},
        {"zelda wrote it", "zelda wrote it"}, // not a path
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(crash::scrub::redact(in, p), out) << in;
    }
}

TEST(CrashScrub, TheUsersPathsAreTheHomeAsNamedAndCanonicalAndTheLoginName) {
    // A home reached through a symbolic link and named with trailing slashes.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillorbant-home-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const std::filesystem::path dir = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(dir / "disk" / "zelda");
    std::filesystem::create_directory_symlink(dir / "disk" / "zelda", dir / "home");
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", (dir / "home").string().append("//").c_str(), 1);
    const auto p = crash::scrub::user_paths();
    ::setenv("HOME", saved.c_str(), 1);
    std::filesystem::remove_all(dir);

    ASSERT_GE(p.homes.size(), 2u);
    EXPECT_EQ(p.homes[0], (dir / "home").string()) << "without its trailing slashes";
    EXPECT_EQ(p.homes[1], (dir / "disk" / "zelda").string()) << "its canonical path";
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry);
    EXPECT_THAT(p.homes, testing::Contains(std::string(entry->pw_dir))) << "the user database's entry";
    EXPECT_EQ(p.login, entry->pw_name);
    EXPECT_EQ(crash::scrub::redact((dir / "disk/zelda/x").string() + " " + (dir / "home/y").string(), p), "~/x ~/y");
}

TEST(CrashScrub, AClickOrKeyBreadcrumbKeepsItsTagsClassesAndRolesAlone) {
    const crash::scrub::Private p{{"/home/ann"}, {"Zorblatt"}, ""};
    const std::pair<std::string, std::string> cases[] = {
        {R"(div.dictionary-list > button.btn[aria-label="Remove Zorblatt"][title="x > y"])",
         "div.dictionary-list > button.btn"},
        {R"(ul#mics-Desk.list[role="listbox"] > li.option[role="option"][name="Desk Mic"])",
         R"(ul.list[role="listbox"] > li.option[role="option"])"},
        {R"(span[role="Remove Zorblatt"].x)", "span.x"},
        {R"(input.entry[placeholder="unterminated)", "input.entry"},
        {R"(div[role="tab)", "div"},
        {"button.Zorblatt", "button.[redacted]"},
    };
    for (const auto& [message, kept] : cases) {
        const Json crumb{{"category", "ui.click"}, {"message", message}, {"data", Json{{"x", 1}}}};
        EXPECT_EQ(crash::scrub::breadcrumb(crumb, p), (Json{{"category", "ui.click"}, {"message", kept}})) << message;
    }
    const Json console{{"category", "console"}, {"message", R"(a[b="c"] #d)"}};
    EXPECT_EQ(crash::scrub::breadcrumb(console, p), console) << "other breadcrumbs keep their message";
}

TEST(CrashRateLimits, AHoldLastsAsLongAsTheServiceSaysForTheKindsItNames) {
    using namespace std::chrono_literals;
    const auto t0 = crash::RateLimits::Clock::now();
    crash::RateLimits limits;
    EXPECT_FALSE(limits.limited("error", t0));
    limits.update(200, std::nullopt, "30:error;session:key, 90:error:organization:quota", t0);
    EXPECT_TRUE(limits.limited("session", t0 + 29s));
    EXPECT_FALSE(limits.limited("session", t0 + 31s));
    EXPECT_TRUE(limits.limited("error", t0 + 89s)) << "the longer quota of a category holds";
    EXPECT_FALSE(limits.limited("error", t0 + 91s));
    EXPECT_FALSE(limits.limited("attachment", t0));
    limits.update(429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt, t0);
    EXPECT_TRUE(limits.limited("attachment", t0 + 59s)) << "an unreadable Retry-After waits a minute";
    EXPECT_FALSE(limits.limited("attachment", t0 + 61s));
    crash::RateLimits forever;
    forever.update(429, "99999999999999999999", std::nullopt, t0);
    forever.update(429, "18446744073709551615", std::nullopt, t0);
    EXPECT_TRUE(forever.limited("error", t0 + 23h)) << "a day at most, without overflow";
    EXPECT_FALSE(forever.limited("error", t0 + 25h));
    crash::RateLimits unlimited;
    unlimited.update(500, "60", std::nullopt, t0);
    unlimited.update(200, std::nullopt, ";;:, :error", t0);
    EXPECT_FALSE(unlimited.limited("error", t0)) << "a failure of another kind, or a header that does not parse";

    // An empty or unreadable rate-limit header says nothing: the status and Retry-After still hold.
    for (const std::string header : {"", " ", "x:error:key", ";;:, :error"}) {
        crash::RateLimits limits;
        EXPECT_TRUE(limits.update(429, "300", header, t0)) << header;
        EXPECT_TRUE(limits.limited("error", t0 + 299s)) << header;
        EXPECT_FALSE(limits.limited("error", t0 + 301s)) << header;
    }
}

class CrashRateLimitFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillorbant-limits-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(CrashRateLimitFile, HoldsKeptByOneProcessHoldTheNextUntilTheyEnd) {
    using namespace std::chrono_literals;
    const auto file = dir / "data" / "crash_rate_limits.json";
    const auto t0 = crash::RateLimits::Clock::now();
    const auto wall = std::chrono::system_clock::now();
    crash::RateLimits first;
    first.update(429, "300", std::nullopt, t0);
    first.update(200, std::nullopt, "60:session:key", t0);
    const mode_t old_umask = ::umask(0);
    const auto saved = first.save(file, t0, wall);
    ::umask(old_umask);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(), std::filesystem::perms::owner_all);

    // Another process, started 100 s later on its own clock.
    const auto t1 = crash::RateLimits::Clock::time_point() + 1000h;
    crash::RateLimits next;
    next.load(file, t1, wall + 100s);
    EXPECT_TRUE(next.limited("error", t1 + 199s));
    EXPECT_FALSE(next.limited("error", t1 + 202s));
    EXPECT_FALSE(next.limited("attachment", t1 + 202s));
    crash::RateLimits later;
    later.load(file, t1, wall + 400s);
    EXPECT_FALSE(later.limited("error", t1)) << "expired";

    // A hold learnt elsewhere meanwhile is kept beside this process's own.
    crash::RateLimits other;
    other.update(200, std::nullopt, "900:attachment:key", t0);
    ASSERT_TRUE(other.save(file, t0, wall));
    crash::RateLimits both;
    both.load(file, t0, wall);
    EXPECT_TRUE(both.limited("error", t0 + 299s));
    EXPECT_TRUE(both.limited("attachment", t0 + 899s));
}

TEST_F(CrashRateLimitFile, AFileThatIsNotOneOfOursHoldsNothingOrADayAtMost) {
    using namespace std::chrono_literals;
    const auto t0 = crash::RateLimits::Clock::now();
    const auto wall = std::chrono::system_clock::now();
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    const auto file = dir / "limits.json";
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"not json", false},
        {"[1, 2]", false},
        {fmt::format(R"({{"error": "{}"}})", now_s + 600), false},
        {fmt::format(R"({{"Error Kind": {}}})", now_s + 600), false},
        {fmt::format(R"({{"error": {}}})", now_s + 600) + std::string(5000, ' '), false}, // larger than any of ours
        {fmt::format(R"({{"error": {}}})", now_s + 600), true},
    };
    for (const auto& [text, holds] : cases) {
        std::ofstream(file, std::ios::trunc) << text;
        crash::RateLimits limits;
        limits.load(file, t0, wall);
        EXPECT_EQ(limits.limited("error", t0 + 500s), holds) << text;
    }
    std::ofstream(file, std::ios::trunc) << R"({"": 99999999999999})";
    crash::RateLimits forever;
    forever.load(file, t0, wall);
    EXPECT_TRUE(forever.limited("error", t0 + 23h));
    EXPECT_FALSE(forever.limited("error", t0 + 25h)) << "a day at most";

    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    crash::RateLimits fifo;
    fifo.load(file, t0, wall); // returns at once: only a regular file is read
    EXPECT_FALSE(fifo.limited("error", t0));
}

TEST(CrashScrub, AnEventKeepsOnlyWhatAReportNeeds) {
    const crash::scrub::Private p{{"/home/ann"}, {"secret words"}, ""};
    const Json event = Json::parse(R"({
        "event_id": "e1", "level": "error", "platform": "javascript", "release": "r", "environment": "production",
        "user": {"ip_address": "1.2.3.4"}, "request": {"url": "quillorbant://localhost/", "headers": {"a": "b"}},
        "extra": {"settings": "secret words"}, "tags": {"t": "secret words"}, "server_name": "ann-laptop",
        "exception": {"values": [{"type": "Error", "value": "failed on secret words in /home/ann/x",
            "stacktrace": {"frames": [{"filename": "/home/ann/app.js", "function": "f", "lineno": 3,
                "vars": {"text": "secret words"}, "context_line": "secret words", "pre_context": ["a"]}]},
            "mechanism": {"type": "onerror", "handled": false, "data": {"text": "secret words"}}}]},
        "breadcrumbs": {"values": [{"category": "console", "message": "typed secret words", "level": "log",
            "timestamp": 1.5, "data": {"arguments": ["secret words"]}}]},
        "contexts": {"browser": {"name": "WebKit", "version": "1"}, "state": {"value": "secret words"}},
        "sdk": {"name": "s", "version": "1", "packages": [{"name": "p"}]}
    })");
    const Json expected = Json::parse(R"({
        "event_id": "e1", "platform": "javascript", "level": "error", "release": "r", "environment": "production",
        "exception": {"values": [{"type": "Error", "value": "failed on [redacted] in ~/x",
            "mechanism": {"type": "onerror", "handled": false},
            "stacktrace": {"frames": [{"filename": "~/app.js", "function": "f", "lineno": 3}]}}]},
        "breadcrumbs": {"values": [{"timestamp": 1.5, "category": "console", "level": "log",
            "message": "typed [redacted]"}]},
        "contexts": {"browser": {"name": "WebKit", "version": "1"}},
        "sdk": {"name": "s", "version": "1"}
    })");
    EXPECT_EQ(crash::scrub::event(event, p), expected);

    const Json session = Json::parse(R"({"sid": "s", "did": "ann", "status": "ok", "errors": 1,
        "attrs": {"release": "r", "environment": "production", "user_agent": "x", "ip_address": "1.2.3.4"}})");
    EXPECT_EQ(crash::scrub::session(session, p), Json::parse(R"({"sid": "s", "status": "ok", "errors": 1,
                              "attrs": {"release": "r", "environment": "production"}})"));
}

TEST(CrashEnvelope, ReadsItemsWithAndWithoutLengthsAndRefusesBrokenOnes) {
    const std::string body = "{\"event_id\":\"1\"}\n{\"type\":\"event\",\"length\":7}\n{\"a\":1}\n"
                             "{\"type\":\"session\"}\n{\"sid\":\"s\"}\n"
                             "{\"type\":\"attachment\",\"length\":3}\na\nb\n";
    auto parsed = crash::envelope::parse(body);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 3u);
    EXPECT_EQ(parsed->items[0].type, "event");
    EXPECT_EQ(parsed->items[0].payload, "{\"a\":1}");
    EXPECT_EQ(parsed->items[1].payload, "{\"sid\":\"s\"}");
    EXPECT_EQ(parsed->items[2].payload, "a\nb") << "a length counts line breaks inside the payload";

    const std::string written = crash::envelope::write(Json{{"event_id", "1"}}, parsed->items);
    auto again = crash::envelope::parse(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items.size(), 3u);
    EXPECT_EQ(again->items[2].payload, "a\nb");

    for (const std::string broken : {"", "not json\n", "{}\n{\"length\":2}\nab",
                                     "{}\n{\"type\":\"event\",\"length\":99}\n{}", "{}\nnot a header\n"}) {
        EXPECT_FALSE(crash::envelope::parse(broken)) << broken;
    }
}

// Returns its own return address: an address in this test's code just after a call instruction.
[[gnu::noinline]] std::uint64_t return_address() {
    return reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
}

std::string self_maps() {
    std::ifstream in("/proc/self/maps");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CrashNativeReport, TheStackScanFindsReturnAddressesAndNothingElse) {
    const auto mappings = crash::native::mappings_of(self_maps()).value();
    const std::uint64_t after_call = return_address();
    const std::uint64_t function_start = reinterpret_cast<std::uintptr_t>(&return_address);
    static const int data = 7;
    crash::native::CrashRecord record;
    record.signal = SIGSEGV;
    record.pc = 0x1234;
    std::vector<unsigned char> page(crash::native::stack_page_size, 0);
    const std::uint64_t words[] = {reinterpret_cast<std::uintptr_t>(&data), function_start, 0xdeadbeef, after_call};
    std::memcpy(page.data() + 64, words, sizeof words);
    const std::uint64_t page_address = 0x7ff000000000;
    record.sp = page_address + 32;
    std::memcpy(page.data() + 8, &after_call, sizeof after_call); // below the stack pointer: not part of the stack
    const auto frames = crash::native::scan_stack(record, {{page_address, page}}, mappings);
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{0x1234, after_call}));
}

TEST(CrashNativeReport, TheEventNamesTheSignalTheThreadAndTheModulesOfItsFrames) {
    const auto mappings = crash::native::mappings_of(self_maps()).value();
    const auto modules = crash::native::modules_of(mappings);
    const std::uint64_t after_call = return_address();
    crash::native::CrashRecord record;
    record.signal = SIGSEGV;
    record.code = SEGV_MAPERR;
    record.thread = 4242;
    record.address = 0;
    record.pc = after_call;
    const Json event = crash::native::crash_event(record, "quillorbant", {after_call, 0x10}, modules);
    EXPECT_EQ(event["level"], "fatal");
    const Json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["value"], "Segmentation fault at address 0x0");
    const Json signal{{"number", SIGSEGV}, {"code", SEGV_MAPERR}, {"name", "SIGSEGV"}};
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"], signal);
    EXPECT_EQ(event["threads"]["values"][0]["name"], "quillorbant");
    const Json& frames = exception["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Json{{"instruction_addr", "0x10"}})) << "outermost first; an address in no module stays bare";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(frames[1]["package"], self);
    const Json& images = event["debug_meta"]["images"];
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["code_file"], self);
    const std::string build_id = crash::native::build_id_of(self);
    ASSERT_FALSE(build_id.empty()) << "the toolchain writes a build id";
    EXPECT_EQ(images[0]["code_id"], build_id);
    EXPECT_EQ(images[0]["debug_id"], crash::native::debug_id(build_id));
}

TEST(CrashNativeReport, DebugIdsAndSignalNames) {
    EXPECT_EQ(crash::native::debug_id("00112233445566778899aabbccddeeff01020304"),
              "33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_EQ(crash::native::debug_id("0011"), "00001100-0000-0000-0000-000000000000");
    EXPECT_EQ(crash::native::signal_name(SIGABRT), "SIGABRT");
    EXPECT_EQ(crash::native::signal_name(SIGBUS), "SIGBUS");
    EXPECT_EQ(crash::native::build_id_of("/proc/self/maps"), "") << "not an ELF file";
}

TEST(CrashNativeReport, MappingsOfFilesGroupedIntoModules) {
    const std::string maps = "55d0a000-55d0b000 r--p 00000000 08:01 100 /usr/bin/prog\n"
                             "55d0b000-55d0c000 r-xp 00001000 08:01 100 /usr/bin/prog\n"
                             "55d0c000-55d0d000 rw-p 00000000 00:00 0 \n"
                             "7f00000000-7f00001000 r-xp 00000000 08:01 200 /usr/lib/lib with space.so\n"
                             "7ffd0000-7ffd1000 rw-p 00000000 00:00 0 [stack]\n";
    const auto mappings = crash::native::mappings_of(maps).value();
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_TRUE(mappings[1].executable);
    EXPECT_EQ(mappings[1].offset, 0x1000u);
    EXPECT_EQ(mappings[2].path, "/usr/lib/lib with space.so");
    const auto modules = crash::native::modules_of(mappings);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].start, 0x55d0a000u);
    EXPECT_EQ(modules[0].end, 0x55d0c000u);

    // A dump is anyone's to hand over: a line that is not a mapping is an error, never an exception.
    for (const std::string bad :
         {"zz-55d0b000 r-xp 00000000 08:01 100 /usr/bin/prog",
          "55d0a000-55d0b000 r-xp 0000000g 08:01 100 /usr/bin/prog", "55d0a000 r-xp 00000000 08:01 100 /usr/bin/prog",
          "-1-2 r-xp 0 0 0 /x", "55d0b000-55d0a000 r-xp 00000000 08:01 100 /usr/bin/prog",
          "ffffffffffffffffff-0 r-xp 0 0 0 /x", "garbage"}) {
        const auto refused = crash::native::mappings_of(maps + bad + "\n");
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "line 6 of the mappings does not parse");
    }
}

TEST(CrashNativeDump, ComesBackWholeAndOnlyWhole) {
    crash::native::CrashDump dump;
    dump.record.signal = SIGSEGV;
    dump.record.thread = 42;
    dump.record.sp = 0x7ffd0010;
    dump.stack[0x7ffd0000].assign(crash::native::stack_page_size, 0xAB);
    dump.stack[0x7ffd1000].assign(crash::native::stack_page_size, 0xCD);
    dump.maps = "55d0a000-55d0b000 r-xp 00000000 08:01 100 /usr/bin/prog\n";
    dump.thread_name = "quillorbant";
    dump.session = R"({"sid":"1","duration":2.5})";
    dump.session_age_s = 61.25;
    const std::string bytes = crash::native::encode(dump);

    const auto back = crash::native::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->record.signal, SIGSEGV);
    EXPECT_EQ(back->record.thread, 42);
    EXPECT_EQ(back->record.sp, 0x7ffd0010u);
    EXPECT_EQ(back->stack, dump.stack);
    EXPECT_EQ(back->maps, dump.maps);
    EXPECT_EQ(back->thread_name, dump.thread_name);
    EXPECT_EQ(back->session, dump.session);
    EXPECT_EQ(back->session_age_s, 61.25);

    // Cut anywhere, lengthened, or not a dump at all: refused rather than read past its end.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(crash::native::decode(std::string_view(bytes).substr(0, size))) << size;
    }
    EXPECT_FALSE(crash::native::decode(bytes + "x"));
    std::string wrong_magic = bytes;
    wrong_magic[0] ^= 1;
    EXPECT_FALSE(crash::native::decode(wrong_magic));
    crash::native::CrashDump short_page = dump;
    short_page.stack[0x7ffd2000].assign(16, 0);
    EXPECT_FALSE(crash::native::decode(crash::native::encode(short_page)));
}

} // namespace
