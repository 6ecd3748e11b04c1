/*
 * Runs HFTreeLister against a local hub whose routes the tests set up, and checks the files
 * returned as well as the requests the hub received. A listing fetches a folder page by page,
 * follows Link headers to further pages and descends into directory entries. The fixture's helpers
 * serve pages, start the listing and catch the DownloadError it ends with. Setting a route again
 * for the same path replaces the earlier one, which several tests use to change the hub's answer
 * between listings. Waits go to a recording sleeper, so retries cost no time.
 */
#include "Sonavox/Shared/Download/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <limits>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"

namespace sonavox {
namespace {

using nlohmann::json;

const std::string treeRoot = "/api/models/org/repo/tree/main";

class HFTreeListerTest : public HubTest {
protected:
    // Answers the folder's pages in turn, chosen by the "cursor" parameter; each page but the
    // last links to the next.
    void servePages(const std::string& path, std::vector<json> pages) {
        // The pages are copied into the handler because it is called after this function has
        // returned.
        hub_.route(path, [this, path, pages](const httplib::Request& request, httplib::Response& response) {
            // With two pages, the request without a cursor gets page 0 and a link to cursor=1;
            // that one gets page 1 and, as 1 + 1 is not below 2, no link.
            const size_t index = request.has_param("cursor") ? std::stoul(request.get_param_value("cursor")) : 0;
            if (index + 1 < pages.size()) {
                response.set_header("Link", "<" + hub_.url(path) + "?cursor=" + std::to_string(index + 1) +
                                                ">; rel=\"next\"");
            }
            response.set_content(pages.at(index).dump(), "application/json");
        });
    }

    std::vector<RemoteFile> list(const std::string& folder = "",
                                 HFTreeLister::IncludeTest include = [](const std::string&, bool) { return true; }) {
        return HFTreeLister::listTree("org/repo", "main", folder, include,
                                      fetch_ ? fetch_ : HFTreeLister::fetch(HFClient::session(), 60), {}, sleeper_);
    }

    // Lists the root with the defaults and hands the error to the check. FAIL returns from this
    // helper alone, so the calling test goes on; an exception of another type is not caught here
    // and fails the test.
    template <typename Check>
    void expectDownloadError(Check check) {
        try {
            list();
            FAIL() << "no error";
        } catch (const DownloadError& error) {
            check(error);
        }
    }

    // Replaces the fetcher with a minute's idle limit.
    HFTreeLister::PageFetcher fetch_;
};

// The size is a JSON value so that tests can also send strings, fractions and numbers out of
// range.
json file(const std::string& path, json size) { return {{"type", "file"}, {"path", path}, {"size", size}}; }
json directory(const std::string& path) { return {{"type", "directory"}, {"path", path}}; }

TEST_F(HFTreeListerTest, ListsFoldersDepthFirstAcrossPagesThroughTheIncludeTest) {
    // The second page holds a size given as a string, which is read as unknown, and four entries
    // without a usable type or path, which are passed over without failing the listing.
    servePages(treeRoot, {json::array({file("a.txt", 10), directory("sub"), file("skip.bin", 3)}),
                          json::array({file("b.json", "12"), json{{"type", "file"}}, json{{"path", "x"}},
                                       json{{"type", "symlink"}, {"path", "link"}}, json{{"type", "directory"}}})});
    // An absent size is reported as -1, while 0 stays a real size.
    servePages(treeRoot + "/sub", {json::array({json{{"type", "file"}, {"path", "sub/c.bin"}}, directory("sub/deep"),
                                                file("sub/d.bin", 0)})});

    const auto files = list("", [](const std::string& path, bool isDirectory) {
        return path != "skip.bin" && !(isDirectory && path == "sub/deep");
    });
    // The files of sub stand before b.json: a folder's content takes the folder's place and does
    // not wait for the root's second page.
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.txt", 10}, {"sub/c.bin", -1}, {"sub/d.bin", 0}, {"b.json", -1}}));
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/sub").size(), 1u);
    // The include test decides before a folder is fetched, so a refused folder costs no request.
    EXPECT_TRUE(hub_.requestsFor(treeRoot + "/sub/deep").empty());
    EXPECT_EQ(hub_.requestsFor(treeRoot).size(), 2u);
    EXPECT_EQ(hub_.requestsFor(treeRoot).at(0).target, treeRoot);
}

TEST_F(HFTreeListerTest, ListsAFolderAsGiven) {
    servePages(treeRoot + "/v3/fp16", {json::array({file("v3/fp16/x.bin", 5)})});
    EXPECT_EQ(list("v3/fp16"), (std::vector<RemoteFile>{{"v3/fp16/x.bin", 5}}));
    EXPECT_EQ(hub_.requests().at(0).target, treeRoot + "/v3/fp16");
}

TEST_F(HFTreeListerTest, StopsWhenThePaginationCursorRepeats) {
    hub_.route(treeRoot, [this](const httplib::Request&, httplib::Response& response) {
        // The first page links to cursor=same, and so does the page fetched from there; meeting
        // the link a second time ends the listing. The files of both pages are kept, hence a.bin
        // twice.
        response.set_header("Link", "<" + hub_.url(treeRoot) + "?cursor=same>; rel=\"next\"");
        response.set_content(json::array({file("a.bin", 1)}).dump(), "application/json");
    });
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"a.bin", 1}, {"a.bin", 1}}));
    EXPECT_EQ(hub_.requestsFor(treeRoot).size(), 2u);
    EXPECT_EQ(log_->messagesContaining("Pagination cursor"),
              std::vector<std::string>{"Pagination cursor for repo root repeats " + hub_.url(treeRoot) +
                                       "?cursor=same; stopping after 2 page(s)."});
}

