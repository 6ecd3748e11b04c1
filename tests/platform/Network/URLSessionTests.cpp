/*
 * Runs URLSession through real transfers against small HTTP servers on loopback addresses, then
 * checks what came back, what the servers recorded and which URLError code a failure carries.
 * Blocking calls (data, download, stream) report failure by throwing, and urlErrorCode turns that
 * into a value to compare. Data tasks report to a delegate instead: RecordingDelegate stores the
 * events under a mutex and passes the end of the transfer to the test thread through a promise, so
 * tests wait for completion before they read the recorded events. The proxy tests also set process
 * environment variables, which a session without a proxy dictionary follows.
 */
#include "platform/Network/URLSession.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Network/CurlTransfer.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LocalAuthority.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace platform::network {
namespace {

using namespace std::chrono_literals;
using testsupport::LocalHub;

// The parse result is dereferenced unchecked, so the text must be a valid absolute URL. The
// timeout is in seconds; tests of time-outs pass a short one of their own.
URLRequest request(const std::string& url, double timeout = 60.0) { return URLRequest(*URL::parse(url), timeout); }

// An empty configuration holds no proxy dictionary, so the environment decides about proxies.
// Every call makes a new session with its own connections; in a chained call the temporary pointer
// keeps the session alive until the full expression ends.
std::shared_ptr<URLSession> plainSession() { return URLSession::make({}); }

// Only URLError is caught. An exception of another type passes through to the test framework and
// fails the test there, so a wrong kind of error is not mistaken for a wrong code.
URLError::Code urlErrorCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const URLError& error) {
        return error.urlErrorCode();
    }
    // This failure does not end the test, so a code still has to be returned; unknown then also
    // differs from the codes the tests expect.
    ADD_FAILURE() << "no URLError was thrown";
    return URLError::Code::unknown;
}

// Records every delegate event in order.
class RecordingDelegate : public URLSessionDataDelegate {
public:
    explicit RecordingDelegate(ResponseDisposition disposition = ResponseDisposition::allow) : disposition_(disposition) {}

    ResponseDisposition didReceiveResponse(URLSessionDataTask&, const URLResponse& response) override {
        std::lock_guard lock(mutex_);
        events_ += "response;";
        status_ = response.statusCode;
        return disposition_;
    }
    void didReceiveData(URLSessionDataTask&, std::string_view data) override {
        std::lock_guard lock(mutex_);
        // Chunks that follow one another leave a single "data;", since the number of chunks
        // depends on how the transfer splits the body. Three chunks after the head still give
        // "response;data;complete;", while the body below collects the bytes of all three.
        if (!events_.ends_with("data;")) events_ += "data;";
        body_.append(data);
        // Reached for every chunk with the mutex held, which is what guards the plain flag inside
        // Once.
        firstChunk_.set_value_once();
    }
    void didComplete(URLSessionDataTask&, std::exception_ptr error) override {
        {
            // The event is recorded before the promise is set, so a test that has waited for
            // completion finds "complete;" in events(). The lock is released first, so the woken
            // thread can read the recorded state at once.
            std::lock_guard lock(mutex_);
            events_ += "complete;";
        }
        // A promise takes one value: a second completion would make this throw, so the recorder
        // depends on getting exactly one per task.
        completion_.set_value(error);
    }

    // May be called once per delegate, because get_future() throws on a second call. A null
    // pointer means that the transfer succeeded.
    std::exception_ptr waitForCompletion() { return completion_.get_future().get(); }
    void waitForFirstChunk() { firstChunk_.wait(); }
    std::string events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }
    int status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

private:
    // A one-time signal that may be set repeatedly: later calls are ignored, where a bare promise
    // would throw. The promise must be declared before the future, which is initialised from it.
    struct Once {
        std::promise<void> promise;
        std::shared_future<void> future = promise.get_future().share();
        bool set = false;
        void set_value_once() {
            if (!set) promise.set_value();
            set = true;
        }
        void wait() { future.wait(); }
    };

    ResponseDisposition disposition_;
    mutable std::mutex mutex_;
    std::string events_;
    std::string body_;
    int status_ = 0;
    Once firstChunk_;
    std::promise<std::exception_ptr> completion_;
};

