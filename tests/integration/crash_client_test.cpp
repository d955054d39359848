// The crash-report client against a loopback HTTPS receiver: what arrives, what never does, and that a report
// that cannot be delivered is dropped at close instead of holding the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crash/client.hpp"
#include "crash/envelope.hpp"
#include "support/report_receiver.hpp"
#include "support/temp_home.hpp"
#include "threads.hpp"

namespace {
namespace fs = std::filesystem;
using json_io::Json;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// Runs the crash client against the fixture's receiver and checks the envelopes that come out at
// the other end. A test makes a client with start(), captures something, then uses wait_for(n) to
// get the envelopes it expects and settled() to catch extras that come later. The fixture's
// received and answer are shared with the receiver, so they are touched under mutex; hold keeps a
// request unanswered until server.release(). Sending happens on the client's own worker thread, so
// the order of captures, waits and close() decides what a test proves. The last fixture forks a
// child that dies of an uncaught exception and reads its report in the parent.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // The kernel ends a comm file with a newline, which stays in the name, so callers compare
        // with it. It also cuts names to 15 characters.
        names.push_back(test_support::read_file(task.path() / "comm"));
    }
    return names;
}

using CrashClientTest = test_support::ReportReceiverTest;
using test_support::scheme;

// A client without a session, so that only events make envelopes.
crash::Settings without_session() {
    crash::Settings settings = crash::product_settings("0.1.0");
    settings.session = false;
    return settings;
}

// A page's envelope holding one error event with `message`.
std::string page_envelope(std::string_view message) {
    const Json event{{"platform", "javascript"},
                     {"exception", Json{{"values", Json::array({Json{{"type", "Error"}, {"value", message}}})}}}};
    // The item header gives no length, so the payload ends at the newline. dump() without an
    // indent writes a single line and escapes newlines inside strings, so no message can split the
    // item.
    return "{}\n{\"type\":\"event\"}\n" + event.dump() + "\n";
}

TEST_F(CrashClientTest, TheSessionAndEachEventArriveAsEnvelopesWithTheProductSettings) {
    const auto client = start();
    // Waiting for the session before anything is captured fixes the order: got[0] is the session's
    // opening envelope and got[1] the event's.
    auto got = wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0].auth, HasSubstr("sentry_key=pubkey"));
    EXPECT_THAT(got[0].auth, HasSubstr("sentry_version=7"));
    EXPECT_EQ(got[0].content_type, "application/x-sentry-envelope");
    ASSERT_EQ(got[0].items.size(), 1u);
    // A copy, not a reference: got is assigned again below, and the session's sid is still needed
    // afterwards to compare with the update.
    const Json session = got[0].items[0].second;
    EXPECT_EQ(got[0].items[0].first, "session");
    EXPECT_EQ(session["init"], true);
    EXPECT_EQ(session["status"], "ok");
    EXPECT_EQ(session["attrs"], (Json{{"release", "Quillorbant@0.1.0"}, {"environment", "production"}}));

    // Five more than are kept: of crumbs 0 to 104 the oldest, 0 to 4, fall out, which leaves 100
    // from "crumb 5" to "crumb 104".
    for (int i = 0; i < 105; ++i) {
        client.add_breadcrumb(Json{{"category", "console"}, {"message", fmt::format("crumb {}", i)}});
    }
    client.capture_event(Json{{"level", "fatal"}, {"message", "it broke"}});
    got = wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[1].items.size(), 2u) << got[1].body;
    const auto& [type, event] = got[1].items[0];
    EXPECT_EQ(type, "event");
    EXPECT_EQ(event["release"], "Quillorbant@0.1.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    const Json& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u) << "the newest 100 breadcrumbs";
    EXPECT_EQ(crumbs.front()["message"], "crumb 5");
    EXPECT_EQ(crumbs.back()["message"], "crumb 104");
    // The event and the session's update travel in one envelope, the update second. It repeats the
    // sid, but init is now false and the fatal level has turned the status to crashed.
    const Json& update = got[1].items[1].second;
    EXPECT_EQ(got[1].items[1].first, "session");
    EXPECT_EQ(update["sid"], session["sid"]) << "one session for the whole run";
    EXPECT_EQ(update["init"], false);
    EXPECT_EQ(update["status"], "crashed");
    EXPECT_EQ(update["errors"], 1);
    client.close();
}

