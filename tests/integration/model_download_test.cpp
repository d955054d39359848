/*
 * Runs model downloads against an in-process HTTPS server and checks the result text, the files
 * left on disk and the events emitted. The fixture keeps the catalogue's own URL for base.en,
 * while options redirects the connection to the test server and supplies its certificate
 * authority. A typical test registers its routes, starts the server and then calls outcome or
 * download, which both go through download_model. Handlers run on server threads, so changing
 * values they share with a test are atomic or held under a mutex, and bodies are captured by
 * value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "commands/models.hpp"
#include "fakes/fake_app.hpp"
#include "integration/generated_models.hpp"
#include "models/download.hpp"
#include "models/info.hpp"
#include "support/https_server.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
namespace download = models::download;
using test_support::read_file;
using test_support::write_file;
using namespace std::chrono_literals;

// A body that passes for a model file: the ggml magic, then deterministic noise.
std::string model_body(std::size_t size, unsigned seed = 7) {
    // The magic number 0x67676d6c is stored little-endian, which is why its letters read
    // backwards.
    std::string body = "lmgg";
    // The standard fixes the sequence mt19937 gives for a seed, so equal arguments give equal
    // bodies on every run and a different seed gives different noise.
    std::mt19937 random(seed);
    while (body.size() < size) {
        body.push_back(static_cast<char>(random() & 0xff));
    }
    // Has an effect only for sizes below four, where it cuts the magic itself: size 2 gives "lm".
    body.resize(size);
    return body;
}

// Takes the text between "://" and the next slash, then drops a port, so h:8443 becomes h. With no
// port, find returns npos and substr keeps the whole host. The URL must have a scheme, or the
// start is computed wrongly.
std::string url_host(const std::string& url) {
    const auto start = url.find("://") + 3;
    const auto host = url.substr(start, url.find('/', start) - start);
    return host.substr(0, host.find(':'));
}

// Keeps everything from the first slash after the host. A URL with no such slash makes substr
// throw, since its position would be npos.
std::string url_path(const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
}

// Members are initialised in the order they are declared, and later ones use earlier ones:
// data_dir needs home, app needs data_dir, and path and server need model. Keep that order when
// adding or moving a member.
class ModelDownloadTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    fs::path data_dir = home.path() / "data";
    fakes::FakeApp app{data_dir};
    fs::path models_dir = data_dir / "whisper-models";
    models::info::ModelInfo model = models::info::find_model("base.en").value();
    fs::path final_file = models_dir / "ggml-base.en.bin";
    // The body is collected under this name and appears as final_file only after a complete
    // download, so a failure part-way leaves at most this file.
    fs::path tmp_file = models_dir / "ggml-base.en.bin.tmp";
    std::string path = url_path(model.download_url);
    // Takes the host name from the catalogue URL, because the client asks for that host even
    // though the connection goes to the test server.
    test_support::HttpsServer server{home.path() / "tls", url_host(model.download_url)};

    // Short limits keep the failure tests quick. The CA file makes the test server's certificate
    // acceptable, and connect_to changes where the connection goes without changing the URL that
    // error texts quote.
    download::ConnectionOptions options() const {
        download::ConnectionOptions o;
        o.ca_file = server.ca_file();
        o.connect_to = {server.connect_to()};
        o.connect_timeout = 5s;
        o.low_speed_time = 3s; // long enough for a loaded machine under a sanitizer, short for the stall tests
        return o;
    }
    Result<void> download(const models::info::ModelInfo& which) {
        return download::download_model(app, which.id, which.file_name, which.download_url, options());
    }
    Result<void> download() { return download(model); }
    // "ok", or the text the command would answer.
    std::string outcome() {
        auto result = download();
        return result ? std::string("ok") : result.error().display();
    }
    // set_content sends the body with its length. Tests that need a missing length, a dropped
    // connection or a delay register their own handler on the same path instead.
    void serve(const std::string& body) {
        server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    }

    // Keeps the order in which the events were emitted, which the check for rising progress
    // depends on.
    std::vector<download::DownloadProgressEvent> progress_events() const {
        std::vector<download::DownloadProgressEvent> out;
        for (const auto& e : app.events()) {
            if (e.name == "model:download_progress") {
                out.push_back({e.payload["model_id"], e.payload["progress"], e.payload["downloaded_bytes"],
                               e.payload["total_bytes"]});
            }
        }
        return out;
    }
    // Returns void because ASSERT_FALSE needs that. A failed assertion leaves this helper but not
    // the calling test.
    void expect_complete_last() const {
        const auto events = app.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "model:download_complete");
        EXPECT_EQ(events.back().payload, json_io::Json("base.en"));
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& e) { return e.name == "model:download_complete"; }),
                  1);
    }
    // Row 1 is base.en, the second entry of the catalogue.
    void expect_not_listed_as_downloaded() const {
        const auto rows = commands::models::list_models(app).value();
        EXPECT_FALSE(rows[1].downloaded);
        EXPECT_EQ(rows[1].size_on_disk_bytes, 0u);
    }
};

TEST_F(ModelDownloadTest, BodyWithLengthIsStreamedToTheModelFileWithRisingProgress) {
    // 3,145,851 bytes: large enough for several progress events, and not a round number, so a
    // short last piece must be counted too.
    const std::string body = model_body(3 * 1024 * 1024 + 123);
    serve(body);
    server.start();

    ASSERT_EQ(outcome(), "ok");
    EXPECT_EQ(read_file(final_file), body);
    EXPECT_FALSE(fs::exists(tmp_file));
    expect_complete_last();

    const auto events = progress_events();
    ASSERT_GE(events.size(), 2u) << "the body arrives in several chunks";
    // Starting from zero with a strict comparison means that the first event must already report
    // bytes and that no event may repeat the count before it.
    std::uint64_t previous = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.model_id, "base.en");
        EXPECT_EQ(e.total_bytes, body.size());
        EXPECT_GT(e.downloaded_bytes, previous);
        EXPECT_DOUBLE_EQ(e.progress, static_cast<double>(e.downloaded_bytes) / static_cast<double>(body.size()));
        previous = e.downloaded_bytes;
    }
    EXPECT_EQ(events.back().downloaded_bytes, body.size());
    EXPECT_DOUBLE_EQ(events.back().progress, 1.0);
    // The one extra event is the completion, so nothing else was emitted.
    EXPECT_EQ(app.events().size(), events.size() + 1);

    const auto rows = commands::models::list_models(app).value();
    // The body only passes for a model at its start: it lists as damaged, never as downloaded.
    EXPECT_FALSE(rows[1].downloaded);
    EXPECT_TRUE(rows[1].damaged);
    EXPECT_EQ(rows[1].size_on_disk_bytes, body.size());
}

TEST_F(ModelDownloadTest, BodyWithoutLengthReportsTotalAndProgressZero) {
    const std::string body = model_body(2 * 1024 * 1024 + 5);
    server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
        // A chunked response carries no Content-Length, so the client cannot know the total. The
        // provider is called again with a growing offset until it calls done.
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // Sends at most 64 KiB a call: 2 MiB + 5 bytes takes 32 full pieces and one of 5
            // bytes, and the call after that ends the body.
            return sink.write(body.data() + offset, std::min<std::size_t>(64 * 1024, body.size() - offset));
        });
    });
    server.start();
    app.fail_emits(true); // windows that cannot be reached change nothing

    ASSERT_EQ(outcome(), "ok");
    EXPECT_EQ(read_file(final_file), body);
    expect_complete_last();
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.total_bytes, 0u);
        EXPECT_EQ(e.progress, 0.0);
    }
    // The byte count still rises to the full size; only the total and the fraction stay at zero.
    EXPECT_EQ(events.back().downloaded_bytes, body.size());
    // rfind with position 0 tests for a prefix. Comparing the text and not the parsed values also
    // fixes the key order and that a zero fraction is written as 0.0, not 0.
    EXPECT_EQ(json_io::dump_compact(app.events().front().payload).rfind(R"({"model_id":"base.en","progress":0.0,)", 0),
              0u);
}

TEST_F(ModelDownloadTest, StatusOutsideSuccessFailsWithItsReasonAndLeavesNoTemporaryFile) {
    // 304 is no error class but still brings no model, and 599 has no standard reason phrase,
    // which shows the text used for unknown codes.
    const std::pair<int, std::string> cases[] = {
        {404, "404 Not Found"},
        {403, "403 Forbidden"},
        {503, "503 Service Unavailable"},
        {304, "304 Not Modified"},
        {599, "599 <unknown status code>"},
    };
    std::atomic<int> status{0};
    server.routes().Get(path, [&status](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        // HTTP allows no body in a 304 response.
        if (res.status != 304) {
            res.set_content("<html>no such file</html>", "text/html");
        }
    });
    server.start();
    for (const auto& [code, text] : cases) {
        // Stored before the request is made, so the handler answers with this case's code.
        status = code;
        EXPECT_EQ(outcome(), "Download error: HTTP " + text + " for " + model.download_url);
        EXPECT_FALSE(fs::exists(tmp_file)) << code;
        EXPECT_FALSE(fs::exists(final_file)) << code;
    }
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelDownloadTest, BodyCutShortFailsAndKeepsOnlyThePartialTemporaryFile) {
    const std::string body = model_body(2 * 1024 * 1024);
    const std::size_t half = body.size() / 2;
    server.routes().Get(path, [body, half](const httplib::Request&, httplib::Response& res) {
        // Announces the full 2 MiB although only the first half is sent, which lets the client
        // recognise the body as cut short.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= half) {
                                         return false; // the connection drops mid-body
                                     }
                                     return sink.write(body.data() + offset, half - offset);
                                 });
    });
    server.start();

    const std::string error = outcome();
    EXPECT_EQ(error.rfind("Download error: stream chunk: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(final_file));
    ASSERT_TRUE(fs::exists(tmp_file));
    // An upper bound and not an equality, because the connection may fail before all the sent
    // bytes have been received and written. The next check requires whatever was kept to be an
    // exact prefix of the body.
    EXPECT_LE(fs::file_size(tmp_file), half);
    EXPECT_EQ(read_file(tmp_file), body.substr(0, fs::file_size(tmp_file)));
    for (const auto& name : app.event_names()) {
        EXPECT_NE(name, "model:download_complete");
    }
    expect_not_listed_as_downloaded();
}

TEST_F(ModelDownloadTest, PartialAndFinishedModelFilesAreTheUsersAloneWhateverTheUmask) {
    const std::string body = model_body(2 * 1024 * 1024);
    // Every other request is cut short half-way, and leaves the partial file.
    std::atomic<int> requests{0};
    server.routes().Get(path, [&, body](const httplib::Request&, httplib::Response& res) {
        // Requests counted 0 and 2 are cut, 1 and 3 are whole. Each umask pass makes exactly two
        // requests, so it starts with a cut one; another request in the loop would shift this.
        const bool cut = requests++ % 2 == 0;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     const std::size_t end = cut ? body.size() / 2 : body.size();
                                     // At the cut, offset equals end and the false result drops
                                     // the connection. The provider runs after the handler has
                                     // returned, hence the captures by value.
                                     return offset < end && sink.write(body.data() + offset, end - offset);
                                 });
    });
    server.start();
    const auto mode = [](const fs::path& file) { return static_cast<unsigned>(fs::status(file).permissions()); };
    // Under 022 files would by default come out as 0644 and directories as 0755, while 077 already
    // removes those bits. Equal modes in both passes show that they do not depend on the mask.
    for (const mode_t mask : {022, 077}) {
        const mode_t previous = ::umask(mask);
        // Makes this pass create the directories and files again; those of the previous pass would
        // keep their old modes and the finished model would not be requested.
        fs::remove_all(data_dir);
        const std::string cut = outcome();
        EXPECT_EQ(cut.rfind("Download error: stream chunk: ", 0), 0u) << cut;
        ASSERT_TRUE(fs::exists(tmp_file));
        EXPECT_EQ(mode(tmp_file), 0600u) << mask;
        EXPECT_EQ(mode(models_dir), 0700u) << mask;
        EXPECT_EQ(mode(data_dir), 0700u) << mask;
        // The partial file from the cut request is still there, so this also covers a retry after
        // a failure.
        EXPECT_EQ(outcome(), "ok");
        EXPECT_EQ(mode(final_file), 0600u) << mask;
        ::umask(previous);
    }
}

TEST_F(ModelDownloadTest, BodyThatIsNotAModelFileIsRefusedBeforeAnythingIsWritten) {
    // A sign-in page sent with status 200, an empty body, and a body that ends one byte before the
    // magic is complete.
    const std::string cases[] = {"<!DOCTYPE html><html>Sign in to continue</html>", "", "lmg"};
    std::string current;
    std::mutex mutex;
    server.routes().Get(path, [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(mutex);
        res.set_content(current, "text/html");
    });
    server.start();
    for (const auto& body : cases) {
        {
            std::lock_guard guard(mutex);
            current = body;
        }
        EXPECT_EQ(outcome(), "Download error: not a Whisper model file: " + model.download_url) << body;
        EXPECT_FALSE(fs::exists(tmp_file));
        EXPECT_FALSE(fs::exists(final_file));
    }
    // The refusal comes before the first progress event, so windows hear nothing of these
    // attempts.
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelDownloadTest, StaleTemporaryFileIsRemovedBeforeTheRequest) {
    write_file(tmp_file, std::string(5000, 'x'));
    expect_not_listed_as_downloaded();
    const std::string body = model_body(100 * 1024);
    std::atomic<bool> stale_gone_at_request{false};
    server.routes().Get(path, [&, body](const httplib::Request&, httplib::Response& res) {
        // Looked at inside the handler because a successful download leaves no temporary file
        // either, so a check afterwards could not show when the stale one went.
        stale_gone_at_request = !fs::exists(tmp_file);
        res.set_content(body, "application/octet-stream");
    });
    server.start();

    ASSERT_EQ(outcome(), "ok");
    EXPECT_TRUE(stale_gone_at_request);
    EXPECT_EQ(read_file(final_file), body);
    EXPECT_FALSE(fs::exists(tmp_file));
}

TEST_F(ModelDownloadTest, AWholeModelFileIsNotRequestedAgainAndADamagedOneIsReplaced) {
    // A generated model that passes the whole-file check is needed here, since the noise of
    // model_body would count as damaged and be fetched again.
    generated_models::write_scripted(final_file, " Kept.");
    const std::string whole = read_file(final_file);
    const std::string body = model_body(1024);
    serve(body);
    server.start();

    ASSERT_TRUE(download());
    // Completion is announced even though nothing was fetched, and without any progress event
    // before it.
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"model:download_complete"});
    EXPECT_EQ(app.events()[0].payload, json_io::Json("base.en"));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(read_file(final_file), whole);

    write_file(final_file, whole.substr(0, whole.size() / 2)); // a copy cut short
    ASSERT_TRUE(download());
    EXPECT_EQ(server.requests(), 1);
    // The new content is itself only noise after the magic: a download is accepted by its first
    // bytes and its complete transfer, not by the check that judged the old file.
    EXPECT_EQ(read_file(final_file), body);
}

TEST_F(ModelDownloadTest, RedirectsAreFollowedOverHttpsOnly) {
    const std::string body = model_body(200 * 1024);
    // The relative target is resolved against the same host, so the second request reaches the
    // test server over HTTPS too.
    server.routes().Get(
        path, [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/cdn/objects/base.en", 302); });
    server.routes().Get("/cdn/objects/base.en", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    // Leads to a path that would serve a good body, so the failure comes from the plain http
    // scheme and not from a missing object.
    server.routes().Get("/plain",
                        [host = url_host(model.download_url)](const httplib::Request&, httplib::Response& res) {
                            res.set_redirect("http://" + host + "/cdn/objects/base.en", 302);
                        });
    // Redirects to itself, so the request can end only at the client's limit on redirects.
    server.routes().Get("/loop",
                        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server.start();

    ASSERT_EQ(outcome(), "ok");
    EXPECT_EQ(read_file(final_file), body);
    // The later downloads keep the same id and file name, so this file would otherwise count in
    // the checks that nothing was written.
    fs::remove(final_file);

    auto elsewhere = model;
    for (const char* target : {"/plain", "/loop"}) {
        elsewhere.download_url = "https://" + url_host(model.download_url) + target;
        const auto result = download(elsewhere);
        ASSERT_FALSE(result) << target;
        EXPECT_EQ(result.error().display().rfind("Download error: request: ", 0), 0u) << result.error().display();
        EXPECT_FALSE(fs::exists(final_file));
        EXPECT_FALSE(fs::exists(tmp_file));
    }
}

TEST_F(ModelDownloadTest, StalledServerTimesOutInsteadOfHanging) {
    const std::string body = model_body(1024 * 1024);
    server.routes().Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         // These 512 bytes include the magic, so the download gets
                                         // past the model check and stalls in the body. That is
                                         // why the error says "stream chunk", while the silent
                                         // route below fails as "request".
                                         return sink.write(body.data(), 512);
                                     }
                                     server.wait_released(30s); // then nothing more
                                     return false;
                                 });
    });
    server.routes().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
        server.wait_released(30s); // no status line at all
        res.status = 500;
    });
    server.start();

    const auto started = std::chrono::steady_clock::now();
    std::string error = outcome();
    EXPECT_EQ(error.rfind("Download error: stream chunk: Operation too slow", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(final_file));

    auto silent = model;
    silent.download_url = "https://" + url_host(model.download_url) + "/silent";
    auto result = download(silent);
    ASSERT_FALSE(result);
    error = result.error().display();
    EXPECT_EQ(error.rfind("Download error: request: Operation too slow", 0), 0u) << error;
    // Two stalls of about 3 s each fit well below 20 s. The handlers hold on for up to 30 s, so a
    // client that merely waited for the server to give up would miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(ModelDownloadTest, SecondDownloadOfTheSameModelIsRefusedWhileOthersRunSideBySide) {
    const std::string body = model_body(300 * 1024);
    // Set once the first request has reached the server, which proves that the first download is
    // under way before the second is tried.
    std::atomic<bool> first_waiting{false};
    server.routes().Get(path, [&, body](const httplib::Request&, httplib::Response& res) {
        first_waiting = true;
        server.wait_released(30s);
        res.set_content(body, "application/octet-stream");
    });
    const auto tiny = models::info::find_model("tiny.en").value();
    // Another seed and size, so that a mix-up of the two bodies would show.
    const std::string tiny_body = model_body(50 * 1024, 3);
    server.routes().Get(url_path(tiny.download_url), [tiny_body](const httplib::Request&, httplib::Response& res) {
        res.set_content(tiny_body, "application/octet-stream");
    });
    server.start();

    // Starts as an error so that the test cannot pass unless the thread has stored a real result.
    Result<void> first = tl::unexpected(AppError::download("not run"));
    std::thread runner([&] { first = download(); });
    while (!first_waiting) {
        std::this_thread::sleep_for(1ms);
    }

    // Refused at once and without a request, while the first download still waits in its handler.
    EXPECT_EQ(outcome(), "Download error: base.en is already being downloaded");
    EXPECT_TRUE(download(tiny)) << "another model is not held up";
    EXPECT_EQ(read_file(models_dir / "ggml-tiny.en.bin"), tiny_body);

    // Must come before the join: the runner's download cannot finish until the handler is let go.
    server.release();
    runner.join();
    // The result is read only after the join, so the two threads never use it at the same time.
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(read_file(final_file), body);
    // One request for base.en and one for tiny.en; the refused call made none.
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(ModelDownloadTest, UntrustedCertificateIsRefused) {
    serve(model_body(1024));
    server.start();
    auto untrusted = options();
    // connect_to stays in place, so the request still reaches the test server and fails on its
    // certificate.
    untrusted.ca_file.reset(); // the system's roots do not know the test authority

    const auto result = download::download_model(app, model.id, model.file_name, model.download_url, untrusted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display().rfind("Download error: request: SSL certificate problem", 0), 0u)
        << result.error().display();
    EXPECT_FALSE(fs::exists(tmp_file));
}

TEST_F(ModelDownloadTest, FileStepFailuresNameTheirStep) {
    // No route is registered. The request count of zero at the end shows that both failures came
    // before any contact with the server.
    server.start();
    // The models directory's place taken by a file.
    write_file(data_dir / "whisper-models", "x");
    std::string error = outcome();
    // A step that writes names where, so that the user knows which directory to mend.
    EXPECT_EQ(error, "Download error: create dir " + (data_dir / "whisper-models").string() + ": Not a directory");
    fs::remove(data_dir / "whisper-models");

    // A leftover temporary path that cannot be removed as a file.
    write_file(tmp_file / "inside", "x");
    // Writing a file below tmp_file has made that path a directory, which the clean-up step does
    // not remove.
    error = outcome();
    EXPECT_EQ(error, "Download error: clean up old .tmp: Is a directory");
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelDownloadTest, UnresolvableDataDirectoryFailsWithItsOwnText) {
    // Without a known data directory there is no place for the file, and the error keeps its
    // settings text instead of being wrapped as a download error.
    app.forget_home();
    EXPECT_EQ(outcome(), "Settings error: app data dir: unknown path");
    EXPECT_EQ(commands::models::download_model(app, "base.en").error().display(),
              "Settings error: app data dir: unknown path");
}

} // namespace