TEST(URLSessionTest, FetchesWholeBodiesWithStatusHeadersAndLength) {
    LocalHub hub;
    hub.serveFile("/file.bin", {.content = "hello hub", .etag = "\"v1\""});
    hub.serveJSON("/missing", R"({"error":"no"})", 404);

    auto withHeader = request(hub.url("/file.bin"));
    withHeader.setValue("Bearer t", "Authorization");
    const auto [body, response] = plainSession()->data(withHeader);
    EXPECT_EQ(body, "hello hub");
    EXPECT_TRUE(response.isHTTP);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.value("etag"), "\"v1\"");
    // "hello hub" is nine bytes long.
    EXPECT_EQ(response.expectedContentLength, 9);
    // The header was set as "Authorization" and is looked up in lower case, so names compare
    // without regard to case.
    EXPECT_EQ(hub.requestsFor("/file.bin").at(0).headers.value("authorization"), "Bearer t");

    // An HTTP error status is still an answer: data() returns the 404 with its body and does not
    // throw.
    const auto [errorBody, notFound] = plainSession()->data(request(hub.url("/missing")));
    EXPECT_EQ(notFound.statusCode, 404);
    EXPECT_EQ(errorBody, R"({"error":"no"})");
}

TEST(URLSessionTest, FollowsRedirectsButKeepsAuthorizationOnItsOwnHost) {
    // A second loopback address makes this another host, not just another port on the same one.
    LocalHub other("127.0.0.2");
    other.serveFile("/blob", {.content = "moved"});
    LocalHub hub;
    hub.route("/elsewhere", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other.url("/blob"));
    });
    hub.route("/here", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/there"); });
    hub.serveFile("/there", {.content = "same host"});

    auto crossHost = request(hub.url("/elsewhere"));
    crossHost.setValue("Bearer secret", "Authorization");
    const auto [body, response] = plainSession()->data(crossHost);
    EXPECT_EQ(body, "moved");
    // The response names the URL that answered last, not the one that was requested.
    EXPECT_EQ(response.url, other.url("/blob"));
    // The lookup gives an empty optional when the header is absent, so this proves that the token
    // did not travel to the other host.
    EXPECT_FALSE(other.requestsFor("/blob").at(0).headers.value("Authorization"));

    // The redirection holds only a path, which is resolved against the server that sent it; the
    // host stays the same, so the token goes along.
    auto sameHost = request(hub.url("/here"));
    sameHost.setValue("Bearer secret", "Authorization");
    EXPECT_EQ(plainSession()->data(sameHost).first, "same host");
    EXPECT_EQ(hub.requestsFor("/there").at(0).headers.value("Authorization"), "Bearer secret");
}

TEST(URLSessionTest, RedirectsNeverLeadToAFile) {
    // The process id keeps test programs that run at the same time from sharing the file. The file
    // exists and is readable, so the expected error comes from the scheme and not from a missing
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("url-session-redirect-" + std::to_string(::getpid()));
    std::ofstream(path) << "local";
    LocalHub hub;
    hub.route("/here", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file://" + path.string());
    });
    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request(hub.url("/here"))); }), URLError::Code::unsupportedURL);
    std::filesystem::remove(path);
}