TEST_F(HFTreeListerTest, RetriesAPageUntilItClearsHonouringRetryAfter) {
    servePages(treeRoot, {json::array({directory("sub")})});
    // httplib answers on threads of its own, hence the atomic. The shared pointer keeps the
    // counter alive for the handler, which stays with the hub after this test body has ended.
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub_.route(treeRoot + "/sub", [calls](const httplib::Request&, httplib::Response& response) {
        switch (calls->fetch_add(1)) {
            case 0:
                response.status = 503;
                response.set_header("Retry-After", "3");
                return;
            case 1: response.status = 500; return;
            default: response.set_content(json::array({file("sub/a.bin", 5)}).dump(), "application/json");
        }
    });
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"sub/a.bin", 5}}));
    // The hint of 3 seconds replaces the first wait of the series 1, 2, 4; the second failure
    // brings no hint and waits the 2 seconds due at its place in the series.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(hub_.requestsFor(treeRoot).size(), 1u);
}

TEST_F(HFTreeListerTest, RetriesAListenerThatNeverAnswers) {
    // Only the first request gives up after a second without a byte: the retry is answered
    // however slow the machine is.
    const auto impatient = HFTreeLister::fetch(HFClient::session(), 1);
    const auto patient = HFTreeLister::fetch(HFClient::session(), 60);
    auto first = std::make_shared<std::atomic<bool>>(true);
    // exchange returns true to its first caller and false afterwards, so a single request runs
    // with the short limit.
    fetch_ = [=](const platform::network::URL& url) { return first->exchange(false) ? impatient(url) : patient(url); };
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub_.route(treeRoot, [this, calls](const httplib::Request&, httplib::Response& response) {
        // Holds the first answer well past the one-second limit, so that the client gives up
        // before the hub replies.
        if (calls->fetch_add(1) == 0) hub_.hold(std::chrono::seconds(30));
        response.set_content(json::array({file("a.bin", 5)}).dump(), "application/json");
    });
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"a.bin", 5}}));
    EXPECT_EQ(sleeper_.waits().size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Zeitüberschreitung bei der Anforderung").size(), 1u);
}

TEST_F(HFTreeListerTest, FailsOnLastingRateLimitsAndErrorsWithTheStatusAndTheFolder) {
    servePages(treeRoot, {json::array({directory("sub")})});
    hub_.serveJSON(treeRoot + "/sub", "{}", 429);
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::rateLimited);
        EXPECT_EQ(error.statusCode(), 429);
        EXPECT_EQ(error.message(), "Rate limited while listing files in sub (HTTP 429)");
    });
    // Three waits, each twice the one before, and then the error. They are checked before the next
    // listing, which adds its own waits to the same sleeper.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{1.0, 2.0, 4.0}));

    hub_.serveJSON(treeRoot, "[]", 503);
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.message(), "Rate limited while listing files (HTTP 503)");
    });

    const std::string failed = "Failed to download file listing of org/repo (repo root): Der Vorgang konnte nicht "
                               "abgeschlossen werden. (HTTP-Fehler ";
    // With an error status the status decides: a 404 with an HTML body is reported as HTTP 404 and
    // not as markup. With status 200 the body is judged: an entry that is no object makes the
    // response invalid, and a page of markup is quoted without its leading blanks.
    const struct {
        int status;
        std::string body;
        std::string contentType;
        std::string expected;
    } pages[] = {
        {401, R"({"error":"Invalid credentials"})", "application/json", failed + "401.)"},
        {404, "<!DOCTYPE html><html><body>Not found</body></html>", "text/html", failed + "404.)"},
        {404, "", "application/json", failed + "404.)"},
        {200, R"([{"path":"a"}, 3])", "application/json", "Received an invalid response from Hugging Face."},
        {200, "  <?xml version=\"1.0\"?><Error/>", "application/xml",
         "HuggingFace returned HTML instead of JSON for repo root (rate limit or server issue): <?xml "
         "version=\"1.0\"?><Error/>"},
    };
    for (const auto& page : pages) {
        // The handler refers to the loop's page, which works because the listing ends within the
        // pass and a new route is set after it.
        hub_.route(treeRoot, [&](const httplib::Request&, httplib::Response& response) {
            response.status = page.status;
            response.set_content(page.body, page.contentType.c_str());
        });
        expectDownloadError([&](const DownloadError& error) { EXPECT_EQ(error.errorDescription(), page.expected); });
    }

    for (const char* body : {"", "[{\"path\": ", "[1] trailing", "\xFF"}) {
        hub_.serveJSON(treeRoot, body, 200);
        expectDownloadError([&](const DownloadError& error) {
            EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse) << body;
        });
    }
}