TEST_F(CrashClientTest, APageEnvelopeSendsItsErrorEventsAloneWithoutTheUsersTexts) {
    crash::Settings settings = crash::product_settings("0.1.0");
    settings.session = false;
    const auto client = start(settings);
    const std::string home_dir = "/home/dictating-user";
    // The private texts come from a callback, not a fixed list. It refers to home_dir, which has
    // to stay alive for as long as the client may ask, here until close().
    client.set_private([&] { return crash::scrub::Private{{home_dir}, {"please buy oat milk", "Zyxwtermin"}, ""}; });
    client.add_breadcrumb(Json{{"category", "console"},
                               {"message", "pasted please buy oat milk"},
                               {"data", Json{{"arguments", Json::array({"please buy oat milk"})}}}});
    const std::string event = Json{
        {"platform", "javascript"},
        {"release", "page-release"},
        {"user", Json{{"id", "ann"}}},
        {"contexts", "not a record"}, // a page is not trusted to send a well-formed event
        {"exception",
         Json{{"values", Json::array({Json{
                             {"type", "Error"},
                             {"value", "no Zyxwtermin in " + home_dir + "/notes"},
                         }})}}}}.dump();
    // Three items under a header with a dsn of the page's own. Of all this just the event may go
    // on, so one item is expected and the header's "page@localhost" must not show up anywhere.
    const std::string page_envelope = "{\"event_id\":\"abc\",\"dsn\":\"https://page@localhost/0\"}\n"
                                      "{\"type\":\"event\"}\n" +
                                      event +
                                      "\n"
                                      "{\"type\":\"session\"}\n{\"sid\":\"page\",\"status\":\"ok\"}\n"
                                      "{\"type\":\"client_report\"}\n{\"discarded_events\":[]}\n";
    ASSERT_TRUE(client.capture_envelope(page_envelope));
    const auto got = wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].items.size(), 1u) << "the page's own session and client report stay behind: " << got[0].body;
    const Json& sent = got[0].items[0].second;
    EXPECT_EQ(sent["release"], "Quillorbant@0.1.0");
    EXPECT_EQ(sent["platform"], "javascript");
    // The two kinds of private text are replaced differently: a word of the user's becomes
    // "[redacted]", while the home directory is shortened to "~" and the rest of the path stays
    // readable.
    EXPECT_EQ(sent["exception"]["values"][0]["value"], "no [redacted] in ~/notes");
    EXPECT_EQ(sent["breadcrumbs"]["values"][0]["message"], "pasted [redacted]");
    // The page sent a string as contexts. It gives way to a record, so that the client's own os
    // entry has a place to go.
    EXPECT_EQ(sent["contexts"]["os"]["name"], "Linux");
    // Searched in the raw body and not in single fields, so a text left in a place no other check
    // looks at, such as the breadcrumb's arguments, is found too.
    for (const std::string& leak :
         {std::string("oat milk"), std::string("Zyxwtermin"), home_dir, std::string("page@localhost")}) {
        EXPECT_THAT(got[0].body, Not(HasSubstr(leak)));
    }
    // A payload that does not parse is refused with false, where the well-formed envelope above
    // returned true.
    EXPECT_FALSE(client.capture_envelope("{}\n{\"type\":\"event\"}\nnot json\n"));
    client.close();
}