// Chains of redirections between a plain and an HTTPS server of this machine: a hop that leaves an
// HTTPS server never leads to plain HTTP, however the chain started, and the plain server is then
// never asked; every other hop is followed. Gives a line for each chain that went otherwise.
std::string followRedirectionsBetweenHTTPAndHTTPS() {
    testsupport::LocalAuthority authority;
    authority.trust();
    LocalHub plain;
    LocalHub secure("127.0.0.1", &authority);
    // Both servers get the same routes, so a chain is described by its first server and its path
    // alone. The handlers hold references to both hubs, which live until the function returns.
    for (auto* hub : {&plain, &secure}) {
        hub->route("/to-plain", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(plain.url("/answer"));
        });
        hub->route("/to-secure", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(secure.url("/answer"));
        });
        hub->route("/to-secure-then-plain", [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(secure.url("/to-plain"));
        });
        hub->serveFile("/answer", {.content = "answer"});
    }
    // The flag tells whether the chain must end at "/answer". For example, "/to-secure-then-plain"
    // on the plain server goes HTTP, HTTPS, HTTP: the first hop is followed, the second is
    // refused, so the flag is false.
    const std::vector<std::pair<std::string, bool>> followed{
        {secure.url("/answer"), true},
        {plain.url("/to-secure"), true},
        {secure.url("/to-secure"), true},
        {plain.url("/to-plain"), true},
        {secure.url("/to-plain"), false},
        {plain.url("/to-secure-then-plain"), false},
        {secure.url("/to-secure-then-plain"), false},
    };
    std::string problems;
    for (const auto& [url, expected] : followed) {
        // Counted anew for each chain, because followed chains such as "/to-plain" on the plain
        // server ask for "/answer" too. A refused chain must leave the number as it was.
        const auto plainAnswers = plain.requestsFor("/answer").size();
        std::string outcome;
        try {
            outcome = plainSession()->data(request(url)).first;
        } catch (const URLError& error) {
            // Any other error puts its own text into the outcome, which matches neither expected
            // word and so shows up in the report with its cause.
            outcome = error.urlErrorCode() == URLError::Code::unsupportedURL ? "refused" : error.what();
        }
        // A refusal alone is not enough: the chain also fails if the plain server was asked before
        // the error came.
        if (outcome != (expected ? "answer" : "refused") || (!expected && plain.requestsFor("/answer").size() != plainAnswers)) {
            problems += url + ": " + outcome + "\n";
        }
    }
    return problems;
}