TEST_F(HFTreeListerTest, ReadsSizesFromMinusOneUpAndRefusesOthers) {
    // The largest signed 64-bit value is still read. 1.5 is no integer and becomes -1, unknown,
    // instead of being rounded.
    servePages(treeRoot, {json::array({file("max.bin", std::numeric_limits<std::int64_t>::max()), file("unknown.bin", -1),
                                       file("fraction.bin", 1.5)})});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"max.bin", std::numeric_limits<std::int64_t>::max()},
                                               {"unknown.bin", -1},
                                               {"fraction.bin", -1}}));
    // Converted to a signed 64-bit number, the largest unsigned one would turn into -1 and pass
    // for an unknown size, so it has to be refused before that. -2 lies just below the accepted
    // range.
    for (const json& size : {json(-2), json(std::numeric_limits<std::uint64_t>::max())}) {
        servePages(treeRoot, {json::array({file("a.bin", size)})});
        expectDownloadError([&](const DownloadError& error) {
            EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse) << size;
        });
    }
}

TEST_F(HFTreeListerTest, ReadsTheDigestOfStoredLargeFilesOnly) {
    const std::string digest(64, 'a');
    auto stored = [](const std::string& path, json lfs) {
        auto entry = file(path, 10);
        entry["lfs"] = std::move(lfs);
        return entry;
    };
    // A digest is 64 hexadecimal digits and is returned in lower case. A shorter, prefixed or
    // non-string value leaves the file in the listing without a digest.
    servePages(treeRoot, {json::array({stored("upper.bin", {{"oid", std::string(64, 'A')}}),
                                       stored("sha1.bin", {{"oid", std::string(40, 'a')}}),
                                       stored("prefixed.bin", {{"oid", "sha256:" + digest}}),
                                       stored("number.bin", {{"oid", 12}}), file("plain.bin", 10)})});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"upper.bin", 10, digest},
                                               {"sha1.bin", 10},
                                               {"prefixed.bin", 10},
                                               {"number.bin", 10},
                                               {"plain.bin", 10}}));
}

TEST_F(HFTreeListerTest, EncodesFolderNamesInListingURLs) {
    servePages(treeRoot, {json::array({directory("my folder"), directory("a#b"), directory("c?d"), directory("50%")})});
    for (const std::string folder : {"my folder", "a#b", "c?d", "50%"}) {
        // Routes are matched by the decoded path, while target keeps the path as it was sent; so
        // the route takes the plain name and the checks below the encoded one.
        servePages(treeRoot + "/" + folder, {json::array({file(folder + "/x.bin", 1)})});
    }
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"my folder/x.bin", 1}, {"a#b/x.bin", 1}, {"c?d/x.bin", 1}, {"50%/x.bin", 1}}));
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/my folder").at(0).target, treeRoot + "/my%20folder");
    // Left as they are, # would begin a fragment and ? a query, and the hub would be asked for the
    // folders a and c.
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/a#b").at(0).target, treeRoot + "/a%23b");
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/c?d").at(0).target, treeRoot + "/c%3Fd");
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/50%").at(0).target, treeRoot + "/50%25");
}

TEST_F(HFTreeListerTest, SendsNothingInOfflineMode) {
    HFClient::setOfflineMode(true);
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::networkDisabled);
        EXPECT_EQ(error.operation(), "listTree(/api/models/org/repo/tree/main)");
    });
    EXPECT_TRUE(hub_.requests().empty());
}

