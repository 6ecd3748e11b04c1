// Fifty listing requests to a local hub: a new session (and so a new connection and name lookup)
// for each against one session that keeps its connections. Plain HTTP on 127.0.0.1: the sessions
// have no way to trust a local certificate, so the TLS handshake a real hub adds to every new
// connection is not in these figures.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <thread>

#include "platform/Network/URLSession.hpp"

namespace {

using platform::network::URL;
using platform::network::URLRequest;
using platform::network::URLSession;

constexpr int requests = 50;
const std::string listing = "/api/models/org/repo/tree/main";

// A hub that keeps connections open, as hubs do (the tests' local hub closes each after one answer).
struct Hub {
    static constexpr const char* answer = R"([{"type":"file","path":"model.bin","size":1000}])";

    Hub() {
        // As servers do: without it, the answer's head and body wait on the client's delayed ACK.
        server.set_tcp_nodelay(true);
        server.Get(listing, [](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer, "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        listening = std::thread([this] { server.listen_after_bind(); });
    }
    ~Hub() {
        server.stop();
        listening.join();
    }
    URLRequest request() const {
        return URLRequest(*URL::parse("http://127.0.0.1:" + std::to_string(port) + listing), 10.0);
    }
    httplib::Server server;
    int port = 0;
    std::thread listening;
};

void BM_NewConnectionForEachRequest(benchmark::State& state) {
    Hub hub;
    for (auto _ : state) {
        for (int i = 0; i < requests; ++i) {
            const auto [body, response] = URLSession::make({})->data(hub.request());
            if (response.statusCode != 200 || body != Hub::answer) state.SkipWithError("wrong listing answer");
        }
    }
    state.SetItemsProcessed(state.iterations() * requests);
}

void BM_OneSessionReusingItsConnection(benchmark::State& state) {
    Hub hub;
    auto session = URLSession::make({});
    for (auto _ : state) {
        for (int i = 0; i < requests; ++i) {
            const auto [body, response] = session->data(hub.request());
            if (response.statusCode != 200 || body != Hub::answer) state.SkipWithError("wrong listing answer");
        }
    }
    state.SetItemsProcessed(state.iterations() * requests);
    // Its connections close before the hub stops.
    session.reset();
}

BENCHMARK(BM_NewConnectionForEachRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSessionReusingItsConnection)->Unit(benchmark::kMillisecond);

}  // namespace
