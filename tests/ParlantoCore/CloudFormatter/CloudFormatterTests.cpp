/*
 * Follows a text through CloudFormatter: the check of endpoint, key and model, the chat request,
 * the reading of the JSON answer, and the validation of that answer against the original text, the
 * context and the vocabulary. The servers run on this machine; Endpoint joins a LocalHub, which
 * records its requests, with one fixed answer. The helpers formatter() and format() fill in short
 * defaults. Refusals are compared by their message through voiceErrorText, where an empty string
 * means that no error came, while transport errors and cancellation are caught by their own types.
 */
#include "ParlantoCore/CloudFormatter/CloudFormatter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/VoiceErrorText.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using platform::network::URL;
using testsupport::LocalHub;
using testsupport::voiceErrorText;

// The messages as the formatter words them, compared character by character.
constexpr const char* failed = "Cloud-Optimierung ist fehlgeschlagen. Der Originaltext bleibt verfügbar.";
constexpr const char* tooLarge = "Antwort der Cloud-Optimierung ist zu groß.";
constexpr const char* invalid = "Ungültige Antwort der Cloud-Optimierung.";
constexpr const char* insecure = "Cloud-Optimierung benötigt HTTPS; HTTP ist nur lokal erlaubt.";
constexpr const char* missing = "API-Schlüssel und Modell fehlen.";

// Builds a chat completion with a single choice. dump() escapes the content and throws on text
// that is not UTF-8, so a case with a broken byte has to write its JSON by hand.
std::string answer(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// `endpoint` has to be a URL that parses, as the result is dereferenced at once.
CloudFormatter formatter(const std::string& endpoint, const std::string& key = "sk-test", const std::string& model = "m") {
    return CloudFormatter(*URL::parse(endpoint), model, key);
}

std::string format(CloudFormatter& cloud, const std::string& text, const std::vector<std::string>& vocabulary = {},
                   const std::string& context = "", std::stop_token stop = {}) {
    // The cleaned style is used throughout, because the original style returns the text without
    // asking the endpoint.
    return cloud.format(text, TextStyle::cleaned, context, vocabulary, stop);
}

// An OpenAI-compatible endpoint at "/v1/chat/completions" that answers every request with `body`.
struct Endpoint {
    explicit Endpoint(std::string body, int status = 200) {
        // The handler runs long after the constructor has returned, so it keeps copies of body and
        // status.
        hub.route("/v1/chat/completions", [body, status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
    }
    // The qualified name is needed: inside this struct, `formatter` alone would find the member
    // function.
    CloudFormatter formatter(const std::string& key = "sk-test") const { return parlanto::core::formatter(hub.url("/v1"), key); }

    LocalHub hub;
};

TEST(CloudFormatter, PreparesOnlyHTTPSOrHTTPToThisMachineWithAKeyAndAModel) {
    struct Case {
        const char* endpoint;
        const char* key;
        const char* model;
        const char* error;
    };
    for (const auto& [endpoint, key, model, error] : std::initializer_list<Case>{
             {"https://api.example/v1", "k", "m", ""},
             {"http://localhost:9/v1", "k", "m", ""},
             {"http://127.0.0.1/v1", "k", "m", ""},
             {"http://[::1]:9/v1", "k", "m", ""},
             {"http://api.example/v1", "k", "m", insecure},
             {"http://127.0.0.2/v1", "k", "m", insecure},
             {"ftp://localhost/v1", "k", "m", insecure},
             {"HTTPS://api.example/v1", "k", "m", ""},
             {"https://api.example/v1", "", "m", missing},
             {"https://api.example/v1", "k", "", missing},
             {"https://api.example/v1", "  ", "m", ""},
         }) {
        auto cloud = formatter(endpoint, key, model);
        EXPECT_EQ(voiceErrorText([&] { cloud.prepare({}); }), error) << endpoint << " key '" << key << "' model '" << model << "'";
    }
    // The original style needs no configuration at all.
    auto unusable = formatter("http://api.example/v1", "", "");
    // This formatter has an endpoint that would be refused and neither key nor model, yet the text
    // comes back unchanged: the style is looked at before the configuration.
    EXPECT_EQ(unusable.format("so bleibt es", TextStyle::original, "", {}, {}), "so bleibt es");
}

TEST(CloudFormatter, SendsTheChatRequestAndReturnsTheValidatedAnswer) {
    Endpoint endpoint(answer("  Hallo Welt, wie geht's?\n"));
    auto cloud = endpoint.formatter();
    std::vector<std::string> vocabulary;
    // 33 entries, wort0 to wort32, are one more than the prompt names.
    for (int i = 0; i < 33; ++i) vocabulary.push_back("wort" + std::to_string(i));
    // The blanks and the line break around the answer are gone from the result.
    EXPECT_EQ(format(cloud, "hallo welt wie geht's", vocabulary, "Vorher."), "Hallo Welt, wie geht's?");

    const auto requests = endpoint.hub.requestsFor("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].headers.value("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["model"], "m");
    // The type is checked separately, because the comparison below would accept 0.0 as well.
    EXPECT_TRUE(body["temperature"].is_number_integer());
    EXPECT_EQ(body["temperature"], 0);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(system.starts_with("You format dictated text conservatively. Return ONLY CURRENT,")) << system;
    EXPECT_NE(system.find(" Keep the original language. Style: cleaned. For email use readable paragraphs; for chat "
                          "concise punctuation. Vocabulary is reference only: wort0, wort1, "),
              std::string::npos);
    // The list ends with the 32nd entry; wort32 is left out.
    EXPECT_TRUE(system.ends_with(", wort30, wort31.")) << system;
    EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"},
                                                   {"content", "<CONTEXT>Vorher.</CONTEXT>\n<CURRENT>hallo welt wie geht's</CURRENT>"}}));

    auto withoutVocabulary = endpoint.formatter();
    format(withoutVocabulary, "hallo welt wie geht's");
    // The hub has now seen two requests, and the last one is the one without vocabulary.
    const std::string bare = nlohmann::json::parse(endpoint.hub.requests().back().body)["messages"][0]["content"];
    EXPECT_TRUE(bare.ends_with("Vocabulary is reference only: .")) << bare;

    // The answer is held to every vocabulary entry, also to those the prompt does not name.
    Endpoint separating(answer("Hallo, Welt."));
    auto strict = separating.formatter();
    // Replaces wort32, the entry beyond the 32 that the prompt names. The comma in "Hallo, Welt."
    // splits "hallo welt", so the answer is refused.
    vocabulary.back() = "hallo welt";
    EXPECT_EQ(voiceErrorText([&] { format(strict, "hallo welt", vocabulary); }),
              "Formatierung hat einen Wörterbucheintrag verändert");
}