// The test's authority is trusted in a process of its own.
TEST(URLSessionTest, NoHopOfARedirectionLeavesHTTPSForPlainHTTP) {
    // The statement runs in a child process, whose exit code is the only result the parent checks;
    // the empty pattern accepts whatever was printed. The problems go to stderr because the
    // framework shows that output when the exit code is wrong.
    EXPECT_EXIT(
        {
            const auto problems = followRedirectionsBetweenHTTPAndHTTPS();
            std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(URLSessionTest, ADelegateThatRefusesRedirectsGetsTheRedirectionAsTheAnswer) {
    // The blocking data() call asks the session's delegate about redirections as well, so this one
    // override is enough to change its result.
    struct Refusing : URLSessionTaskDelegate {
        bool followsHTTPRedirections() override { return false; }
    };
    LocalHub hub;
    hub.route("/here", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/there"); });
    hub.serveFile("/there", {.content = "same host"});
    const auto [body, response] = URLSession::make({}, std::make_shared<Refusing>())->data(request(hub.url("/here")));
    EXPECT_EQ(response.statusCode, 302);
    // The location arrives as the server wrote it, still relative, because no hop was made that
    // would have resolved it.
    EXPECT_EQ(response.value("Location"), "/there");
    EXPECT_TRUE(hub.requestsFor("/there").empty());
}

TEST(URLSessionTest, PostsTheBodyAndStreamsTheAnswerAfterItsHead) {
    LocalHub hub;
    hub.route("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body + request.body, "text/plain");
    });
    auto post = request(hub.url("/echo"));
    post.httpMethod = "POST";
    // The body is 5000 + 7 = 5007 bytes, and the echo route sends it back twice, as 10014.
    post.httpBody = std::string(5000, 'b') + "{\"a\":1}";
    std::string events;
    plainSession()->stream(
        post, [&](const URLResponse& response) { events += "head " + std::to_string(response.statusCode) + ";"; },
        [&](std::string_view chunk) { events += std::to_string(chunk.size()) + ";"; });
    EXPECT_EQ(hub.requestsFor("/echo").at(0).method, "POST");
    EXPECT_EQ(hub.requestsFor("/echo").at(0).body, post.httpBody);
    // The chunk sizes after the head depend on the transfer, so only the place of the head is
    // checked.
    EXPECT_TRUE(events.starts_with("head 200;")) << events;

    // An exception from the head ends the transfer before any body byte and comes back as it is.
    hub.serveFile("/big", {.generatedSize = 2'000'000});
    // Stays at zero only if the data callback is not run once the head callback has thrown.
    size_t received = 0;
    EXPECT_THROW(plainSession()->stream(
                     request(hub.url("/big")), [](const URLResponse&) { throw std::range_error("refused"); },
                     [&](std::string_view chunk) { received += chunk.size(); }),
                 std::range_error);
    EXPECT_EQ(received, 0u);
}

TEST(URLSessionTest, DownloadsIntoATemporaryFileOwnedByTheCaller) {
    LocalHub hub;
    hub.serveFile("/big", {.generatedSize = 3'000'000});
    // The file outlives the call and the temporary session, so the test has to remove it itself.
    const auto [file, response] = plainSession()->download(request(hub.url("/big")));
    EXPECT_EQ(response.statusCode, 200);
    // A fatal check, since the byte read below means nothing if the file is shorter.
    ASSERT_EQ(std::filesystem::file_size(file), 3'000'000u);
    std::ifstream in(file, std::ios::binary);
    in.seekg(2'999'999);
    // get() returns a value from 0 to 255, while a plain char may be negative, hence the cast. The
    // position is the last byte: size 3,000,000, index 2,999,999.
    EXPECT_EQ(in.get(), static_cast<unsigned char>(testsupport::HubFile::generatedByte(2'999'999)));
    std::filesystem::remove(file);
}

TEST(URLSessionTest, BoundsABodyAsItArrivesInMemoryOrOnDisk) {
    LocalHub hub;
    hub.serveFile("/big", {.generatedSize = 3'000'000});
    const auto session = plainSession();
    // The limit is inclusive: a body of exactly 3,000,000 bytes passes, and a limit of 2,999,999
    // below fails on the same body. The empty braces stand for a stop token that is not used.
    EXPECT_EQ(session->data(request(hub.url("/big")), {}, 3'000'000).first.size(), 3'000'000u);
    const auto [file, response] = session->download(request(hub.url("/big")), {}, 3'000'000);
    EXPECT_EQ(std::filesystem::file_size(file), 3'000'000u);
    std::filesystem::remove(file);

    EXPECT_EQ(urlErrorCode([&] { session->data(request(hub.url("/big")), {}, 2'999'999); }),
              URLError::Code::dataLengthExceedsMaximum);
    EXPECT_EQ(urlErrorCode([&] { session->download(request(hub.url("/big")), {}, 1000); }),
              URLError::Code::dataLengthExceedsMaximum);
}

TEST(URLSessionTest, DataTaskDeliversHeadThenChunksThenOneCompletion) {
    LocalHub hub;
    hub.serveFile("/big", {.generatedSize = 2'000'000});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::make({}, delegate);
    auto task = session->dataTask(request(hub.url("/big")));
    // A task does nothing until it is resumed.
    task->resume();
    EXPECT_EQ(delegate->waitForCompletion(), nullptr);
    session->finishTasksAndInvalidate();
    EXPECT_EQ(delegate->events(), "response;data;complete;");
    EXPECT_EQ(delegate->body().size(), 2'000'000u);
    // Checking the last byte as well as the size shows that the chunks were appended in order up
    // to the end.
    EXPECT_EQ(delegate->body()[1'999'999], testsupport::HubFile::generatedByte(1'999'999));
    EXPECT_EQ(delegate->status(), 200);
}

TEST(URLSessionTest, RefusingTheHeadCancelsBeforeAnyBodyByte) {
    LocalHub hub;
    hub.serveFile("/file", {.content = "body"});
    auto delegate = std::make_shared<RecordingDelegate>(ResponseDisposition::cancel);
    auto session = URLSession::make({}, delegate);
    // The handle returned by dataTask() is dropped at the end of this statement, so the test
    // depends on the running task staying alive without it.
    session->dataTask(request(hub.url("/file")))->resume();
    const auto error = delegate->waitForCompletion();
    session->finishTasksAndInvalidate();
    // The refusal reaches the delegate as a completion with the cancelled error; nothing is thrown
    // to the caller of resume(). The error is rethrown here only to read its code.
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(error); }), URLError::Code::cancelled);
    EXPECT_EQ(delegate->events(), "response;complete;");
}

TEST(URLSessionTest, CancelsFromAnotherThreadWhileTheBodyArrives) {
    LocalHub hub;
    // A body of this size sent in tiny steps with pauses lasts far longer than the test, so the
    // cancellation finds it still arriving.
    hub.route("/drip", [&](const httplib::Request&, httplib::Response& response) { hub.drip(response, 1'000'000, 10, 50ms); });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::make({}, delegate);
    auto task = session->dataTask(request(hub.url("/drip")));
    task->resume();
    // Without this wait the cancellation could come before the head or the first chunk, and the
    // events expected below would differ from run to run.
    delegate->waitForFirstChunk();
    // The thread holds its own copy of the task pointer, and the join makes sure that cancel() has
    // returned.
    std::thread([task] { task->cancel(); }).join();
    const auto error = delegate->waitForCompletion();
    session->finishTasksAndInvalidate();
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(error); }), URLError::Code::cancelled);
    EXPECT_EQ(delegate->events(), "response;data;complete;");
}

