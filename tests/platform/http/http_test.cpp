/*
 * Runs the HTTP client against servers on this machine and checks what it returns, what it puts on
 * the wire and on which thread it reports. A request goes out through the shared client, whose
 * worker does the transfer; its task completes when the runtime's main loop runs frames, so the
 * tests must pump frames or wait on a condition variable, depending on what they prove. Two gates
 * let a test hold back one server answer while it cancels, shuts down or drops the loop. Address
 * parsing and body excerpts are tested at the end without a server.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/engine/Runtime.h"
#include "platform/http/Http.h"
#include "tests/support/LiveCount.h"
#include "tests/support/LocalServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestCa.h"

using namespace Platform;
using Platform::Http::HttpError;
using Kind = Platform::Http::HttpError::Kind;
using TestSupport::Gate;
using TestSupport::LocalHttpServer;
using TestSupport::RawHttpServer;

namespace {

// The binary runs under an OpenSSL configuration that allows TLS 1.0, as a permissive
// machine's would: what refuses an old protocol version here is the client's own minimum.
const bool kPermissiveOpenSsl = TestSupport::RunTestsUnderPermissiveOpenSsl();

// One test CA for the binary: the client trusts it as its extra CA; a second CA that
// nobody trusts signs the certificate the client must refuse.
struct Certificates {
    // Order matters in this struct: the folder exists before the CAs write into it, each CA before
    // it issues its server certificate, and the folder is destroyed last.
    TestSupport::TempDir dir;
    TestSupport::TestCa trusted{dir.path(), "Quilar Trusted Test CA", "trusted-ca"};
    TestSupport::TestCa untrusted{dir.path(), "Quilar Untrusted Test CA", "untrusted-ca"};
    TestSupport::CertificateFiles trustedServer = trusted.IssueServerCertificate("trusted-server");
    TestSupport::CertificateFiles untrustedServer = untrusted.IssueServerCertificate("untrusted-server");
};

class HttpClientTest : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture. The extra CA is a static setting of the client, so
    // every test here shares it, and it is replaced at the end before the folder with the CA file
    // is deleted.
    static void SetUpTestSuite() {
        certificates_ = new Certificates;
        Http::Client::SetExtraCaFile(certificates_->trusted.CertificateFile().string());
    }
    static void TearDownTestSuite() {
        Http::Client::SetExtraCaFile("");
        delete certificates_;
        certificates_ = nullptr;
    }

    void SetUp() override {
        runtime_ = std::make_unique<Engine::Runtime>();
        // Echoes the query: the caller chooses both the body bytes and the exact Content-Type
        // value, which lets one route serve all the character set cases.
        server_.server().Get("/text", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_param_value("body"), request.get_param_value("type").c_str());
        });
        server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(R"({"code":0})", "application/json");
        });
        server_.server().Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(Bytes(std::stoul(request.get_param_value("n"))), "application/octet-stream");
        });
        server_.server().Get("/chunked", [](const httplib::Request& request, httplib::Response& response) {
            // The provider is still called after this handler has returned, so it shares ownership
            // of the body instead of referring to a local.
            auto body = std::make_shared<std::string>(Bytes(std::stoul(request.get_param_value("n"))));
            response.set_chunked_content_provider("application/octet-stream",
                                                  [body](std::size_t offset, httplib::DataSink& sink) {
                                                      // Sends at most 1000 bytes a call. For n=5000 that
                                                      // is five pieces, and the call at offset 5000 finds
                                                      // nothing left and ends the body.
                                                      auto piece = std::min<std::size_t>(1000, body->size() - offset);
                                                      if (piece == 0) {
                                                          sink.done();
                                                      } else {
                                                          sink.write(body->data() + offset, piece);
                                                      }
                                                      return true;
                                                  });
        });
        server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            // Opening this gate tells the test that the request has arrived; the handler then
            // blocks until the test opens the other one. Between the two, the client is certain to
            // be waiting for an answer.
            slowReached_.Open();
            slowGate_.Wait();
            response.set_content("late", "text/plain");
        });
        server_.Start();
    }

    void TearDown() override {
        // A handler may still be blocked in /slow, and it has to get out before the server can be
        // destroyed along with the fixture. Tests that have opened the gate themselves come
        // through here as well, so opening it twice must do no harm.
        slowGate_.Open();
        runtime_.reset();
    }

    static std::string Bytes(std::size_t n) {
        std::string bytes(n, '\0');
        // The letters repeat every 26 bytes, so a lost, doubled or misplaced piece shows up in a
        // comparison as well as in the length.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        return bytes;
    }

    // Sends and runs the real main loop until the request has ended.
    Tasks::Task<Http::Response> Fetch(Http::Request request) {
        // The client outlives single tests, while the runtime is new for each. The task completes
        // through the frames that the next line runs, not through the worker alone.
        auto task = Http::Client::Shared().Send(std::move(request));
        EXPECT_TRUE(TestSupport::RunFramesUntilDone(*runtime_, task));
        return task;
    }
    Tasks::Task<Http::Response> Get(std::string url) { return Fetch({.url = std::move(url)}); }

    static HttpError ErrorOf(const Tasks::Task<Http::Response>& task) {
        EXPECT_TRUE(task.IsFaulted());
        try {
            task.Result();
        } catch (const HttpError& error) {
            return error;
        } catch (...) {
        }
        ADD_FAILURE() << "the task did not fail with an HTTP error";
        return HttpError(Kind::Other, "none");
    }

    // Created and deleted by the suite hooks, so that the folder and its certificates go at a
    // known point, not during static destruction.
    static Certificates* certificates_;
    std::unique_ptr<Engine::Runtime> runtime_;
    // The gates outlive the server, whose handlers wait on them.
    Gate slowGate_;
    Gate slowReached_;
    LocalHttpServer server_;
};

Certificates* HttpClientTest::certificates_ = nullptr;

TEST_F(HttpClientTest, ReadsTheBodyAsTextInTheCharacterSetTheResponseNames) {
    struct Case {
        std::string contentType;
        std::string body;
        std::optional<std::string> text;  // none: a decoding failure
    };
    // The name of the set may be quoted and in any case, and without one the body is read as
    // UTF-8. A byte order mark is dropped from the text but stays in the raw body. In windows-1252
    // the byte 0x80 is the euro sign. //TRANSLIT is an iconv suffix, not part of a character set's
    // name, so a response naming it must fail to decode.
    std::vector<Case> cases = {
        {"text/plain", "h\xC3\xA9llo \xE4\xB8\xAD", "h\xC3\xA9llo \xE4\xB8\xAD"},
        {"application/json; charset=\"UTF-8\"", "\xEF\xBB\xBF{}", "{}"},
        {"text/plain; charset=ISO-8859-1", "h\xE9llo", "h\xC3\xA9llo"},
        {"text/plain;format=flowed; Charset=windows-1252", "\x80", "\xE2\x82\xAC"},
        {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/plain", "\xFF\xFE", std::nullopt},
        {"text/plain", "\xED\xA0\x80", std::nullopt},  // a UTF-16 surrogate written as UTF-8
        {"text/plain; charset=x-no-such-set", "abc", std::nullopt},
        {"text/plain; charset=UTF-8//TRANSLIT", "abc", std::nullopt},
        {"text/plain; charset=ISO-8859-1", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        // Both values are percent-encoded because they hold semicolons, spaces and bytes that are
        // not valid text, which would not survive in a query as they are.
        auto task = Get(server_.Url("/text?type=" + httplib::detail::encode_query_param(c.contentType) +
                                    "&body=" + httplib::detail::encode_query_param(c.body)));
        ASSERT_TRUE(task.IsCompletedSuccessfully());
        auto& response = task.Result();
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(response.IsSuccess());
        EXPECT_EQ(response.body, c.body);
        // The lookup ignores the case of the name, and the value comes back exactly as sent.
        EXPECT_EQ(response.Header("content-TYPE"), c.contentType);
        if (c.text) {
            EXPECT_EQ(response.Text(), *c.text);
        } else {
            // Decoding happens when the text is asked for. The transfer itself has succeeded and
            // the raw body above is intact, even where the character set is unknown.
            try {
                (void)response.Text();
                ADD_FAILURE() << "decoded";
            } catch (const HttpError& error) {
                EXPECT_EQ(error.kind(), Kind::Decode);
            }
        }
    }
}

TEST_F(HttpClientTest, AnErrorStatusIsAResponseAndEnsureSuccessDescribesIt) {
    auto task = Get(server_.Url("/missing"));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
    auto& response = task.Result();
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reasonPhrase, "Not Found");
    EXPECT_EQ(response.body, R"({"code":0})");
    EXPECT_FALSE(response.IsSuccess());
    try {
        // Turning an error status into an exception is left to the caller: the task succeeded, and
        // the body of the 404 can be read.
        response.EnsureSuccess();
        ADD_FAILURE() << "no failure";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), Kind::Status);
        EXPECT_EQ(error.status(), 404);
        EXPECT_STREQ(error.what(), "Response status code does not indicate success: 404 (Not Found).");
    }
}

TEST_F(HttpClientTest, TransfersThatDoNotCompleteFailWithTheirKindAndText) {
    LocalHttpServer untrusted(certificates_->untrustedServer);
    untrusted.server().Get(
        "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    untrusted.Start();
    // Trusted servers that speak only TLS 1.0 or 1.1. This process's OpenSSL defaults
    // would speak those versions with them, as the probe shows first.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret";
    RawHttpServer tls10(reply, certificates_->trustedServer, {TLS1_VERSION, TLS1_VERSION});
    RawHttpServer tls11(reply, certificates_->trustedServer, {TLS1_1_VERSION, TLS1_1_VERSION});
    for (auto [server, version] : {std::pair{&tls10, TLS1_VERSION}, std::pair{&tls11, TLS1_1_VERSION}}) {
        // Without this probe the refusals below would prove little, since the OpenSSL settings of
        // the process could be what turned the old versions down.
        ASSERT_EQ(TestSupport::NegotiatedTlsVersion(server->Port()), version)
            << "the OpenSSL defaults of this process refuse " << TestSupport::TlsVersionName(version);
    }
    struct Case {
        const char* name;
        Http::Request request;
        Kind kind;
        std::string textPart;
    };
    // The last column is a part of the message, not all of it, as the rest may be worded by a
    // library. The time-out case uses /slow, whose gate stays shut, so 0.3 seconds must pass
    // without an answer. Each refused header is named in its error, and the line break case shows
    // that a value cannot smuggle in a second header.
    std::vector<Case> cases = {
        {"refused connection",
         {.url = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/"},
         Kind::Connection,
         "connect"},
        {"time-out", {.url = server_.Url("/slow"), .timeoutSeconds = 0.3}, Kind::Timeout, "timed out"},
        {"untrusted certificate", {.url = untrusted.Url("/")}, Kind::Certificate, "certificate"},
        {"server speaks only TLS 1.0", {.url = tls10.Url("/")}, Kind::Connection, "protocol version"},
        {"server speaks only TLS 1.1", {.url = tls11.Url("/")}, Kind::Connection, "protocol version"},
        {"not an address", {.url = "no address"}, Kind::InvalidUrl, "no address"},
        {"not http", {.url = "file:///etc/passwd"}, Kind::InvalidUrl, "file:///etc/passwd"},
        {"line break in a header",
         {.url = server_.Url("/text"), .headers = {{"X-A", "1\r\nX-Injected: 2"}}},
         Kind::Other,
         "X-A"},
        {"NUL in a header",
         {.url = server_.Url("/text"), .headers = {{"X-N", std::string("1\0", 2)}}},
         Kind::Other,
         "X-N"},
        {"escape in a header", {.url = server_.Url("/text"), .headers = {{"X-E", "1\x1b[2J"}}}, Kind::Other, "X-E"},
        {"bad header name", {.url = server_.Url("/text"), .headers = {{"X A", "1"}}}, Kind::Other, "X A"},
        {"body on a GET", {.url = server_.Url("/text"), .body = "x"}, Kind::Other, "GET"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = ErrorOf(Fetch(c.request));
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.textPart), std::string::npos) << error.what();
    }
    // Only the probe's connection, which sent nothing, reached the old-TLS servers.
    EXPECT_EQ(tls10.Requests(), std::vector<std::string>{""});
    EXPECT_EQ(tls11.Requests(), std::vector<std::string>{""});
}

TEST_F(HttpClientTest, TrustsTheExtraCaForHttpsAndRefusesUnreadableCaFiles) {
    LocalHttpServer secure(certificates_->trustedServer);
    secure.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    secure.Start();
    auto task = Get(secure.Url("/hello"));
    // The streamed ErrorOf is evaluated just when the assertion fails; on a task that succeeded it
    // would record a failure of its own.
    ASSERT_TRUE(task.IsCompletedSuccessfully()) << ErrorOf(task).what();
    EXPECT_EQ(task.Result().Text(), "secure");

    auto notPem = certificates_->dir.path() / "not-a-certificate.pem";
    std::ofstream(notPem) << "hello";
    for (auto path : {notPem, certificates_->dir.path() / "missing.pem"}) {
        try {
            // The file is checked when it is set, not at the next transfer. One path holds text
            // that is no certificate and the other does not exist.
            Http::Client::SetExtraCaFile(path.string());
            ADD_FAILURE() << path;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), Kind::Certificate);
        }
    }
    // The earlier setting still holds.
    EXPECT_TRUE(Get(secure.Url("/hello")).IsCompletedSuccessfully());
}

TEST_F(HttpClientTest, PostsTheRawBodyWithHeadersInOrderAndFollowsNoRedirect) {
    // Answers with these fixed bytes and keeps the text of each request, so the test can look at
    // exactly what the client wrote.
    RawHttpServer raw(
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nX-Zulu: 1\r\nX-Alpha: 2\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\nno");
    auto task =
        Fetch({.method = "POST",
               .url = raw.Url("/login"),
               .headers = {{"X-Zeta", "1"}, {"Content-Type", "application/json"}, {"X-Empty", ""}, {"X-Alpha", "2"}},
               .body = R"({"a":1})",
               .timeoutSeconds = 10,
               .maxRedirects = 0});
    ASSERT_TRUE(task.IsCompletedSuccessfully()) << ErrorOf(task).what();
    auto& response = task.Result();
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "no");
    // X-Zulu before X-Alpha shows that response headers keep the order of the wire and are not
    // sorted by name.
    ASSERT_GE(response.headers.size(), 3u);
    EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>("Location", "/elsewhere")));
    EXPECT_EQ(response.headers[1].first, "X-Zulu");
    EXPECT_EQ(response.headers[2].first, "X-Alpha");

    auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 1u);  // the redirect was not followed
    auto& sent = requests[0];
    EXPECT_TRUE(sent.starts_with("POST /login HTTP/1.1\r\n")) << sent;
    EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"a\":1}")) << sent;
    // Searching with the line breaks on both sides matches a whole header line and not a part of a
    // longer one. The empty header has to arrive as its name and a colon; libcurl leaves such a
    // header out unless it is given in a special form.
    auto zeta = sent.find("\r\nX-Zeta: 1\r\n");
    auto type = sent.find("\r\nContent-Type: application/json\r\n");
    auto empty = sent.find("\r\nX-Empty:\r\n");
    auto alpha = sent.find("\r\nX-Alpha: 2\r\n");
    ASSERT_NE(zeta, std::string::npos);
    ASSERT_NE(empty, std::string::npos);
    EXPECT_TRUE(zeta < type && type < empty && empty < alpha) << sent;
    // libcurl may add an Expect header to a POST, and a form content type when none is set.
    // Neither may show up here.
    EXPECT_EQ(sent.find("Expect:"), std::string::npos);
    EXPECT_EQ(sent.find("x-www-form-urlencoded"), std::string::npos);

    // Without a type of the caller's, none is made up.
    auto plain = Fetch({.method = "POST", .url = raw.Url("/plain"), .body = "raw", .maxRedirects = 0});
    ASSERT_TRUE(plain.IsCompletedSuccessfully());
    ASSERT_EQ(raw.Requests().size(), 2u);
    EXPECT_EQ(raw.Requests()[1].find("Content-Type"), std::string::npos) << raw.Requests()[1];
}

TEST_F(HttpClientTest, ARequestThatStartsOnHttpsFollowsRedirectsOnlyToHttps) {
    LocalHttpServer secure(certificates_->trustedServer);
    // Counted on a server thread and read on the test's, hence atomic. Of the four cases just http
    // to http may land on the plain server, so the count ends at 1.
    std::atomic<int> plainLandings = 0;
    auto redirect = [](std::string to) {
        // Takes the address by value, because the handler lives on in the server after this call
        // has returned.
        return [to](const httplib::Request&, httplib::Response& response) { response.set_redirect(to, 302); };
    };
    secure.server().Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure landing", "text/plain");
    });
    server_.server().Get("/landing", [&](const httplib::Request&, httplib::Response& response) {
        ++plainLandings;
        response.set_content("plain landing", "text/plain");
    });
    secure.Start();
    secure.server().Get("/to-secure", redirect(secure.Url("/landing")));
    secure.server().Get("/to-plain", redirect(server_.Url("/landing")));
    server_.server().Get("/to-secure", redirect(secure.Url("/landing")));
    server_.server().Get("/to-plain", redirect(server_.Url("/landing")));

    struct Case {
        const char* name;
        std::string url;
        std::string body;  // empty: refused
    };
    for (const Case& c : {Case{"https to https", secure.Url("/to-secure"), "secure landing"},
                          Case{"https to http", secure.Url("/to-plain"), ""},
                          Case{"http to https", server_.Url("/to-secure"), "secure landing"},
                          Case{"http to http", server_.Url("/to-plain"), "plain landing"}}) {
        SCOPED_TRACE(c.name);
        auto task = Get(c.url);
        if (c.body.empty()) {
            auto error = ErrorOf(task);
            EXPECT_EQ(error.kind(), Kind::InsecureRedirect) << error.what();
            // The error names the address that was refused, which here is the redirect's target
            // and not the one first asked for.
            EXPECT_NE(std::string(error.what()).find(server_.Url("/landing")), std::string::npos) << error.what();
        } else {
            ASSERT_TRUE(task.IsCompletedSuccessfully()) << ErrorOf(task).what();
            EXPECT_EQ(task.Result().body, c.body);
        }
    }
    // The plain address an https request was sent to was never asked.
    EXPECT_EQ(plainLandings, 1);
}

TEST_F(HttpClientTest, AsksForARangeFromTheGivenByte) {
    RawHttpServer raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-11/12\r\nContent-Length: 2\r\n\r\nkl");
    // Byte 10 to the end, without an upper limit: the header reads bytes=10-. Of a file of 12
    // bytes, that leaves bytes 10 and 11.
    auto task = Fetch({.url = raw.Url("/file"), .rangeFrom = 10});
    ASSERT_TRUE(task.IsCompletedSuccessfully()) << ErrorOf(task).what();
    EXPECT_EQ(task.Result().status, 206);
    EXPECT_EQ(task.Result().body, "kl");
    ASSERT_EQ(raw.Requests().size(), 1u);
    EXPECT_NE(raw.Requests()[0].find("\r\nRange: bytes=10-\r\n"), std::string::npos) << raw.Requests()[0];
}

TEST_F(HttpClientTest, TheReceiveBoundAbortsOnceTheBodyWouldPassIt) {
    struct Case {
        std::string path;
        std::size_t bound;
        bool passes;
    };
    // With a length given up front and without one (chunked).
    for (auto& c : std::vector<Case>{{"/bytes?n=5000", 5000, true},
                                     {"/bytes?n=5000", 4999, false},
                                     {"/chunked?n=5000", 5000, true},
                                     {"/chunked?n=5000", 4999, false},
                                     {"/bytes?n=0", 0, true}}) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.bound));
        // The bound is inclusive: 5000 bytes pass a bound of 5000 and fail one of 4999. A chunked
        // body announces no length, so there the excess can be noticed only by counting what comes
        // in. An empty body passes a bound of 0.
        auto task = Fetch({.url = server_.Url(c.path), .maxResponseBytes = c.bound});
        if (c.passes) {
            ASSERT_TRUE(task.IsCompletedSuccessfully()) << ErrorOf(task).what();
            // In the passing cases the bound equals the size asked for, so it doubles as the
            // expected length.
            EXPECT_EQ(task.Result().body.size(), c.bound);
        } else {
            auto error = ErrorOf(task);
            EXPECT_EQ(error.kind(), Kind::TooLarge) << error.what();
        }
    }
}

TEST_F(HttpClientTest, SeveralRequestsAreInFlightAtOnce) {
    // Each answer waits until all three requests have reached the server: a client that
    // sent one at a time would never see an answer in time.
    TestSupport::Rendezvous together(3);
    server_.server().Get("/together", [&together](const httplib::Request& request, httplib::Response& response) {
        // Gives up after ten seconds and answers 500, so a client that sends one at a time fails
        // the status check below instead of hanging the test.
        if (!together.ArriveAndWait(std::chrono::seconds(10))) response.status = 500;
        response.set_content(request.get_param_value("n"), "text/plain");
    });
    std::vector<Tasks::Task<Http::Response>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(Http::Client::Shared().Send({.url = server_.Url("/together?n=" + std::to_string(i))}));
    ASSERT_TRUE(TestSupport::RunFramesUntil(
        *runtime_, [&] { return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.IsCompleted(); }); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tasks[i].IsCompletedSuccessfully());
        EXPECT_EQ(tasks[i].Result().status, 200);
        // Each task has to hold the answer to its own request, in whatever order the three answers
        // came back.
        EXPECT_EQ(tasks[i].Result().body, std::to_string(i));
    }
}

TEST_F(HttpClientTest, TheBodyArrivesWithoutFramesAndOnlyResultsWaitForTheMainLoop) {
    constexpr std::size_t kSize = 300000;
    auto mainThread = std::this_thread::get_id();
    // Guards what the sink writes on the worker, which is sunk and sinkOnWorker. The progress
    // values are written by a callback that is expected on the main thread and are not covered by
    // it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::string sunk;
    bool sinkOnWorker = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    bool progressOnMain = true;
    auto task = Http::Client::Shared().Send({.url = server_.Url("/bytes?n=" + std::to_string(kSize)),
                                             .bodySink =
                                                 [&](const char* data, std::size_t size) {
                                                     std::lock_guard lock(mutex);
                                                     sinkOnWorker =
                                                         sinkOnWorker && std::this_thread::get_id() != mainThread;
                                                     sunk.append(data, size);
                                                     arrived.notify_all();
                                                     return true;
                                                 },
                                             .onProgress =
                                                 [&](std::int64_t received, std::int64_t total) {
                                                     progressOnMain =
                                                         progressOnMain && std::this_thread::get_id() == mainThread;
                                                     progress.emplace_back(received, total);
                                                 }});
    {
        // No frame runs while the whole body comes in.
        std::unique_lock lock(mutex);
        // Waiting releases the mutex, so the sink can go on appending. All 300000 bytes must
        // arrive although the main thread sleeps here and runs no frame.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return sunk.size() == kSize; }));
    }
    // The body is complete, yet neither the task nor the progress callback has reported: both need
    // a frame.
    EXPECT_FALSE(task.IsCompleted());
    EXPECT_TRUE(progress.empty());
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(*runtime_, task));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
    // What went to the sink is not kept a second time in the response.
    EXPECT_TRUE(task.Result().body.empty());
    EXPECT_EQ(sunk, Bytes(kSize));
    EXPECT_TRUE(sinkOnWorker);
    EXPECT_TRUE(progressOnMain);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>(kSize, kSize)));
    // Pairs compare by the received count first, so this checks that progress never goes back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// For work that stays off the main thread: the outcome, once, on the client's worker,
// without any frame; a request refused at once hears of it on the calling thread.
TEST_F(HttpClientTest, AnOutcomeOffTheMainThreadArrivesOnTheWorkerWithoutFrames) {
    auto mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::pair<std::string, bool>> outcomes;  // body or error text, off the main thread
    // Shared by all three requests below and possibly run on the worker, so it takes the mutex
    // itself. An outcome holds either a response or an error, and both are reduced to one string
    // that can be sorted and compared.
    auto record = [&](Http::Client::Outcome outcome) {
        std::lock_guard lock(mutex);
        bool offMain = std::this_thread::get_id() != mainThread;
        if (auto* response = std::get_if<Http::Response>(&outcome)) {
            outcomes.emplace_back(std::to_string(response->status) + " " + response->body, offMain);
        } else {
            outcomes.emplace_back(std::get<HttpError>(outcome).what(), offMain);
        }
        ended.notify_all();
    };
    Http::Client::Shared().SendOffMainThread({.url = server_.Url("/bytes?n=5")}, record);
    Http::Client::Shared().SendOffMainThread({.url = server_.Url("/missing")}, record);
    {
        // The lock has to be given up at the end of this block: the refused request further down
        // calls record on this same thread, and a std::mutex cannot be locked twice by one thread.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return outcomes.size() == 2; }));
    }
    // The two transfers may end in either order; sorting puts the text starting with 200 before
    // the one starting with 404.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes[0], (std::pair<std::string, bool>("200 abcde", true)));
    EXPECT_EQ(outcomes[1], (std::pair<std::string, bool>(R"(404 {"code":0})", true)));

    Http::Client::Shared().SendOffMainThread({.url = "ftp://example.invalid/x"}, record);
    // No waiting here: the callback has already run inside the call above, on this thread, which
    // is why the flag is false.
    ASSERT_EQ(outcomes.size(), 3u) << "a refused request is answered at once";
    EXPECT_NE(outcomes[2].first.find("not an absolute http or https address"), std::string::npos);
    EXPECT_FALSE(outcomes[2].second);
}

TEST_F(HttpClientTest, ABodySinkThatRefusesAbortsTheTransfer) {
    // Returning false from the sink stops the transfer, and the task reports it as Aborted, the
    // same kind as a cancellation.
    auto task = Fetch({.url = server_.Url("/bytes?n=100"), .bodySink = [](const char*, std::size_t) { return false; }});
    EXPECT_EQ(ErrorOf(task).kind(), Kind::Aborted);
}

TEST_F(HttpClientTest, TheReceiveBufferBoundsThePiecesTheBodyArrivesIn) {
    // Makes one transfer of 200000 bytes with the given buffer size and returns the largest piece
    // that the sink was handed. The total is checked too, so a small buffer may split the body but
    // not lose any of it.
    auto largestPiece = [this](std::optional<std::size_t> buffer) {
        std::size_t largest = 0;
        std::size_t total = 0;
        auto task = Fetch({.url = server_.Url("/bytes?n=200000"),
                           .receiveBufferBytes = buffer,
                           .bodySink = [&](const char*, std::size_t size) {
                               largest = std::max(largest, size);
                               total += size;
                               return true;
                           }});
        EXPECT_TRUE(task.IsCompletedSuccessfully());
        EXPECT_EQ(total, 200000u);
        return largest;
    };
    EXPECT_LE(largestPiece(1024), 1024u);
    EXPECT_GT(largestPiece(std::nullopt), 1024u);  // libcurl's own buffer is larger
}

TEST_F(HttpClientTest, CancellingAbortsATransferWhileItWaitsForTheAnswer) {
    // The test sets the flag on its own thread while the client's worker looks at it, hence an
    // atomic; shared ownership keeps it alive for as long as either side needs it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto waiting = Http::Client::Shared().Send({.url = server_.Url("/slow"), .cancel = cancel});
    // Without this wait the flag could be set before the request had reached the server, and the
    // test would no longer cover a transfer that is waiting for its answer.
    ASSERT_TRUE(slowReached_.Wait());
    cancel->store(true);
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(*runtime_, waiting));
    // Ended while the server still holds its answer back.
    EXPECT_FALSE(slowGate_.IsOpen());
    auto error = ErrorOf(waiting);
    EXPECT_EQ(error.kind(), Kind::Aborted);
    EXPECT_STREQ(error.what(), "the transfer was cancelled");

    // A flag that is already set when the request is sent aborts it as well, while one that stays
    // false changes nothing.
    auto early = Fetch({.url = server_.Url("/bytes?n=100"), .cancel = std::make_shared<std::atomic<bool>>(true)});
    EXPECT_EQ(ErrorOf(early).kind(), Kind::Aborted);
    auto kept = Fetch({.url = server_.Url("/bytes?n=100"), .cancel = std::make_shared<std::atomic<bool>>(false)});
    ASSERT_TRUE(kept.IsCompletedSuccessfully());
    EXPECT_EQ(kept.Result().body.size(), 100u);
}

TEST_F(HttpClientTest, ShutdownFailsPendingRequestsAndALaterSendStartsAgain) {
    auto pending = Http::Client::Shared().Send({.url = server_.Url("/slow")});
    ASSERT_TRUE(slowReached_.Wait());
    Http::Client::Shared().Shutdown();
    // Even after a shutdown the failure is delivered through the main loop, so frames have to run
    // before the task is done.
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(*runtime_, pending));
    auto error = ErrorOf(pending);
    EXPECT_EQ(error.kind(), Kind::Aborted);
    slowGate_.Open();

    // The same shared client is used again; nothing has to be called to bring it back after
    // Shutdown.
    auto later = Get(server_.Url("/text?body=again"));
    ASSERT_TRUE(later.IsCompletedSuccessfully());
    EXPECT_EQ(later.Result().body, "again");
}

// Awaits `sent` with a local that counts the frame alive.
Tasks::Task<void> AwaitCounted(Tasks::Task<Http::Response> sent, int* live) {
    // Lives in the coroutine's frame, so the count drops when the frame is destroyed, even if the
    // co_await below never resumes.
    const TestSupport::LiveCount alive(live);
    (void)co_await sent;
}

TEST_F(HttpClientTest, AResultWhoseMainLoopHasGoneIsDroppedAndNoLoopMeansNoRequest) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t sunk = 0;
    bool delivered = false;
    auto orphan =
        Http::Client::Shared().Send({.url = server_.Url("/slow"), .bodySink = [&](const char*, std::size_t size) {
                                         std::lock_guard lock(mutex);
                                         sunk += size;
                                         arrived.notify_all();
                                         return true;
                                     }});
    // Set if the orphan's completion ever gets through; the end of the test expects that it did
    // not.
    orphan.OnCompleted([&delivered] { delivered = true; });
    int live = 0;
    Tasks::Scheduler::Forget(AwaitCounted(orphan, &live));
    ASSERT_TRUE(slowReached_.Wait());
    // The coroutine has started without a frame being run and is now suspended on the transfer,
    // which the server holds back.
    EXPECT_EQ(live, 1);
    runtime_.reset();
    EXPECT_EQ(live, 0);  // the frame waiting on the transfer went with its main loop

    // No main loop at all: the request is not even sent.
    auto none = Http::Client::Shared().Send({.url = server_.Url("/text")});
    // Complete as soon as Send returns, because without a main loop there would be nobody to
    // deliver the result.
    ASSERT_TRUE(none.IsCompleted());
    EXPECT_EQ(ErrorOf(none).kind(), Kind::Aborted);

    // A new loop never hears of the old loop's request: the old result is finished by the
    // worker before it takes the next request, whose result then arrives alone.
    runtime_ = std::make_unique<Engine::Runtime>();
    slowGate_.Open();
    {
        std::unique_lock lock(mutex);
        // The four bytes of "late". The transfer goes on after its loop has gone, so the sink is
        // still called and the locals it refers to must still be there.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return sunk == 4; }));
    }
    auto next = Get(server_.Url("/text?body=next"));
    ASSERT_TRUE(next.IsCompletedSuccessfully());
    // One more frame gives a result that was wrongly queued for this loop the chance to show
    // itself before the two checks that nothing came.
    runtime_->RunFrame();
    EXPECT_FALSE(orphan.IsCompleted());
    EXPECT_FALSE(delivered);
}

TEST(HttpUrl, ParsesAbsoluteAddressesOnly) {
    auto url = Http::ParseAbsoluteUrl("https://Example.com:8443/a/b%20c?x=1&y=%41#frag");
    ASSERT_TRUE(url);
    // The parts come back as written: the host keeps its capitals, percent escapes are not
    // decoded, and query and fragment lose their leading ? and #.
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "Example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b%20c");
    EXPECT_EQ(url->query, "x=1&y=%41");
    EXPECT_EQ(url->fragment, "frag");

    auto bare = Http::ParseAbsoluteUrl("http://127.0.0.1");
    ASSERT_TRUE(bare);
    // A port that is not written stays absent and is not filled in as 80, whereas a missing path
    // becomes a single slash.
    EXPECT_EQ(bare->port, std::nullopt);
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(bare->query, "");
    // The parser accepts other schemes too. Limiting requests to http and https is the client's
    // part, which refuses the file and ftp addresses in the tests above.
    EXPECT_TRUE(Http::ParseAbsoluteUrl("quilar-app://open/page"));

    // Port 99999 is above 65535, the highest there is. The last address is given its length, 11,
    // so that the NUL inside the host is part of the string and does not end it.
    for (const std::string& bad : std::vector<std::string>{"", "relative/path", "/absolute/path", "http://host:99999/",
                                                           "http://exa mple.com/", std::string("http://a\0b/", 11)}) {
        EXPECT_FALSE(Http::ParseAbsoluteUrl(bad)) << bad;
    }
}

TEST(HttpBodyExcerpt, QuotesABodyWholeOrItsFirstWholeCharacters) {
    struct Case {
        std::string body;
        // Counts bytes of the body, not characters, and does not include the note added after a
        // cut. A body of exactly this size is quoted whole.
        std::size_t maxBytes;
        std::string excerpt;
    };
    for (const auto& c : std::vector<Case>{
             {"{\"code\":0}", 10, "{\"code\":0}"},
             {"{\"code\":0}", 4, "{\"co ... (10 bytes in all)"},
             {"", 0, ""},
             {"ab\xE4\xB8\xAD", 4, "ab ... (5 bytes in all)"},  // 中 would be cut in two
             {"ab\xE4\xB8\xAD", 2, "ab ... (5 bytes in all)"},
             {"\xF0\x9F\x98\x80z", 3, " ... (5 bytes in all)"},
             {"a\x80\x80\x80\x80z", 4, "a\x80\x80\x80 ... (6 bytes in all)"},  // not UTF-8: cut where asked
         }) {
        SCOPED_TRACE(c.body);
        // The cut moves back to the start of a character: with a limit of 4, two of the three
        // bytes of 中 would fit, so just ab is kept. A four-byte character under a limit of 3
        // leaves nothing before the note. The size in the note is that of the whole body.
        EXPECT_EQ(Http::BodyExcerpt(c.body, c.maxBytes), c.excerpt);
    }
}

}  // namespace