TEST_F(CrashClientTest, TextsPrivateWhenARecordWasTakenStayOutAfterTheyAreForgotten) {
    const auto client = start(without_session());
    // Each kind of the user's text, known while the records are taken and forgotten before they are sent.
    const std::string home_dir = "/home/dictating-user";
    const std::vector<std::string> texts = {"Zorblatt", "Desk Mic Quentaro", "please buy oat milk", "midnight-teal"};
    // Read by the client's worker while this thread forgets them.
    std::mutex known_mutex;
    std::vector<std::string> known = texts;
    client.set_private([&] {
        const std::lock_guard lock(known_mutex);
        return crash::scrub::Private{{home_dir}, known, ""};
    });
    for (const auto& text : texts) {
        client.add_breadcrumb(Json{{"category", "console"}, {"message", "[e2e] " + text + " in " + home_dir}});
    }
    client.add_breadcrumb(Json{{"category", "ui.click"},
                               {"message", R"(div.list > button#w-Zorblatt.btn[aria-label="Remove Zorblatt"])"}});
    // Private texts in four places: the exception's value, the value of the command tag, the user
    // tag and a nested context. The first breadcrumbs carry each text once more, next to the home
    // directory.
    Json event{{"message", "it broke"},
               {"exception", Json{{"values", Json::array({Json{{"type", "Error"}, {"value", texts[2]}}})}}},
               {"tags", Json{{"command", texts[0]}, {"user", texts[1]}}},
               {"contexts", Json{{"device", Json{{"name", texts[1]}}}}}};
    client.capture_event(event);
    ASSERT_TRUE(client.capture_envelope(page_envelope("failed on " + texts[3])));
    // The dictionary word removed, the microphone renamed, the history text edited, the setting changed.
    {
        const std::lock_guard lock(known_mutex);
        known.clear();
    }
    // Nothing waited for delivery before the texts were cleared, so a report may be sent when the
    // callback no longer knows them. The result has to be the same whichever comes first.
    const auto got = wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& envelope : got) {
        // "user" is on the list because the tag of that name has to go with its key, not merely
        // have its value replaced. It is also part of the home directory's name.
        for (const auto& leak : std::vector<std::string>{texts[0], texts[1], texts[2], texts[3], home_dir, "user"}) {
            EXPECT_THAT(envelope.body, Not(HasSubstr(leak)));
        }
    }
    // Captured first, so sent first: got[0] is the process's event and got[1] the page's. The five
    // breadcrumbs are one for each of the four texts and the click.
    const Json& sent = got[0].items.at(0).second;
    const Json& crumbs = sent["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 5u);
    EXPECT_EQ(crumbs[0]["message"], "[e2e] [redacted] in ~");
    EXPECT_EQ(crumbs[4]["message"], "div.list > button.btn") << "a click keeps its tags and class names alone";
    EXPECT_EQ(sent["tags"], (Json{{"command", "[redacted]"}}));
    client.close();
}

TEST_F(CrashClientTest, ReportsHeldWhileTheSenderIsBusyStopAtSixtyFour) {
    hold = true;
    const auto client = start(without_session());
    client.capture_event(Json{{"message", "in flight"}});
    // The first event must have reached the receiver before the others are captured. Still in the
    // queue, it would take one of the 64 places and the total would no longer be 65.
    ASSERT_EQ(wait_for(1).size(), 1u);
    for (int i = 0; i < 100; ++i) {
        client.capture_event(Json{{"message", fmt::format("queued {}", i)}});
    }
    server.release();
    const auto got = wait_for(65);
    EXPECT_EQ(settled().size(), 65u) << "the one in flight and 64 queued";
    // A full queue turns away the newcomers: "queued 0" to "queued 63" are kept and the 36 after
    // them dropped. Breadcrumbs do the opposite and lose the oldest.
    EXPECT_EQ(got.back().items.at(0).second["message"], "queued 63");
    client.close();
}

TEST_F(CrashClientTest, TheServicesRateLimitsHoldBackWhatTheyName) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::size_t events_after; // of 20 captured after the answer
        bool sessions_after;
    };
    // How the headers combine: Retry-After alone holds everything, but when X-Sentry-Rate-Limits
    // is there too its categories decide, so "60:error:key" stops events and lets session updates
    // through. An empty category, as in "60::organization", means all of them, even on a 200. A
    // category the client does not send and an entry whose seconds are not a number hold nothing,
    // nor do a plain 500 or a Retry-After of 0.
    const Case cases[] = {
        {429, {{"Retry-After", "60"}}, 0, false},
        {429, {}, 0, false}, // a minute by default
        {503, {{"Retry-After", "120"}}, 0, false},
        {429, {{"Retry-After", "60"}, {"X-Sentry-Rate-Limits", "60:error:key"}}, 0, true},
        {200, {{"X-Sentry-Rate-Limits", "60::organization"}}, 0, false},
        {200, {{"X-Sentry-Rate-Limits", "60:transaction:key, x:error:key"}}, 20, true},
        {500, {}, 20, true},
        {429, {{"Retry-After", "0"}}, 20, true},
    };
    // A new client for each case. The rows that let all 20 events through come after rows that
    // hold everything, so they also show that no hold passes from one client to the next.
    for (const auto& c : cases) {
        {
            // Set before the client starts, because its session is the request that must get this
            // answer. The lambda refers to c, so it is taken out again before the case ends.
            const std::lock_guard lock(mutex);
            received.clear();
            answer = [&c](httplib::Response& res) {
                res.status = c.status;
                for (const auto& [name, value] : c.headers) {
                    res.set_header(name, value);
                }
            };
        }
        const auto client = start();
        ASSERT_EQ(wait_for(1).size(), 1u) << "the session";
        {
            const std::lock_guard lock(mutex);
            answer = nullptr;
        }
        for (int i = 0; i < 20; ++i) {
            client.capture_event(Json{{"message", fmt::format("event {}", i)}});
        }
        // With something let through, 21 envelopes are due: the session and one for each of the 20
        // captures. With everything held the session is all there is, and settled() below leaves
        // time for a wrong extra.
        wait_for(c.events_after > 0 || c.sessions_after ? 21 : 1);
        std::size_t events = 0;
        bool sessions = false;
        for (const auto& envelope : settled()) {
            for (const auto& [type, payload] : envelope.items) {
                events += type == "event" ? 1 : 0;
                // The opening session has init true and is in every case's list, so only updates,
                // with init false, count as sent after the answer.
                sessions = sessions || (type == "session" && payload["init"] == false);
            }
        }
        EXPECT_EQ(events, c.events_after) << c.status << " " << testing::PrintToString(c.headers);
        EXPECT_EQ(sessions, c.sessions_after) << c.status << " " << testing::PrintToString(c.headers);
        client.close();
    }
}