TEST(URLSessionTest, AnExceptionFromTheDelegateEndsTheTransferAndCompletesWithIt) {
    LocalHub hub;
    hub.serveFile("/big", {.generatedSize = 2'000'000});
    struct ThrowingDelegate : RecordingDelegate {
        void didReceiveData(URLSessionDataTask& task, std::string_view data) override {
            // The chunk is recorded before the throw, so "data;" appears once in the events and
            // the body holds what came before the failure.
            RecordingDelegate::didReceiveData(task, data);
            throw std::runtime_error("handler failed");
        }
    };
    auto delegate = std::make_shared<ThrowingDelegate>();
    auto session = URLSession::make({}, delegate);
    session->dataTask(request(hub.url("/big")))->resume();
    const auto error = delegate->waitForCompletion();
    session->finishTasksAndInvalidate();
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& thrown) {
        EXPECT_STREQ(thrown.what(), "handler failed");
    }
    EXPECT_EQ(delegate->events(), "response;data;complete;");
    // Less than the full size shows that the transfer stopped at the exception and did not run on
    // to its end.
    EXPECT_LT(delegate->body().size(), 2'000'000u);
}

TEST(URLSessionTest, TheSessionJoinsATaskThatInvalidatedItFromItsCompletion) {
    LocalHub hub;
    hub.serveFile("/file", {.content = "body"});
    struct InvalidatingDelegate : RecordingDelegate {
        void didComplete(URLSessionDataTask& task, std::exception_ptr error) override {
            // Called from inside the task's own completion, so it must not wait for that task to
            // finish: the task would be waiting for itself.
            session->finishTasksAndInvalidate();
            RecordingDelegate::didComplete(task, error);
            // Still running when the test lets go of the session.
            std::this_thread::sleep_for(100ms);
            returned = true;
        }
        // A plain pointer, so the delegate does not own the session and the reset in the test
        // really releases it. It must be set before the task is resumed, because didComplete uses
        // it unchecked.
        URLSession* session = nullptr;
        // Written on the thread that runs the completion and read by the test thread, hence
        // atomic.
        std::atomic<bool> returned{false};
    };
    auto delegate = std::make_shared<InvalidatingDelegate>();
    auto session = URLSession::make({}, delegate);
    delegate->session = session.get();
    session->dataTask(request(hub.url("/file")))->resume();
    EXPECT_EQ(delegate->waitForCompletion(), nullptr);
    // The promise was set before the delegate went to sleep, so the completion is normally still
    // running here. The flag can only be relied on to be true afterwards if destroying the session
    // waits for that thread.
    session.reset();
    EXPECT_TRUE(delegate->returned);
}

TEST(URLSessionTest, ACancelledTaskThatNeverRanSendsNothing) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::make({}, delegate);
    // The task is cancelled without having been resumed. It reports no event at all, not even a
    // completion, so waiting for one here would block for good.
    session->dataTask(request("http://127.0.0.1:9/never"))->cancel();
    session->finishTasksAndInvalidate();
    EXPECT_EQ(delegate->events(), "");
}

TEST(URLSessionTest, AStopRequestCancelsABlockingCall) {
    LocalHub hub;
    hub.route("/slow", [&](const httplib::Request&, httplib::Response&) { hub.hold(5s); });
    std::stop_source stop;
    // The blocking call needs a thread of its own, so that this one is free to request the stop.
    auto pending = std::async(std::launch::async, [&] {
        return urlErrorCode([&] { plainSession()->data(request(hub.url("/slow")), stop.get_token()); });
    });
    // The stop must hit a transfer in progress; once the server has recorded the request, the call
    // is waiting for an answer that is held back.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requestsFor("/slow").empty(); }));
    stop.request_stop();
    EXPECT_EQ(pending.get(), URLError::Code::cancelled);
}