TEST(CloudFormatter, AppendsChatCompletionsUnlessTheEndpointEndsInCompletions) {
    LocalHub hub;
    // Any path gets a good answer, so a wrongly built one shows up in the recorded path and not as
    // a failed request.
    hub.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer("Gut."), "application/json");
    });
    // A slash at the end is not doubled. In the last case the URL as a whole ends in the query,
    // yet nothing is appended: the path alone decides.
    for (const auto& [path, requested] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/v1", "/v1/chat/completions"},
             {"/v1/", "/v1/chat/completions"},
             {"/v1/completions", "/v1/completions"},
             {"/openai/chat/completions?api-version=2", "/openai/chat/completions"},
         }) {
        auto cloud = formatter(hub.url(path));
        EXPECT_EQ(format(cloud, "gut"), "Gut.");
        // The hub serves all cases, so the newest request is the one that belongs to this path.
        EXPECT_EQ(hub.requests().back().path, requested) << path;
    }
}

TEST(CloudFormatter, RefusesUnusableAnswersWithTheirMessages) {
    const std::string exact = [] {
        std::string body = answer("Hallo Welt.");
        // Blanks after the JSON are valid, so the body can be filled up to exactly 1,048,576 bytes
        // and still be read. One more blank in the second case takes it over the limit.
        return body + std::string(1'048'576 - body.size(), ' ');
    }();
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // A status of 404 or 500 fails although the body is good. An empty list of choices, blank
    // content, content that is a number, and a `text` field in place of a message all count as
    // invalid, as does a body that is not JSON or not UTF-8. An answer that reads well but adds a
    // word is refused by the validation.
    for (const auto& [body, status, error] : std::vector<Case>{
             {exact, 200, ""},
             {exact + " ", 200, tooLarge},
             {answer("Hallo Welt."), 404, failed},
             {answer("Hallo Welt."), 500, failed},
             {R"({"choices":[]})", 200, invalid},
             {answer(" \n "), 200, invalid},
             {R"({"choices":[{"message":{"content":7}}]})", 200, invalid},
             {R"({"choices":[{"text":"Hallo Welt."}]})", 200, invalid},
             {R"(["Hallo Welt."])", 200, invalid},
             {answer("Hallo schöne Welt."), 200, "Formatierung hat Wörter oder ihre Reihenfolge verändert"},
             {"Hallo Welt.", 200, invalid},
             {std::string(R"({"choices":[{"message":{"content":"Hallo Welt)") + "\xff" + R"(."}}]})", 200, invalid},
         }) {
        Endpoint endpoint(body, status);
        auto cloud = endpoint.formatter();
        // The body is cut to 80 bytes in the message, as the first two are a mebibyte long.
        EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo welt"); }), error) << body.substr(0, 80) << " " << status;
    }
}

// Characters that act instead of reading as text (terminal escapes, bidi overrides, zero-width
// characters, line separators, blanks that pass for spaces) never reach the focused application or the history through an answer.
TEST(CloudFormatter, RefusesAnswersThatSlipInControlOrFormatCharacters) {
    constexpr const char* refused = "Formatierung hat Steuerzeichen eingefügt";
    struct Case {
        std::string original, answer;
        const char* error;
    };
    // Tab and line feed are allowed, but a carriage return is not. The wide space and the
    // zero-width joiner pass when the original already has them. The answer with "rm -rf ~" also
    // adds words, yet the control characters are what is reported, so that check comes first. The
    // explicit length carries the text past its NUL, where a plain literal would end.
    for (const auto& [original, content, error] : std::initializer_list<Case>{
             {"hallo welt", "Hallo \x1b]8;;https://x.example\x1b\\Welt.", refused},
             {"hallo welt", "Hallo\a Welt.", refused},
             {"hallo welt", "Hallo Welt.\r\nrm -rf ~", refused},
             {"hallo welt", std::string("Hallo\0 Welt.", 13), refused},
             {"hallo welt", "Hallo\b Welt.", refused},
             {"hallo welt", "Hallo\x7f Welt.", refused},
             {"hallo welt", "Hallo\u202E Welt.", refused},
             {"hallo welt", "Hallo\u200B Welt.", refused},
             {"hallo welt", "Hallo\tWelt.", ""},
             {"hallo welt", "Hallo\u2028Welt.", refused},
             {"hallo welt", "Hallo\u2029Welt.", refused},
             {"hallo welt", "Hallo\u2800Welt.", refused},
             {"hallo welt", "Hallo\u3000Welt.", refused},
             {"hallo welt", "Hallo\nWelt.", ""},
             {"hallo\u3000welt", "Hallo\u3000Welt.", ""},
             {"hallo \U0001F469\u200D\U0001F4BB welt", "Hallo \U0001F469\u200D\U0001F4BB Welt.", ""},
         }) {
        Endpoint endpoint(answer(content));
        auto cloud = endpoint.formatter();
        EXPECT_EQ(voiceErrorText([&] { format(cloud, original); }), error) << content;
    }
}

// The formatter's own check is the one of a text field: an answer may break lines and add marks
// between the words, but not pile up blank lines. (The pipeline checks again for a terminal.)
TEST(CloudFormatter, TakesMarksBetweenTheWordsButNoPiledUpBlankLines) {
    constexpr const char* refused = "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt";
    struct Case {
        std::string original, answer;
        const char* error;
    };
    // Two line breaks in a row pass and three do not; blanks between them do not help, so "\n \n
    // \n" counts as three. Three breaks that the original already has may stay. An added "&&"
    // passes, but an "&" that was dictated must keep its place among the words and has its own
    // message when it moves.
    for (const auto& [original, content, error] : std::initializer_list<Case>{
             {"hallo welt ls", "Hallo Welt\n  && ls", ""},
             {"hallo welt ls", "Hallo Welt\n| ls", ""},
             {"hallo welt ls", "Hallo Welt\n`ls`", ""},
             {"hallo welt ls", "Hallo Welt\n$(ls)", ""},
             {"hallo welt ls x", "Hallo Welt; ls > x", ""},
             {"hallo & welt", "Hallo Welt &", "Formatierung hat „&“ verschoben"},
             {"hallo welt ls", "Hallo Welt\n; ls", ""},
             {"hallo; welt ls", "Hallo\n; Welt ls.", ""},
             {"hallo welt", "Hallo,\n\n\nWelt.", refused},
             {"hallo welt", "Hallo,\n \n  \nWelt.", refused},
             {"hallo welt", "Hallo,\nWelt.", ""},
             {"hallo welt", "Hallo,\n\nWelt.", ""},
             {"hallo welt wie geht es", "Hallo Welt, wie geht es?", ""},
             {"hallo; welt", "Hallo; Welt.", ""},
             {"er sagte \"hallo welt\"", "Er sagte: \"Hallo Welt.\"", ""},
             {"hallo\n; welt", "Hallo\n; Welt.", ""},
             {"hallo\n\n\nwelt", "Hallo,\n\n\nWelt.", ""},
         }) {
        Endpoint endpoint(answer(content));
        auto cloud = endpoint.formatter();
        EXPECT_EQ(voiceErrorText([&] { format(cloud, original); }), error) << content;
    }
}

// Every dictation sends its sections through the connection the first one opened, also with a
// formatter of its own. (The local hub closes every connection after one answer: this server keeps
// them open.)
TEST(CloudFormatter, FormattersOfOneEndpointShareItsConnection) {
    // Notes the client's port for each request. A second connection would come from another port,
    // so equal ports mean one connection.
    struct Server {
        Server() {
            server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(mutex);
                // The port is added before the count is compared, so the header goes out with the
                // sixth answer itself.
                ports.push_back(request.remote_port);
                // The last answer closes the connection, so that the server need not wait for more.
                if (ports.size() == answers) response.set_header("Connection", "close");
                response.set_content(answer("Hallo Welt."), "application/json");
            });
            // Well above the six requests, so the server does not end the connection in between.
            server.set_keep_alive_max_count(100);
            // Binding before the thread starts makes the port known, so url() can be used as soon
            // as the constructor returns.
            port = server.bind_to_any_port("127.0.0.1");
            listening = std::thread([this] { server.listen_after_bind(); });
        }
        ~Server() {
            // stop() ends the listening call; without it join() would wait forever.
            server.stop();
            listening.join();
        }
        std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

        httplib::Server server;
        std::mutex mutex;
        std::vector<int> ports;
        // Three dictations with two sections each; this has to change together with the loop
        // below.
        const std::size_t answers = 6;
        int port = 0;
        std::thread listening;
    };
    Server endpoint;
    for (int dictation = 0; dictation < 3; ++dictation) {
        // A new formatter in every round: the connection has to outlast the one that opened it.
        auto cloud = formatter(endpoint.url());
        EXPECT_EQ(format(cloud, "hallo welt"), "Hallo Welt.");
        EXPECT_EQ(format(cloud, "hallo welt"), "Hallo Welt.");
    }
    ASSERT_EQ(endpoint.ports.size(), 6u);
    EXPECT_EQ(std::set<int>(endpoint.ports.begin(), endpoint.ports.end()).size(), 1u);
}

