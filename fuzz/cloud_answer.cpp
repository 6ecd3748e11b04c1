// The cloud formatter's answers, served over HTTP on this machine: an answer comes back as text the
// formatting check accepts as it is, or as one of the formatter's own errors, never another. An
// input whose first byte is odd is the content of an otherwise well-formed answer; any other input
// is the whole body.
#include <mutex>
#include <thread>

#include <httplib.h>

#include "ParlantoCore/CloudFormatter/CloudFormatter.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Network/URL.hpp"

using namespace parlanto::core;

namespace {

// An OpenAI-compatible endpoint that answers with the body of the current input.
class Endpoint {
public:
    Endpoint() {
        server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_content(body_, "application/json");
        });
        // Bound and listening from here on: requests wait in the backlog until the thread accepts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        std::thread([this] { server_.listen_after_bind(); }).detach();
    }

    void answer(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

private:
    httplib::Server server_;
    std::mutex mutex_;
    std::string body_;
    int port_ = 0;
};

// The bytes as a JSON string's content: quotes, backslashes and control characters escaped, any
// other byte left as it is.
std::string escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            text += "\\u00";
            text += digits[(c >> 4) & 0xf];
            text += digits[c & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* endpoint = new Endpoint();
    static const std::string section = "hallo welt, das ist der „erste“ test mit 3,5 %";
    static const std::string context = "Davor kam etwas anderes.";
    static const std::vector<std::string> vocabulary{"Welt"};
    const auto input = fuzzsupport::text(data, size);
    if (size > 0 && data[0] % 2 == 1) {
        endpoint->answer(R"({"choices":[{"message":{"role":"assistant","content":")" + escaped(input.substr(1)) + R"("}}]})");
    } else {
        endpoint->answer(std::string(input));
    }
    CloudFormatter formatter(*platform::network::URL::parse(endpoint->url()), "m", "sk-fuzz");
    std::string formatted;
    try {
        formatted = formatter.format(section, TextStyle::cleaned, context, vocabulary, {});
    } catch (const VoiceError&) {
        return 0;
    }
    try {
        if (LocalFormatter::validate(formatted, section, vocabulary, context) != formatted) {
            fuzzsupport::violated("an accepted answer is the checked text");
        }
    } catch (const VoiceError&) {
        fuzzsupport::violated("an accepted answer passes the check");
    }
    return 0;
}