TEST(URLSessionTest, ClassifiesTransportFailures) {
    LocalHub hub;
    // The connection ends after 1000 of 100,000 bytes, which must count as a lost connection and
    // not as a short but complete body.
    hub.route("/drop", [](const httplib::Request&, httplib::Response& response) {
        LocalHub::dropAfter(response, std::string(100'000, 'x'), 1000);
    });
    hub.route("/silent", [&](const httplib::Request&, httplib::Response&) { hub.hold(10s); });
    // The hub is destroyed when the lambda returns, so this is a port that was valid a moment ago
    // and on which nothing listens any more.
    const int closedPort = [] {
        LocalHub gone;
        return URL::parse(gone.baseURL())->port().value();
    }();

    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request(hub.url("/drop"))); }),
              URLError::Code::networkConnectionLost);
    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request("http://127.0.0.1:" + std::to_string(closedPort) + "/")); }),
              URLError::Code::cannotConnectToHost);
    // The server stays silent for 10 s, well beyond the 1 s that the request allows.
    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request(hub.url("/silent"), 1.0)); }), URLError::Code::timedOut);
}

TEST(URLSessionTest, TheRequestTimeoutBoundsSilenceNotTheWholeTransfer) {
    LocalHub hub;
    // 600 bytes in steps of 20, 100 ms apart, make 30 steps and about 3 s. That is longer than the
    // 2 s time-out of the request, but no silence in between comes near it.
    hub.route("/steady", [&](const httplib::Request&, httplib::Response& response) { hub.drip(response, 600, 20, 100ms); });
    const auto started = std::chrono::steady_clock::now();
    const auto [body, response] = plainSession()->data(request(hub.url("/steady"), 2.0));
    EXPECT_EQ(body.size(), 600u);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2.5s);
}

TEST(URLSessionTest, TheResourceTimeoutBoundsTheWholeTransfer) {
    LocalHub hub;
    hub.route("/steady", [&](const httplib::Request&, httplib::Response& response) { hub.drip(response, 600, 20, 100ms); });
    // The request time-out of 2 s cannot be what ends this transfer, since data arrives every 100
    // ms; the 0.5 s for the whole resource runs out first.
    const auto session = URLSession::make({.timeoutIntervalForResource = 0.5});
    EXPECT_EQ(urlErrorCode([&] { session->data(request(hub.url("/steady"), 2.0)); }), URLError::Code::timedOut);
}

// A chain of redirections has one resource time-out, not one for each hop: five hops of 0.3 s each
// run out of a second.
TEST(URLSessionTest, TheResourceTimeoutBoundsAChainOfRedirectionsAsAWhole) {
    LocalHub hub;
    for (int hop = 1; hop <= 5; ++hop) {
        // The hop number is captured by value, because the loop variable is gone by the time a
        // request runs the handler.
        hub.route("/" + std::to_string(hop), [&, hop](const httplib::Request&, httplib::Response& response) {
            hub.hold(300ms);
            response.set_redirect("/" + std::to_string(hop + 1));
        });
    }
    hub.serveFile("/6", {.content = "answer"});
    // With the default resource time-out the same chain gets through, although it takes at least 5
    // × 0.3 = 1.5 s.
    EXPECT_EQ(plainSession()->data(request(hub.url("/1"), 2.0)).first, "answer");

    const auto session = URLSession::make({.timeoutIntervalForResource = 1.0});
    EXPECT_EQ(urlErrorCode([&] { session->data(request(hub.url("/1"), 2.0)); }), URLError::Code::timedOut);
    // The single request comes from the first chain. In the second, three hops use up 0.9 s, so
    // the limit of one second falls within the fourth and "/6" is not reached again.
    EXPECT_EQ(hub.requestsFor("/6").size(), 1u);
}