TEST(CloudFormatter, TextThatIsNotUTF8IsNeverSent) {
    Endpoint endpoint(answer("Hallo Welt."));
    auto cloud = endpoint.formatter();
    // The byte C3 opens a sequence of two bytes, but a plain "w" follows.
    EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo \xc3welt"); }), failed);
    // The vocabulary and the context go into the request too, so they are held to the same rule.
    // ED A0 80 in the next check is an encoded surrogate, which UTF-8 does not permit.
    EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo welt", {"\xff"}); }), failed);
    EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo welt", {}, "\xed\xa0\x80"); }), failed);
    EXPECT_TRUE(endpoint.hub.requests().empty());
}

TEST(CloudFormatter, TheAnswerIsValidatedAgainstTheContextItWasGiven) {
    // The section repeats the context's words; only the answer copies the context's punctuation.
    Endpoint endpoint(answer("Das ist der erste Teil, gut und weiter."));
    auto cloud = endpoint.formatter();
    EXPECT_EQ(voiceErrorText([&] { format(cloud, "das ist der erste teil gut und weiter", {}, "Das ist der erste Teil, gut."); }),
              "Formatierung hat vorherigen Kontext wiederholt");
    // Text and answer are the same as before and only the context differs, so it was the context
    // that caused the refusal.
    EXPECT_EQ(format(cloud, "das ist der erste teil gut und weiter", {}, "Etwas anderes."),
              "Das ist der erste Teil, gut und weiter.");
}

