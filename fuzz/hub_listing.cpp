// Hub tree listings: pages of JSON entries, each page optionally headed by a "Link: ..." line
// naming the next one; pages are separated by NUL bytes and served in turn to every request,
// folders and further pages alike, then empty pages.
#include <string>
#include <vector>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFTreeLister.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

namespace {

std::vector<HFTreeLister::Page> pages(std::string_view input) {
    std::vector<HFTreeLister::Page> result;
    while (true) {
        const auto end = input.find('\0');
        auto body = input.substr(0, end);
        HFTreeLister::Page page;
        page.response.isHTTP = true;
        page.response.statusCode = 200;
        if (body.starts_with("Link: ")) {
            const auto line = body.find('\n');
            page.response.headers.add("Link", std::string(body.substr(6, line == std::string_view::npos ? line : line - 6)));
            body = line == std::string_view::npos ? std::string_view() : body.substr(line + 1);
        }
        page.body = std::string(body);
        result.push_back(std::move(page));
        if (end == std::string_view::npos) return result;
        input.remove_prefix(end + 1);
    }
}

// Retries of failed pages come at once.
class NoWait : public platform::concurrency::Sleeper {
public:
    void sleep(std::chrono::nanoseconds, std::stop_token) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto served = pages(fuzzsupport::text(data, size));
    std::size_t next = 0;
    const HFTreeLister::PageFetcher fetch = [&](const platform::network::URL&) {
        if (next < served.size()) return served[next++];
        ++next;
        HFTreeLister::Page empty{"[]", {}};
        empty.response.isHTTP = true;
        empty.response.statusCode = 200;
        return empty;
    };
    const auto include = [](const std::string&, bool) { return true; };
    NoWait noWait;
    try {
        for (const auto& file : HFTreeLister::listTree("org/repo", "main", "", include, fetch, {}, noWait)) {
            if (!HFTreeLister::isSafeRepositoryPath(file.path)) fuzzsupport::violated("listed paths stay inside");
            if (file.size < -1) fuzzsupport::violated("listed sizes are -1 or more");
        }
    } catch (const DownloadError&) {
    }
    return 0;
}