TEST(URLSessionTest, SendsRequestsThroughTheConfiguredProxyOnly) {
    LocalHub proxy;
    // The hub acts as a proxy by answering whatever it is asked, without a route for the path.
    proxy.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    auto viaProxy = URLSession::make({.connectionProxyDictionary = ProxySettings{
                                          .http = Proxy{"127.0.0.1", URL::parse(proxy.baseURL())->port().value()}}});
    // Names under ".invalid" are reserved and do not resolve, so this answer can only have come
    // through the proxy.
    EXPECT_EQ(viaProxy->data(request("http://models.invalid/org/repo")).first, "via proxy");
    // A proxy is sent the whole URL in the request line, where a server asked directly would see
    // only the path.
    EXPECT_EQ(proxy.requests().at(0).target, "http://models.invalid/org/repo");

    // With a dictionary, a scheme without an entry goes direct, whatever the environment says.
    LocalHub hub;
    hub.serveFile("/direct", {.content = "direct"});
    testsupport::ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseURL()).unset("no_proxy").unset("NO_PROXY");
    const auto withoutHTTP = URLSession::make({.connectionProxyDictionary = ProxySettings{}});
    EXPECT_EQ(withoutHTTP->data(request(hub.url("/direct"))).first, "direct");
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(URLSessionTest, ASessionWithoutProxyDictionaryFollowsTheEnvironment) {
    LocalHub proxy;
    proxy.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    LocalHub hub;
    hub.serveFile("/direct", {.content = "direct"});
    testsupport::ScopedEnvironment environment;
    // Exemptions or a general proxy set in the surrounding environment would otherwise decide
    // where these requests go.
    environment.set("http_proxy", proxy.baseURL()).unset("no_proxy").unset("NO_PROXY").unset("ALL_PROXY");
    EXPECT_EQ(plainSession()->data(request("http://models.invalid/org/repo")).first, "via proxy");
    EXPECT_EQ(proxy.requests().at(0).target, "http://models.invalid/org/repo");

    environment.set("NO_PROXY", "127.0.0.1");
    EXPECT_EQ(plainSession()->data(request(hub.url("/direct"))).first, "direct");
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// Whatever proxy the session or the environment names, a request to this machine goes direct; a
// name that merely ends like "localhost" does not count as this machine.
TEST(URLSessionTest, RequestsToThisMachineNeverGoThroughAProxy) {
    LocalHub proxy;
    proxy.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    LocalHub first;
    LocalHub second("127.0.0.2");
    first.serveFile("/direct", {.content = "direct"});
    second.serveFile("/direct", {.content = "direct"});
    const auto firstPort = std::to_string(URL::parse(first.baseURL())->port().value());
    testsupport::ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseURL()).unset("no_proxy").unset("NO_PROXY").unset("ALL_PROXY");

    const auto named = URLSession::make({.connectionProxyDictionary = ProxySettings{
                                             .http = Proxy{"127.0.0.1", URL::parse(proxy.baseURL())->port().value()}}});
    // One session takes its proxy from the environment and the other from its dictionary; both
    // must treat the addresses alike.
    for (const auto& session : {plainSession(), named}) {
        for (const auto& url :
             {first.url("/direct"), "http://localhost:" + firstPort + "/direct", second.url("/direct")}) {
            EXPECT_EQ(session->data(request(url)).first, "direct") << url;
        }
        EXPECT_EQ(session->data(request("http://models.example/org/repo")).first, "via proxy");
        // The port is that of a local server, so a request wrongly sent direct could answer
        // "direct", or fail, but not "via proxy".
        EXPECT_EQ(session->data(request("http://models.localhost:" + firstPort + "/direct")).first, "via proxy");
    }
    // Two sessions with two remote requests each make four. The three local requests of each
    // session leave no trace at the proxy.
    EXPECT_EQ(proxy.requests().size(), 4u);
}

// Each hop of a redirection decides its own proxy, under the environment's proxy and a named one: a
// remote host that redirects to this machine is left for a direct request, and this machine
// redirecting to another host sends that request through the proxy.
TEST(URLSessionTest, EveryHopOfARedirectionDecidesItsOwnProxy) {
    LocalHub local;
    local.serveFile("/direct", {.content = "direct"});
    local.route("/away", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://models.example/org/repo");
    });
    LocalHub proxy;
    // The proxy also plays the remote host: it answers the start URL with a redirection to this
    // machine and anything else with a body.
    proxy.serveEverythingElse([&](const httplib::Request& request, httplib::Response& response) {
        if (request.target == "http://models.invalid/start") {
            response.set_redirect(local.url("/direct"));
        } else {
            response.set_content("via proxy", "text/plain");
        }
    });
    testsupport::ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseURL()).unset("no_proxy").unset("NO_PROXY").unset("ALL_PROXY");
    const auto named = URLSession::make({.connectionProxyDictionary = ProxySettings{
                                             .http = Proxy{"127.0.0.1", URL::parse(proxy.baseURL())->port().value()}}});
    std::size_t sessions = 0;
    for (const auto& session : {plainSession(), named}) {
        ++sessions;
        const auto [body, response] = session->data(request("http://models.invalid/start"));
        EXPECT_EQ(body, "direct");
        EXPECT_EQ(response.url, local.url("/direct"));
        // The count grows by one per session, so each session really asked the local server and
        // did not get the body from elsewhere.
        EXPECT_EQ(local.requestsFor("/direct").size(), sessions);
        EXPECT_EQ(session->data(request(local.url("/away"))).first, "via proxy");
    }
    std::vector<std::string> throughProxy;
    for (const auto& recorded : proxy.requests()) throughProxy.push_back(recorded.target);
    // The exact list also proves what is missing: neither "/direct" nor "/away" on the local
    // server was asked for through the proxy.
    EXPECT_EQ(throughProxy, (std::vector<std::string>{"http://models.invalid/start", "http://models.example/org/repo",
                                                      "http://models.invalid/start", "http://models.example/org/repo"}));
}

