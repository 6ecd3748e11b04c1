// Hub answers' heads: "Retry-After", "Link", "Content-Range" and the content length, read by the
// hub client and by the download delegate, and bodies sniffed for markup. The input is text:
//   STATUS RESUME-OFFSET CONTENT-LENGTH
//   Name: value          (any number of header lines)
//                        (an empty line)
//   body
#include <algorithm>
#include <cmath>
#include <future>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/StreamingDownloadDelegate.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Network/URLSession.hpp"

using namespace sonavox;
using platform::network::URLResponse;

namespace {

struct Exchange {
    URLResponse response;
    std::int64_t resumeOffset = 0;
    std::string body;
};

// Cuts the next line off the front of the input, without its newline. Without a newline the whole
// rest is the line and the input becomes empty; from then on each call returns an empty line,
// which is what ends the header loop in exchange().
std::string_view nextLine(std::string_view& input) {
    const auto end = input.find('\n');
    const auto line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return line;
}

Exchange exchange(std::string_view input) {
    Exchange result;
    result.response.isHTTP = true;
    result.response.statusCode = 200;
    result.response.expectedContentLength = -1;
    const auto first = std::string(nextLine(input));
    // Defaults for status, resume offset and content length, kept wherever a field is missing or
    // not a number: "206 100 x" gives 206, 100 and -1.
    std::int64_t numbers[3] = {200, 0, -1};
    std::size_t start = 0;
    for (auto& number : numbers) {
        const auto end = first.find(' ', start);
        number = platform::foundation::parseInteger(first.substr(start, end - start)).value_or(number);
        // Must come before start moves on, since npos + 1 wraps to 0 and the next round would
        // parse the line from its beginning again.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Clamped while still 64 bits wide, so the narrowing to int cannot change the value. The
    // content length below is passed on as given, negative or huge.
    result.response.statusCode = static_cast<int>(std::clamp<std::int64_t>(numbers[0], 0, 999));
    result.resumeOffset = std::max<std::int64_t>(0, numbers[1]);
    result.response.expectedContentLength = numbers[2];
    // Stops at the empty line or at the end of the input. Lines without ": " are skipped, and
    // whatever is left afterwards becomes the body.
    for (auto line = nextLine(input); !line.empty(); line = nextLine(input)) {
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        result.response.headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    result.body = std::string(input);
    return result;
}

// Plays one answer through the delegate by calling its callbacks by hand, in the order response,
// data, completion; the task is created to be passed along and is not resumed here.
void download(const Exchange& exchange, const std::filesystem::path& partial) {
    const auto delegate = std::make_shared<StreamingDownloadDelegate>(
        partial, exchange.resumeOffset, "model.bin", 0, 0.0,
        [&](std::int64_t written, std::int64_t expected) {
            if (written < 0) fuzzsupport::violated("progress counts no negative bytes");
            if (expected < -1) fuzzsupport::violated("progress totals are -1 or more");
        },
        nullptr);
    const auto session = platform::network::URLSession::make({}, delegate);
    const auto task = session->dataTask(platform::network::URLRequest(*platform::network::URL::parse("http://127.0.0.1:9/")));
    std::promise<URLResponse> continuation;
    // The future has to be taken before the promise is moved into the delegate, as a moved-from
    // promise has no state left to hand out.
    auto result = continuation.get_future();
    delegate->attach(std::move(continuation), task);
    if (delegate->didReceiveResponse(*task, exchange.response) == platform::network::ResponseDisposition::allow) {
        delegate->didReceiveData(*task, exchange.body);
    }
    // Called whether or not the response was allowed: get() below blocks until the promise is
    // settled, so a delegate that never settled it would hang the run.
    delegate->didComplete(*task, nullptr);
    try {
        result.get();
    } catch (const DownloadError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("model.bin.partial");
    const auto parsed = exchange(fuzzsupport::text(data, size));

    // A fixed clock makes a Retry-After given as a date produce the same wait each time the same
    // input is run.
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
    if (const auto wait = HFClient::retryAfter(parsed.response, now); wait && !(*wait >= 0 && std::isfinite(*wait))) {
        fuzzsupport::violated("a Retry-After wait is finite and not negative");
    }
    HFClient::nextPageURL(parsed.response);
    try {
        HFClient::validateJSONResponse(parsed.body, "model.bin");
    } catch (const DownloadError&) {
    }
    // Emptying the partial file keeps bytes from an earlier input out of this download, even when
    // the resume offset is above zero.
    download(parsed, scratch.write(""));
    return 0;
}