TEST_F(CrashClientTest, PageErrorsBeyondTheMinutesAllowanceAreDropped) {
    crash::Settings settings = without_session();
    settings.page_errors_per_minute = 5;
    const auto client = start(settings);
    for (int i = 0; i < 200; ++i) {
        // True even for the 195 envelopes over the allowance: the result tells that the envelope
        // was readable, not that it will be sent.
        ASSERT_TRUE(client.capture_envelope(page_envelope(fmt::format("page error {}", i))));
    }
    client.capture_event(Json{{"message", "the process's own"}});
    // Five page errors and the process's own event. That the event comes sixth shows the dropped
    // page errors took no places in the queue.
    wait_for(6);
    const auto got = settled();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4].items.at(0).second["exception"]["values"][0]["value"], "page error 4");
    EXPECT_EQ(got[5].items.at(0).second["message"], "the process's own") << "the cap is the pages' alone";
    client.close();
}

TEST_F(CrashClientTest, ExceptionsThatEndAThreadOrACommandHandlerAreErrorEvents) {
    crash::set_process_client(start(without_session()));
    crash::process_client().set_private([] { return crash::scrub::Private{{"/home/ann"}, {"Zorblatt"}, ""}; });
    // The exception ends the thread and not the process. join() makes sure its report is captured
    // before the next one, so got[0] is the thread's.
    threads::spawn("worker-x", [] { throw std::out_of_range("no Zorblatt in /home/ann/list"); }).join();
    try {
        // An int has neither a what() nor a std::exception type, which leads to the "unknown" type
        // and the fixed text checked below.
        throw 7;
    } catch (...) {
        crash::report_exception("command", "save_vocabulary", std::current_exception());
    }
    const auto got = wait_for(2);
    crash::process_client().close();
    // The process client is global and would outlive this test. A default client, which is off,
    // takes its place.
    crash::set_process_client(crash::Client());
    ASSERT_EQ(settled(100ms).size(), 2u);
    const Json thread = got[0].items.at(0).second;
    EXPECT_EQ(thread["level"], "error");
    EXPECT_EQ(thread["tags"], (Json{{"thread", "worker-x"}}));
    EXPECT_EQ(thread["exception"]["values"][0]["type"], "std::out_of_range");
    EXPECT_EQ(thread["exception"]["values"][0]["value"], "no [redacted] in ~/list");
    EXPECT_EQ(thread["exception"]["values"][0]["mechanism"], (Json{{"type", "thread"}, {"handled", false}}));
    const Json command = got[1].items.at(0).second;
    EXPECT_EQ(command["tags"], (Json{{"command", "save_vocabulary"}}));
    EXPECT_EQ(command["exception"]["values"][0]["type"], "unknown");
    EXPECT_EQ(command["exception"]["values"][0]["value"], "an exception of unknown type");
}