TEST(CloudFormatter, NeverFollowsARedirect) {
    // A second address on this machine makes the target a different host.
    LocalHub elsewhere("127.0.0.2");
    elsewhere.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer("Hallo Welt."), "application/json");
    });
    LocalHub hub;
    hub.route("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        // Status 307 asks the client to repeat the POST with its body, so following it would carry
        // the dictated text to the other host.
        response.set_redirect(elsewhere.url("/v1/chat/completions"), 307);
    });
    auto cloud = formatter(hub.url("/v1"));
    EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo welt"); }), failed);
    EXPECT_EQ(hub.requests().size(), 1u);
    // The target would have given a valid answer; that it saw no request shows that the error came
    // from not following.
    EXPECT_TRUE(elsewhere.requests().empty());
}

// The key and the dictated text of an endpoint on this machine never pass a proxy that the
// environment names; an endpoint elsewhere is reached through it.
TEST(CloudFormatter, ReachesAnEndpointOnThisMachineDirectlyAndOthersThroughTheProxy) {
    LocalHub proxy;
    // Refuses whatever arrives, so a request that goes through the proxy cannot succeed.
    proxy.serveEverythingElse([](const httplib::Request&, httplib::Response& response) { response.status = 403; });
    testsupport::ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseURL()).set("https_proxy", proxy.baseURL());
    // With an exemption left in the environment, the local requests could bypass the proxy for
    // that reason alone.
    environment.unset("no_proxy").unset("NO_PROXY").unset("ALL_PROXY");
    Endpoint endpoint(answer("Hallo Welt."));
    // The second URL reaches the same hub by name, which needs its port.
    const auto port = std::to_string(URL::parse(endpoint.hub.baseURL())->port().value());
    for (const auto& url : {endpoint.hub.url("/v1"), "http://localhost:" + port + "/v1"}) {
        auto cloud = formatter(url);
        EXPECT_EQ(format(cloud, "hallo welt"), "Hallo Welt.") << url;
    }
    EXPECT_EQ(endpoint.hub.requests().size(), 2u);
    EXPECT_TRUE(proxy.requests().empty());

    auto remote = formatter("https://models.example/v1");
    // The proxy refuses the tunnel, which comes through as a transport error and not as a
    // VoiceError.
    EXPECT_THROW(format(remote, "hallo welt"), platform::network::URLError);
    ASSERT_EQ(proxy.requests().size(), 1u);
    // For HTTPS the proxy is asked for a tunnel first and sees host and port alone, 443 being the
    // default of the scheme. As the tunnel is refused, the key and the text are not sent.
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "models.example:443");
}

