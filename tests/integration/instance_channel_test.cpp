#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "file_descriptor.hpp"
#include "shell/instance_channel.hpp"
#include "support/temp_home.hpp"

namespace {
namespace channel = shell::instance_channel;
using namespace std::chrono_literals;

TEST(InstanceChannelTest, RequestLines) {
    const struct {
        std::string_view line;
        std::optional<std::string> startup_id;
    } cases[] = {
        {"show", ""},
        {"show launcher-1_TIME42", "launcher-1_TIME42"},
        {"show two words", ""}, // an id that is not plain: shown without it
        {"show \x01", ""},
        {"show ", ""},
        {"shows", std::nullopt},
        {"quit", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channel::parse_request(c.line), c.startup_id) << c.line;
    }
    EXPECT_EQ(channel::request_line("launcher-1_TIME42"), "show launcher-1_TIME42");
    EXPECT_EQ(channel::request_line(std::string(513, 'x')), "show");
    EXPECT_EQ(channel::request_line(""), "show");
    EXPECT_EQ(channel::socket_path("/run/user/0/com.dorvane.quillorbant.lock"),
              "/run/user/0/com.dorvane.quillorbant.socket");
}

// The running instance's side on a main context of the test's own, iterated while second starts ask.
class InstanceChannelServe : public ::testing::Test {
protected:
    InstanceChannelServe() { g_main_context_push_thread_default(context_); }
    ~InstanceChannelServe() override {
        service.reset();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    void iterate_until(const std::atomic<bool>& done) {
        while (!done) {
            g_main_context_iteration(context_, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }

    test_support::TempHome home;
    std::filesystem::path path = home.path() / "instance.socket";
    std::vector<std::string> shown;
    std::unique_ptr<channel::Service> service;

private:
    GMainContext* context_ = g_main_context_new();
};

TEST_F(InstanceChannelServe, SecondStartsAreAnsweredOnceShownAndOthersNot) {
    std::ofstream(path) << "left behind by an instance that crashed";
    auto listening = channel::listen(path);
    ASSERT_TRUE(listening) << listening.error();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    service = channel::serve(std::move(*listening), [this](const std::string& id) { shown.push_back(id); }).value();

    std::atomic<bool> done{false};
    tl::expected<void, std::string> first, second, raw_answered;
    std::thread starts([&] {
        first = channel::ask_to_show(path, "launcher-1_TIME42", 5s);
        // Something else on the socket: closed without an answer, nothing shown.
        const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (::connect(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            (void)::send(raw, "quit\n", 5, MSG_NOSIGNAL);
            char buffer[16];
            raw_answered = ::recv(raw, buffer, sizeof(buffer), 0) > 0 ? tl::expected<void, std::string>{}
                                                                      : tl::unexpected(std::string("closed"));
        }
        ::close(raw);
        second = channel::ask_to_show(path, "", 5s);
        done = true;
    });
    iterate_until(done);
    starts.join();
    EXPECT_TRUE(first) << first.error();
    EXPECT_TRUE(second) << second.error();
    EXPECT_FALSE(raw_answered);
    EXPECT_EQ(shown, (std::vector<std::string>{"launcher-1_TIME42", ""}));
}

// A client of the socket that connects and then waits, as a stuck or hostile program of the same user does.
FileDescriptor idle_client(const std::filesystem::path& path, std::string_view sent = {}) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::send(socket.get(), sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    return socket;
}

TEST_F(InstanceChannelServe, IdleClientsNeitherHoldASecondStartNorStayConnected) {
    auto listening = channel::listen(path);
    ASSERT_TRUE(listening) << listening.error();
    service = channel::serve(std::move(*listening), [this](const std::string& id) { shown.push_back(id); }).value();
    // Twenty that send nothing, far more than ever hold a second start, and one that never ends its line.
    std::vector<FileDescriptor> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(idle_client(path));
    }
    idle.push_back(idle_client(path, "sho"));

    std::atomic<bool> done{false};
    tl::expected<void, std::string> second;
    std::thread start([&] {
        second = channel::ask_to_show(path, "", 2s);
        done = true;
    });
    iterate_until(done);
    start.join();
    EXPECT_TRUE(second) << second.error();
    EXPECT_EQ(shown, std::vector<std::string>{""});

    // Each idle client is closed by the instance, without an answer, once it has waited its time.
    for (const auto& client : idle) {
        pollfd ready{client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20'000), 1) << "an idle connection is still open";
        char buffer[16];
        EXPECT_EQ(::recv(client.get(), buffer, sizeof buffer, 0), 0);
    }
}

TEST_F(InstanceChannelServe, WithoutAnAnswerASecondStartGivesUpInTime) {
    // No socket at all, as while the instance has its lock but no windows yet, for longer than the patience.
    const auto missing = channel::ask_to_show(path, "", 200ms);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("connect"), std::string::npos) << missing.error();

    // A socket that is listened on and never served: the instance is stuck.
    auto listening = channel::listen(path);
    ASSERT_TRUE(listening);
    const auto stuck = channel::ask_to_show(path, "", 200ms);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), "no answer in time");
}

} // namespace