TEST_F(CrashClientTest, AReportThatCannotBeDeliveredIsDroppedAtCloseAndNothingIsSentAfterwards) {
    hold = true;
    crash::Settings settings = crash::product_settings("0.1.0");
    settings.shutdown_timeout = 200ms;
    const auto client = start(settings);
    // The session is already on its way or ahead in the queue, and the receiver does not answer
    // it, so this event cannot leave before close() gives up after 200 ms.
    client.capture_event(Json{{"message", "queued behind the held session"}});
    ASSERT_EQ(wait_for(1).size(), 1u);
    client.close(); // returns although the receiver has not answered
    server.release();
    client.capture_event(Json{{"message", "after close"}});
    // Time for a wrongly kept report to arrive now that the receiver answers again; without the
    // pause the count could be read too early.
    std::this_thread::sleep_for(300ms);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), 1u) << "the queued event was dropped, the later one never queued";
}

TEST_F(CrashClientTest, AHeldClientSendsNothingUntilReleasedAndSendsWhatItHeldWhenClosed) {
    crash::Settings settings = crash::product_settings("0.1.0");
    settings.held = true;
    const auto client = start(settings);
    client.capture_event(Json{{"message", "while held"}});
    // By now both the session and the event are waiting, and neither may arrive. After release()
    // they come in the order they were made.
    EXPECT_TRUE(settled(300ms).empty());
    client.release();
    const auto got = wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].items.at(0).first, "session");
    EXPECT_EQ(got[1].items.at(0).second["message"], "while held");
    client.close();

    const auto closing = start(settings);
    closing.close();
    // Two envelopes from the first client and one from this one, which was never released. No
    // settling time is needed, as close() returns after the delivery.
    EXPECT_EQ(settled(0ms).size(), 3u) << "the held session is sent at close";
}

TEST_F(CrashClientTest, OnlyAClientWithAnEndpointHasAWorker) {
    // The worker names itself once it runs.
    const auto worker_count = [] {
        long count = 0;
        // Looks up to 100 times, 20 ms apart, and stops at the first worker seen. A result of 0
        // therefore means none showed up in about two seconds, not that the thread was still
        // starting.
        for (int i = 0; i < 100; ++i) {
            const auto names = thread_names();
            count = std::count(names.begin(), names.end(), "crash-reporter\n");
            if (count > 0) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return count;
    };
    const crash::Client off;
    off.capture_event(Json{{"message", "nowhere"}});
    off.close();
    EXPECT_FALSE(off.enabled());
    EXPECT_EQ(worker_count(), 0);
    const auto on = start();
    EXPECT_EQ(worker_count(), 1);
    wait_for(1);
    on.close();
    // Since the count stops at the first worker it sees, a thread still winding down would give 1:
    // the worker has to be gone when close() returns.
    EXPECT_EQ(worker_count(), 0);
    std::this_thread::sleep_for(100ms);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), 1u) << "the off client sent nothing";
}

// Allowed to throw, so the exception leaves this function normally and meets the noexcept lambda
// that calls it. There the language calls std::terminate instead of unwinding further.
[[noreturn]] void throw_from_noexcept() noexcept(false) {
    throw std::runtime_error("the worker's state is gone");
}

// The child is forked before the receiver starts its threads (its port is bound and listening already): a
// child forked while another thread is inside the allocator can inherit that lock and hang, as the sanitizers'
// allocator takes no fork handler.
class UncaughtExceptionTest : public CrashClientTest {
protected:
    // Only the parent goes on to the fixture's SetUp. The child's connections wait in the
    // listening socket's backlog until the parent's receiver takes them.
    void SetUp() override {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            crash::set_process_client(start());
            const auto noexcept_caller = []() noexcept { throw_from_noexcept(); };
            // Should this return after all, _exit(0) keeps the child from running the remaining
            // tests as a second copy of the program, and its status 0 fails the check for 101.
            noexcept_caller();
            ::_exit(0); // not reached
        }
        CrashClientTest::SetUp();
    }
    pid_t child = -1;
};

TEST_F(UncaughtExceptionTest, BecomesAFatalEventAndEndsTheProcessWith101) {
    int status = 0;
    // The child has to end by exiting with 101, not by the SIGABRT that std::terminate raises by
    // default. Its session and fatal event come from a process that is already gone when they are
    // checked.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const auto got = wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    const Json& event = got[1].items.at(0).second;
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "the worker's state is gone");
    EXPECT_EQ(got[1].items.at(1).second["status"], "crashed");
}

} // namespace