// A POST redirected with 303 asks for the new place with a GET; with 307 it posts its body again.
// Sixteen redirections are followed, the seventeenth is refused.
TEST(URLSessionTest, RedirectionsKeepOrDropTheBodyAndEndAfterSixteen) {
    LocalHub hub;
    hub.route("/see-other", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/answer", 303); });
    hub.route("/temporary", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/answer", 307); });
    // Echoing the method and the body lets one string show both, so "GET " with nothing after the
    // space means that the body was dropped.
    const auto answer = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + " " + request.body, "text/plain");
    };
    hub.route("/answer", answer);
    // An endless chain: "/1" leads to "/2" and so on, with the leading slash cut off before the
    // number is read. A path that is not a number would make stoi throw.
    hub.serveEverythingElse([](const httplib::Request& request, httplib::Response& response) {
        const int hop = std::stoi(request.path.substr(1));
        response.set_redirect("/" + std::to_string(hop + 1));
    });
    const auto post = [&](const std::string& path) {
        auto posted = request(hub.url(path));
        posted.httpMethod = "POST";
        posted.httpBody = "text";
        return plainSession()->data(posted).first;
    };
    EXPECT_EQ(post("/see-other"), "GET ");
    EXPECT_EQ(post("/temporary"), "POST text");
    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request(hub.url("/1"))); }), URLError::Code::httpTooManyRedirects);
    // Each POST costs two requests, the redirected one and "/answer". The chain costs seventeen,
    // "/1" to "/17": sixteen redirections are followed, and the one that "/17" sends back is
    // refused.
    EXPECT_EQ(hub.requests().size(), 2u + 2u + 17u);
}

// A session keeps its connections for its life: the second request arrives on the first one's
// connection; another session opens its own. (The local hub closes every connection after one
// answer: this server keeps them open.)
TEST(URLSessionTest, ASessionReusesItsConnections) {
    std::vector<int> ports;
    std::mutex mutex;
    httplib::Server server;
    server.Get("/page", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        // The remote port is the client's end of the connection, so equal ports mean that the same
        // connection was used. Handlers run on the server's threads, hence the lock.
        ports.push_back(request.remote_port);
        response.set_content("[]", "application/json");
    });
    // The port is bound before the thread starts, so its number is known when the URL is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });
    const auto url = "http://127.0.0.1:" + std::to_string(port) + "/page";
    {
        const auto session = plainSession();
        for (int i = 0; i < 3; ++i) session->data(request(url));
        // The first session is still alive and holds its connection here, so the new one cannot be
        // given the same port by chance.
        plainSession()->data(request(url));
    }
    server.stop();
    listening.join();
    // Fatal, because the checks below index four entries. The server thread has been joined by
    // now, so the list is read without the lock.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
    EXPECT_NE(ports[3], ports[0]);
}

// Sessions talk to servers: an address from a server or a file never opens a local file.
TEST(URLSessionTest, NeverOpensALocalFile) {
    // The file really exists, so the error must come from refusing the scheme.
    const auto path = std::filesystem::temp_directory_path() / ("url-session-" + std::to_string(::getpid()));
    std::ofstream(path) << "local";
    EXPECT_EQ(urlErrorCode([&] { plainSession()->data(request("file://" + path.string())); }),
              URLError::Code::unsupportedURL);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform::network
