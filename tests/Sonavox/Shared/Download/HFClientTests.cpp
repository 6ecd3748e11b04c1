/*
 * Checks how HFClient reads headers and bodies, picks an access token and decides which request
 * may carry it, and how the hub's session uses a proxy. The parsing tests pass hand-built
 * responses and strings to static functions, so they need no server. The token tests change
 * environment variables and look at the Authorization header of requests that are not sent. The
 * proxy tests run two local servers and tell the route of a fetch by which of them recorded it, so
 * the proxy variable has to be set before the first fetch.
 */
#include "Sonavox/Shared/Download/HFClient.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using platform::network::URL;
using platform::network::URLRequest;
using platform::network::URLResponse;

URLResponse withHeader(const std::string& name, const std::string& value) {
    URLResponse response;
    response.isHTTP = true;
    response.statusCode = 200;
    response.headers.add(name, value);
    return response;
}

std::optional<std::string> nextPage(const std::string& link) {
    const auto url = HFClient::nextPageURL(withHeader("Link", link));
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

TEST(HFClientTest, FindsTheNextLinkOfALinkHeader) {
    EXPECT_EQ(nextPage(R"(<https://hub/p1>; rel="prev", <https://hub/p3?cursor=x>; rel="next")"),
              "https://hub/p3?cursor=x");
    EXPECT_EQ(nextPage(R"(<https://hub/p3>; REL="NEXT")"), "https://hub/p3");
    // rel holds a list of relation types separated by blanks, so next counts although prev stands
    // before it.
    EXPECT_EQ(nextPage(R"(<https://hub/p3>; rel="prev next")"), "https://hub/p3");
    // The first link carries no rel and is passed over; the second shows that the quotes are
    // optional and that another parameter may follow rel.
    EXPECT_EQ(nextPage(R"(<https://hub/nothing>; title="x", <https://hub/p3>; rel=next; title="y")"), "https://hub/p3");
    EXPECT_EQ(nextPage(R"(<https://hub/p1>; rel="prev")"), std::nullopt);
    EXPECT_EQ(nextPage(R"(<https://hub/p1; rel="next")"), std::nullopt);
    EXPECT_EQ(nextPage(R"(<not a url>; rel="next")"), std::nullopt);
    EXPECT_FALSE(HFClient::nextPageURL(URLResponse{}));
}

TEST(HFClientTest, RecognisesMarkupPagesInTheFirstBytes) {
    EXPECT_TRUE(HFClient::looksLikeHTML("  \n<!DOCTYPE html><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<HTML><body>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("\t<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"<html\"}]"));
    // 600 blanks put the tag beyond the bytes that are looked at, so the page goes unrecognised.
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("\x89PNG\r\n"));
}

TEST(HFClientTest, RejectsMarkupWhereJSONWasExpected) {
    EXPECT_NO_THROW(HFClient::validateJSONResponse(R"([{"path":"a"}])", "sub"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("", "sub"));
    try {
        HFClient::validateJSONResponse("\n  <html><body>" + std::string(200, 'x'), "sub");
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::htmlErrorResponse);
        EXPECT_EQ(error.path(), "sub");
        // The snippet drops the leading white space and stops at 100 characters: 12 for the two
        // tags and 88 of the 200 x.
        EXPECT_EQ(error.snippet(), "<html><body>" + std::string(88, 'x'));
    }
    // A multi-byte character cut at byte 512 makes the head undecodable; only a page counts then.
    const std::string cut = "<?xml?>" + std::string(504, ' ') + "\xC3\xA4";
    // 7 bytes of markup and 504 blanks make 511, so the first byte of the two-byte character is
    // the 512th and its second byte falls outside the head.
    try {
        HFClient::validateJSONResponse(cut, "");
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.snippet(), "");
    }
    // Bytes that cannot be decoded and do not begin like a page pass here; refusing them is left
    // to whoever parses the JSON.
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xFF\xFE binary", ""));
}