// A listing links its next page on the hub only: never a local file (which would be read, or
// grow the process without end for /dev/zero) nor another server, which would learn the token.
// The local page is a well-formed last page: read, it would end the listing with its file.
TEST_F(HFTreeListerTest, FollowsNextLinksOnlyOnTheHubsOwnOrigin) {
    testsupport::LocalHub elsewhere("127.0.0.2");
    elsewhere.serveJSON(treeRoot, json::array({file("b.bin", 2)}).dump());
    const auto port = std::to_string(platform::network::URL::parse(hub_.baseURL())->port().value());
    const auto localPage = folder_ / "page.json";
    std::ofstream(localPage) << json::array({file("local.bin", 2)}).dump();
    environment_.set("HF_TOKEN", "secret");
    // The last two links name the hub's own machine and port, one with another scheme and one with
    // a host name in place of the address; they count as another origin all the same.
    const std::vector<std::string> links{"file:///dev/zero", "file://" + localPage.string(), elsewhere.url(treeRoot),
                                         "https://127.0.0.1:" + port + treeRoot, "http://localhost:" + port + treeRoot};
    for (const auto& link : links) {
        hub_.route(treeRoot, [&](const httplib::Request&, httplib::Response& response) {
            response.set_header("Link", "<" + link + ">; rel=\"next\"");
            response.set_content(json::array({file("a.bin", 1)}).dump(), "application/json");
        });
        // The first page was valid, yet the listing fails as a whole and does not return a.bin as
        // if that were everything.
        expectDownloadError([&](const DownloadError& error) {
            EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse) << link;
        });
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(hub_.requestsFor(treeRoot).at(0).headers.value("Authorization"), "Bearer secret");
}

TEST_F(HFTreeListerTest, RefusesAPageLargerThanFourMebibytesAndAListingWithoutEnd) {
    // With its brackets the page has 4,194,306 bytes, two over the limit. It is a valid empty
    // array, so its size is the reason for the refusal, and it is not fetched a second time.
    const std::string padding(4 * 1024 * 1024, ' ');
    hub_.route(treeRoot, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("[" + padding + "]", "application/json");
    });
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse);
    });
    EXPECT_EQ(hub_.requestsFor(treeRoot).size(), 1u);

    // The cursor grows with each page, so the check for repeated links does not end this listing.
    hub_.route(treeRoot, [&](const httplib::Request& request, httplib::Response& response) {
        const auto cursor = request.has_param("cursor") ? std::stoul(request.get_param_value("cursor")) : 0;
        response.set_header("Link", "<" + hub_.url(treeRoot) + "?cursor=" + std::to_string(cursor + 1) +
                                        ">; rel=\"next\"");
        response.set_content("[]", "application/json");
    });
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse);
    });
    // One request for the oversized page before, then 1000 pages until the listing is given up.
    EXPECT_EQ(hub_.requestsFor(treeRoot).size(), 1u + 1000u);
}

TEST_F(HFTreeListerTest, RefusesPathsThatWouldLeaveTheRepositoryFolder) {
    for (const auto& path : {"/etc/passwd", "../outside", "sub/../../x", "sub//x", "./x", "sub/", ""}) {
        for (const auto& entry : {file(path, 1), directory(path)}) {
            // The bad path follows a good entry: one such entry fails the whole listing and is not
            // just skipped.
            servePages(treeRoot, {json::array({file("fine.bin", 1), entry})});
            expectDownloadError([&](const DownloadError& error) {
                EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse) << path;
            });
        }
    }
    // Dots are refused as a whole component, as in "." and ".."; names that begin with them or
    // contain them pass.
    EXPECT_TRUE(HFTreeLister::isSafeRepositoryPath("a/b.c/..d/.e"));
}

TEST_F(HFTreeListerTest, DescendsOnlyBelowTheCurrentFolderAndNotWithoutBound) {
    servePages(treeRoot, {json::array({directory("sub")})});
    // Inside sub, neither sub itself nor other lies below the current folder. Following the first
    // would loop; both are skipped with a log line.
    servePages(treeRoot + "/sub", {json::array({directory("sub"), directory("other"), file("sub/x.bin", 4)})});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"sub/x.bin", 4}}));
    EXPECT_EQ(hub_.requestsFor(treeRoot + "/sub").size(), 1u);
    EXPECT_TRUE(hub_.requestsFor(treeRoot + "/other").empty());
    EXPECT_EQ(log_->messagesContaining("Skipping directory").size(), 2u);

    // A hub that always lists one more folder below the current one.
    hub_.serveEverythingElse([](const httplib::Request& request, httplib::Response& response) {
        // Cuts off the root path and the slash after it: a request for d answers with d/d, and
        // that one with d/d/d.
        const auto folder = request.path.substr(treeRoot.size() + 1);
        response.set_content(json::array({directory(folder + "/d")}).dump(), "application/json");
    });
    servePages(treeRoot, {json::array({directory("d")})});
    expectDownloadError([](const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse);
    });
    // The first listing took two requests and the second began with one for the root, which makes
    // 3; maximumDepth folders are then fetched before the next one is refused.
    EXPECT_EQ(hub_.requests().size(), 3u + HFTreeLister::maximumDepth);
}

}  // namespace
}  // namespace sonavox