TEST(CloudFormatter, NeverSendsAKeyWithControlCharacters) {
    Endpoint endpoint(answer("Hallo Welt."));
    // A line break in the key could start a header line of its own. One at the very end is refused
    // as well, not trimmed. U+0085 is a control character that takes two bytes in UTF-8, so
    // looking for single bytes below 0x20 would not find it.
    for (const std::string& key : std::vector<std::string>{"sk-test\r\nX-Injected: 1", "sk-test\n", std::string("sk\0test", 7), "sk\x7Ftest", "sk\u0085test"}) {
        auto cloud = endpoint.formatter(key);
        EXPECT_EQ(voiceErrorText([&] { format(cloud, "hallo welt"); }), "Der API-Schlüssel enthält unzulässige Zeichen.");
    }
    // The refusal comes before anything goes out, so the hub has seen no request from any of the
    // keys.
    EXPECT_TRUE(endpoint.hub.requests().empty());
}

TEST(CloudFormatter, TransportFailuresAndCancellationComeThrough) {
    LocalHub hub;
    hub.route("/drop/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        // The answer breaks off on the way, which must be reported as a lost connection and not as
        // an invalid answer.
        LocalHub::dropAfter(response, answer("Hallo Welt."), 10);
    });
    hub.route("/slow/chat/completions", [&](const httplib::Request&, httplib::Response&) { hub.hold(5s); });

    auto dropping = formatter(hub.url("/drop"));
    try {
        format(dropping, "hallo welt");
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::networkConnectionLost);
    }

    auto slow = formatter(hub.url("/slow"));
    std::stop_source stop;
    // format() blocks until the answer comes, so it runs on a thread of its own while the test
    // asks it to stop.
    auto pending = std::async(std::launch::async, [&] { format(slow, "hallo welt", {}, "", stop.get_token()); });
    // Waits until the request has reached the hub, so that the stop meets a request under way and
    // not one that has yet to begin.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requestsFor("/slow/chat/completions").empty(); }));
    stop.request_stop();
    // get() throws again here what format() threw on the other thread.
    EXPECT_THROW(pending.get(), platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace parlanto::core
