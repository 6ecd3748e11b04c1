/*
 * Checks how URL takes text apart and builds new URLs from it. parse() gives an optional that is
 * empty for text it rejects; the tests then read the parts of the parsed value, extend its path or
 * compare its origin. No state is shared between the tests.
 */
#include "platform/Network/URL.hpp"

#include <gtest/gtest.h>

namespace platform::network {
namespace {

TEST(URLTest, ParsesAbsoluteURLsAndKeepsTheirText) {
    const auto url = URL::parse("https://Hub.Example:8443/api/models/org/repo/tree/main/sub%20dir?cursor=a");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://Hub.Example:8443/api/models/org/repo/tree/main/sub%20dir?cursor=a");
    EXPECT_EQ(url->scheme(), "https");
    // The host is lowered and the path below is decoded, while the text above keeps its capitals
    // and its "%20".
    EXPECT_EQ(url->host(), "hub.example");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/api/models/org/repo/tree/main/sub dir");
    // Without a port in the text there is none here either; the scheme's default is not filled in.
    EXPECT_FALSE(URL::parse("http://hub.example")->port());
}

TEST(URLTest, RejectsTextThatIsNoAbsoluteURL) {
    for (const char* text : {"", "/api/models/x", "http://hub.example/a b", "http://hub.example/\n", "not a url"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
}

TEST(URLTest, NamesTheLastPathComponentAndAppendsOne) {
    struct Case {
        const char* url;
        const char* last;
        const char* appended;
    };
    // A trailing slash neither counts as an empty component nor gets doubled, and a query stays
    // behind the appended path.
    for (const auto& [text, last, appended] : std::initializer_list<Case>{
             {"https://api.example/v1", "v1", "https://api.example/v1/chat/completions"},
             {"https://api.example/v1/", "v1", "https://api.example/v1/chat/completions"},
             {"https://api.example", "", "https://api.example/chat/completions"},
             {"https://api.example/v1/completions?key=a", "completions", "https://api.example/v1/completions/chat/completions?key=a"},
             {"http://[::1]:8080/a%20b", "a b", "http://[::1]:8080/a%20b/chat/completions"},
         }) {
        const auto url = *URL::parse(text);
        EXPECT_EQ(url.lastPathComponent(), last) << text;
        EXPECT_EQ(url.appendingPathComponent("chat/completions").absoluteString(), appended) << text;
    }
    EXPECT_EQ(URL::parse("http://[::1]:8080/")->host(), "::1");
}

TEST(URLTest, ComparesOriginsBySchemeHostAndEffectivePort) {
    const auto base = *URL::parse("https://hub.example/x");
    // A missing port counts as 443 for https, and the host's case, the path and the query play no
    // part.
    EXPECT_TRUE(base.hasSameOrigin(*URL::parse("https://HUB.example:443/api?cursor=2")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("http://hub.example/x")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("https://hub.example:8443/x")));
    EXPECT_FALSE(base.hasSameOrigin(*URL::parse("https://cdn.hub.example/x")));
}

}  // namespace
}  // namespace platform::network