TEST(HFClientTest, ReadsRetryAfterAsSecondsOrADate) {
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);  // Tue, 14 Nov 2023 22:13:20 GMT
    const auto hint = [&](const std::string& value) { return HFClient::retryAfter(withHeader("Retry-After", value), now); };
    EXPECT_EQ(hint("120"), 120.0);
    // A negative number of seconds becomes no wait, as does a date in the past further down.
    EXPECT_EQ(hint("-5"), 0.0);
    EXPECT_EQ(hint("1.5"), 1.5);
    EXPECT_EQ(hint(" 120"), std::nullopt);
    EXPECT_EQ(hint("120 "), std::nullopt);
    // From 22:13:20 to 22:14:05 is 45 seconds.
    EXPECT_EQ(hint("Tue, 14 Nov 2023 22:14:05 GMT"), 45.0);
    EXPECT_EQ(hint("Tue, 14 Nov 2023 22:00:00 GMT"), 0.0);
    // Dates beyond the clock's range of 1677 to 2262.
    EXPECT_EQ(hint("Sat, 01 Jan 1600 00:00:00 GMT"), 0.0);
    // The wait is 251,702,300,799 seconds, while a signed 64-bit count of nanoseconds ends near
    // 9.2 billion seconds, so the difference cannot be taken in that type.
    EXPECT_NEAR(*hint("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799.0 - 1'700'000'000, 1e-3);
    EXPECT_EQ(hint("2023-11-14T22:14:05Z"), std::nullopt);
    EXPECT_EQ(hint("soon"), std::nullopt);
    EXPECT_EQ(HFClient::retryAfter(URLResponse{}), std::nullopt);
}

TEST(HFClientTest, ReadsTheTokenFromTheFirstDefinedVariable) {
    testsupport::ScopedEnvironment environment;
    // A token in the environment of whoever runs the tests would otherwise answer the first check.
    environment.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
    // The variables are set from the lowest rank to the highest, so each new one must win over
    // those already there.
    environment.set("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "third");
    environment.set("HUGGING_FACE_HUB_TOKEN", "second");
    EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    environment.set("HF_TOKEN", "");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
}

TEST(HFClientTest, SendsTheTokenOnlyToTheHubsOwnOrigin) {
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "https://hub.test").set("HF_TOKEN", "");
    URLRequest toHub(*URL::parse("https://hub.test/api/models/a/b/tree/main?cursor=2"));
    HFClient::authorize(toHub);
    EXPECT_EQ(toHub.value("Authorization"), "Bearer ");

    // Each address differs from the registry in one part of its origin: the host, the scheme, the
    // port.
    for (const char* elsewhere : {"https://cdn.hub.test/x", "http://hub.test/x", "https://hub.test:8443/x"}) {
        URLRequest request(*URL::parse(elsewhere));
        HFClient::authorize(request);
        EXPECT_FALSE(request.value("Authorization")) << elsewhere;
    }
    // A registry over plain HTTP gets the token only on this machine, told by its address, not
    // by how a name begins.
    for (const auto& [registry, sent] :
         {std::pair{"http://hub.test", false}, std::pair{"http://127.0.0.1:8080", true},
          std::pair{"http://127.8.9.10:8080", true}, std::pair{"http://localhost:8080", true},
          std::pair{"http://[::1]:8080", true}, std::pair{"http://127.attacker.example", false},
          std::pair{"http://127.0.0.1.example:8080", false}, std::pair{"http://localhost.example", false},
          std::pair{"http://[::2]:8080", false}, std::pair{"http://128.0.0.1:8080", false}}) {
        environment.set("REGISTRY_URL", registry);
        // The request goes to the registry's own origin, so the outcome rests on the registry's
        // scheme and host.
        URLRequest request(*URL::parse(std::string(registry) + "/api/models/a/b"));
        HFClient::authorize(request);
        EXPECT_EQ(request.value("Authorization").has_value(), sent) << registry;
    }
    environment.unset("HF_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    URLRequest withoutToken(*URL::parse("https://hub.test/x"));
    HFClient::authorize(withoutToken);
    EXPECT_FALSE(withoutToken.value("Authorization"));
}

// The hub's session takes the proxy environment once, when it is first used: each of these tests
// runs in a process of its own (tests/CMakeLists.txt). A recording proxy answers every request it
// gets itself, so a name that nothing resolves still answers through it.
class HubSessionProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxy_.serveEverythingElse([](const httplib::Request&, httplib::Response& response) {
            response.set_content("via proxy", "text/plain");
        });
        hub_.serveFile("/org/repo/resolve/main/config.json", {.content = "{}"});
        environment_.set("REGISTRY_URL", hub_.baseURL()).set("HF_TOKEN", "hf-secret");
        // Proxy variables of the surrounding environment could send a request elsewhere or past
        // the proxy.
        environment_.unset("https_proxy").unset("no_proxy").unset("NO_PROXY").unset("ALL_PROXY").unset("HTTPS_PROXY");
    }

    // Returns the body, which tells the two servers apart: {} comes from the hub, "via proxy" from
    // the proxy.
    std::string fetch(const std::string& url) { return ModelHub::fetchWithAuth(*URL::parse(url), 1024).first; }
    std::string proxyPort() const { return std::to_string(URL::parse(proxy_.baseURL())->port().value()); }
    std::string hubPort() const { return std::to_string(URL::parse(hub_.baseURL())->port().value()); }

    testsupport::LocalHub proxy_;
    testsupport::LocalHub hub_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(HubSessionProxyTest, AHubOnThisMachineIsReachedDirectlyAndOthersThroughTheProxy) {
    environment_.set("http_proxy", proxy_.baseURL());
    EXPECT_EQ(fetch(hub_.url("/org/repo/resolve/main/config.json")), "{}");
    EXPECT_EQ(fetch("http://localhost:" + hubPort() + "/org/repo/resolve/main/config.json"), "{}");
    EXPECT_EQ(hub_.requests().at(0).headers.value("Authorization"), "Bearer hf-secret");
    EXPECT_TRUE(proxy_.requests().empty());

    EXPECT_EQ(fetch("http://models.example/org/repo/resolve/main/config.json"), "via proxy");
    ASSERT_EQ(proxy_.requests().size(), 1u);
    // A client sends a proxy the whole URL as the target, so this shows that the request was meant
    // for models.example and not for the proxy itself.
    EXPECT_EQ(proxy_.requests()[0].target, "http://models.example/org/repo/resolve/main/config.json");
    // models.example is not the registry's origin, so the token must not travel with the request.
    EXPECT_FALSE(proxy_.requests()[0].headers.value("Authorization"));
}

// "host:port" without a scheme is no proxy URL for the registry, while libcurl would take it.
TEST_F(HubSessionProxyTest, AProxyValueTheRegistryRejectsIsNotUsed) {
    // The proxy does listen on this port, so a request that used the value would be recorded
    // there.
    environment_.set("http_proxy", "127.0.0.1:" + proxyPort());
    // Not this machine by its name, so only the missing proxy sends it direct (libcurl itself
    // resolves names under "localhost" to this machine).
    EXPECT_EQ(fetch("http://models.localhost:" + hubPort() + "/org/repo/resolve/main/config.json"), "{}");
    EXPECT_TRUE(proxy_.requests().empty());
}

}  // namespace
}  // namespace sonavox
